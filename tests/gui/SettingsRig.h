#pragma once
// Drives the real settings dialog without blocking: every modal dialog goes
// through the test's runner, which plays a script on the form and answers
// message boxes, the colour and the folder picker at once. Each rig gets its
// own temporary configuration, data and cache folders.
#include "settings/Resize.Modal.h"
#include "settings/Resize.Settings.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace pmtest {

namespace fs = std::filesystem;

struct TFakeServices : pm::TServicesLink {
    int Website = 0, Donations = 0, Checks = 0;
    bool Addresses = true; // false: a build without website, donation and update addresses
    std::string WebsiteAddress() const override { return Addresses ? "www.example.org" : ""; }
    bool HasDonation() const override { return Addresses; }
    bool HasUpdateCheck() const override { return Addresses; }
    void OpenWebsite() override { ++Website; }
    void Donate() override { ++Donations; }
    void CheckNow() override { ++Checks; }
};

template <class T>
T* Control(QWidget& form, const char* name) {
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) qFatal("control %s missing", name);
    return control;
}

struct TSettingsRig {
    QTemporaryDir Home;
    fs::path Config, Data, Cache;
    TFakeServices Services;

    QStringList Messages;
    QMessageBox::StandardButton Answer = QMessageBox::Yes;
    QColor PickedColor;       // invalid: the colour dialog is cancelled
    QString FolderChoice;     // empty: the folder dialog is cancelled
    QString FolderStart;      // where the folder dialog started
    bool LeftOpen = false;    // the form was still shown when the script ended
    std::function<void(pm::TOptionsForm&)> Script;

    TSettingsRig() {
        const fs::path root = Home.path().toStdString();
        Config = root / "config";
        Data = root / "data";
        Cache = root / "cache";
        fs::create_directories(Data);
        Point(Config);
        setenv("XDG_DATA_HOME", Data.c_str(), 1);
        setenv("XDG_CACHE_HOME", Cache.c_str(), 1);
        pm::SetModalRunner([this](QDialog& dialog) { return Run(dialog); });
    }
    ~TSettingsRig() { pm::SetModalRunner({}); }
    TSettingsRig(const TSettingsRig&) = delete;
    TSettingsRig& operator=(const TSettingsRig&) = delete;

    // Points the settings folder elsewhere (a file there makes it unwritable).
    void Point(const fs::path& config) { setenv("XDG_CONFIG_HOME", config.c_str(), 1); }

    bool Edit(pm::TOptions& options, std::function<void(pm::TOptionsForm&)> script) {
        Script = std::move(script);
        return pm::EditOptions(nullptr, options, Services);
    }

    int Run(QDialog& dialog) {
        if (auto* form = dynamic_cast<pm::TOptionsForm*>(&dialog)) {
            form->show();
            if (Script) Script(*form);
            LeftOpen = form->isVisible();
            form->hide();
            return form->result();
        }
        if (auto* box = dynamic_cast<QMessageBox*>(&dialog)) {
            Messages.push_back(box->text());
            return box->standardButtons().testFlag(Answer) ? Answer : QMessageBox::Ok;
        }
        if (auto* picker = dynamic_cast<QColorDialog*>(&dialog)) {
            if (!PickedColor.isValid()) return QDialog::Rejected;
            picker->setCurrentColor(PickedColor);
            return QDialog::Accepted;
        }
        if (auto* picker = dynamic_cast<QFileDialog*>(&dialog)) {
            FolderStart = picker->directory().absolutePath();
            if (FolderChoice.isEmpty()) return QDialog::Rejected;
            picker->setDirectory(FolderChoice);
            return QDialog::Accepted;
        }
        qFatal("unexpected dialog");
        return QDialog::Rejected;
    }
};

} // namespace pmtest
