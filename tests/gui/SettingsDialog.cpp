// The settings dialog driven through its real widgets offscreen: profile
// switching and its refusals, the dependent check boxes, the font list, the
// defaults and cancelling, typed numbers forced into range, every refusal of a save with the entries kept, a
// full edit written and read back, the context-menu verb and the buttons
// that lead to the services.
#include "gui/Resize.Mnemonics.h"
#include "ChildStarterRecorder.h"
#include "SettingsRig.h"

#include "options/Resize.Folders.h"
#include "windows/Resize.Windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include "support/Missing.h"

namespace fs = std::filesystem;
using namespace pm;
using pmtest::Control;
using pmtest::TSettingsRig;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every path below root with its write time and content.
std::map<std::string, std::pair<fs::file_time_type, std::string>> Snapshot(const fs::path& root) {
    std::map<std::string, std::pair<fs::file_time_type, std::string>> tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        tree[e.path().string()] = {fs::last_write_time(e.path()), e.is_regular_file() ? ReadFile(e.path()) : ""};
    return tree;
}

TOptions DefaultOptions() {
    TOptions o;
    o.Defaults();
    return o;
}

QString CurrentPage(TOptionsForm& f) { return Control<QTabWidget>(f, "Pages")->currentWidget()->objectName(); }

} // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void switchingProfilesStoresOrRefuses();
    void keepExifControlsKeepGps();
    void fixedFolderDisablesDaysAndKeepsThem();
    void storedFontIsSelectedOrAppended();
    void defaultsThenCancelChangeNothing();
    void refusedSaveKeepsDialogAndEntries();
    void savedEditsAreWrittenAndReadBack();
    void typedNumbersAreForcedIntoRange();
    void verbFilesChangeOnlyWithTheShellBox();
    void buttonsReachServicesAndPickers();
    void commandsWithoutAddressesAreHidden();
};

void SettingsDialogTest::switchingProfilesStoresOrRefuses() {
    TSettingsRig rig;
    TOptions options = DefaultOptions();
    options.Profiles[2].Stamp.Caption = "";
    const TOptions before = options;
    const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
        auto* profiles = Control<QComboBox>(f, "Profiles");
        auto* name = Control<QLineEdit>(f, "ProfileName");
        QCOMPARE(profiles->currentIndex(), 1);
        QCOMPARE(name->text(), QStringLiteral("Normal"));

        // A blank name is refused; the list and the pages stay on profile 1.
        name->setText(QStringLiteral("   "));
        Control<QSpinBox>(f, "Edge")->setValue(999);
        profiles->setCurrentIndex(3);
        QCOMPARE(rig.Messages, QStringList{QString::fromUtf8("Bitte einen Profilnamen angeben.")});
        QCOMPARE(profiles->currentIndex(), 1);
        QCOMPARE(name->text(), QStringLiteral("   "));
        QCOMPARE(Control<QSpinBox>(f, "Edge")->value(), 999);
        QCOMPARE(CurrentPage(f), QStringLiteral("QualityTab"));
        QCOMPARE(f.Data().Profiles[1], before.Profiles[1]);

        // Fixed, the switch stores profile 1 (name trimmed) and shows profile 3.
        name->setText(QStringLiteral("  Mittel "));
        profiles->setCurrentIndex(3);
        QCOMPARE(rig.Messages.size(), 1);
        QCOMPARE(profiles->itemText(1), QStringLiteral("Mittel"));
        QCOMPARE(f.Data().Profiles[1].Name, std::string("Mittel"));
        QCOMPARE(f.Data().Profiles[1].Edge, 999);
        QCOMPARE(name->text(), QStringLiteral("Kleinanzeigen"));
        QCOMPARE(Control<QCheckBox>(f, "Watermark")->isChecked(), true);

        // An enabled watermark without text is refused on the watermark page.
        profiles->setCurrentIndex(2);
        Control<QCheckBox>(f, "Watermark")->click();
        QCOMPARE(profiles->currentIndex(), 2);
        Control<QTabWidget>(f, "Pages")->setCurrentIndex(0);
        profiles->setCurrentIndex(0);
        QCOMPARE(rig.Messages.size(), 2);
        QCOMPARE(rig.Messages.back(), QString::fromUtf8("Für das Wasserzeichen fehlt der Text."));
        QCOMPARE(profiles->currentIndex(), 2);
        QCOMPARE(CurrentPage(f), QStringLiteral("StampTab"));
        QCOMPARE(f.focusWidget(), Control<QLineEdit>(f, "StampText"));
        QCOMPARE(f.Data().Profiles[2].Stamp.Enabled, false);
        Control<QPushButton>(f, "btnCancel")->click();
    });
    QVERIFY(!saved);
    QCOMPARE(options, before);
    QVERIFY(!fs::exists(SettingsFileName()));
}

void SettingsDialogTest::keepExifControlsKeepGps() {
    TSettingsRig rig;
    TOptions options = DefaultOptions();
    options.Profiles[1].KeepExif = options.Profiles[1].KeepGPS = true;
    const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
        auto* exif = Control<QCheckBox>(f, "KeepExif");
        auto* gps = Control<QCheckBox>(f, "KeepGPS");
        QVERIFY(gps->isChecked() && gps->isEnabled());
        exif->click();
        QVERIFY(!gps->isChecked());
        QVERIFY(!gps->isEnabled());
        exif->click();
        QVERIFY(gps->isEnabled());
        QVERIFY(!gps->isChecked());
        Control<QPushButton>(f, "btnOk")->click();
    });
    QVERIFY(saved);
    QVERIFY(options.Profiles[1].KeepExif);
    QVERIFY(!options.Profiles[1].KeepGPS);
}

void SettingsDialogTest::fixedFolderDisablesDaysAndKeepsThem() {
    TSettingsRig rig;
    TOptions options = DefaultOptions();
    options.Days = 7;
    const QString folder = rig.Home.path();
    const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
        auto* days = Control<QComboBox>(f, "Days");
        auto* directory = Control<QLineEdit>(f, "Directory");
        QVERIFY(days->isEnabled());
        QVERIFY(!directory->isEnabled() && !Control<QPushButton>(f, "btnBrowse")->isEnabled());
        Control<QCheckBox>(f, "Fixed")->click();
        QVERIFY(!days->isEnabled());
        QCOMPARE(days->currentIndex(), 2);
        QVERIFY(directory->isEnabled() && Control<QPushButton>(f, "btnBrowse")->isEnabled());
        directory->setText(QStringLiteral(" ") + folder + QStringLiteral(" "));
        Control<QPushButton>(f, "btnOk")->click();
    });
    QVERIFY(saved);
    QCOMPARE(rig.Messages, QStringList{});
    QVERIFY(options.FixedFolder);
    QCOMPARE(options.Days, 7);
    QCOMPARE(options.Directory, folder.toStdString());
}

void SettingsDialogTest::storedFontIsSelectedOrAppended() {
    QStringList installed;
    for (const QString& family : QFontDatabase::families())
        if (!QFontDatabase::isPrivateFamily(family)) installed.push_back(family);
    std::sort(installed.begin(), installed.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    if (installed.isEmpty()) PM_MISSING("fonts");
    struct {
        std::string Stored;
        QString Shown; // entry expected to be selected
        bool Appended; // it is an extra last entry
    } cases[] = {
        {"Kein Solcher Font 4711", QStringLiteral("Kein Solcher Font 4711"), true},
        {installed.back().toUpper().toStdString(), installed.back(), false},
    };
    for (const auto& c : cases) {
        TSettingsRig rig;
        TOptions options = DefaultOptions();
        options.Profiles[1].Stamp.Typeface = c.Stored;
        const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
            auto* faces = Control<QComboBox>(f, "TypeFace");
            QStringList entries;
            for (int i = 0; i < faces->count(); ++i) entries.push_back(faces->itemText(i));
            // fontconfig's sans, the default, first; then the installed faces.
            QCOMPARE(entries.front(), QStringLiteral("sans-serif"));
            QCOMPARE(entries.mid(1, installed.size()), installed);
            QCOMPARE(entries.size(), 1 + installed.size() + (c.Appended ? 1 : 0));
            QCOMPARE(faces->currentText(), c.Shown);
            // The appended entry stays while another profile is shown.
            Control<QComboBox>(f, "Profiles")->setCurrentIndex(0);
            Control<QComboBox>(f, "Profiles")->setCurrentIndex(1);
            QCOMPARE(faces->currentText(), c.Shown);
            Control<QPushButton>(f, "btnOk")->click();
        });
        QVERIFY(saved);
        QCOMPARE(options.Profiles[1].Stamp.Typeface, c.Shown.toStdString());
        TOptions loaded;
        loaded.Load();
        QCOMPARE(loaded.Profiles[1].Stamp.Typeface, c.Shown.toStdString());
    }
}

void SettingsDialogTest::defaultsThenCancelChangeNothing() {
    TSettingsRig rig;
    TOptions options = DefaultOptions();
    options.Profiles[0].Name = "Eigenes";
    options.Profiles[0].Edge = 640;
    options.Selected = 0;
    options.Prefix = "vor_";
    options.Days = 3;
    options.Save();
    const std::string file = ReadFile(SettingsFileName());
    const TOptions before = options;

    const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
        auto* name = Control<QLineEdit>(f, "ProfileName");
        rig.Answer = QMessageBox::No;
        Control<QPushButton>(f, "btnDefaults")->click();
        QCOMPARE(name->text(), QStringLiteral("Eigenes"));
        QCOMPARE(f.Data(), before);

        rig.Answer = QMessageBox::Yes;
        Control<QPushButton>(f, "btnDefaults")->click();
        const QString question = QString::fromUtf8("Alle Profile und Ausgabeoptionen auf Standardwerte zurücksetzen?");
        QCOMPARE(rig.Messages, (QStringList{question, question}));
        QCOMPARE(f.Data(), DefaultOptions());
        QCOMPARE(Control<QComboBox>(f, "Profiles")->currentIndex(), 1);
        QCOMPARE(Control<QComboBox>(f, "Profiles")->itemText(0), QStringLiteral("Klein"));
        QCOMPARE(name->text(), QStringLiteral("Normal"));
        QCOMPARE(Control<QLineEdit>(f, "Prefix")->text(), QString());
        QCOMPARE(Control<QComboBox>(f, "Days")->currentIndex(), 0);
        Control<QPushButton>(f, "btnCancel")->click();
    });
    QVERIFY(!saved);
    QVERIFY(!rig.LeftOpen);
    QCOMPARE(options, before);
    QCOMPARE(ReadFile(SettingsFileName()), file);
}

void SettingsDialogTest::refusedSaveKeepsDialogAndEntries() {
    struct {
        const char* Case;
        std::function<void(TSettingsRig&, TOptionsForm&)> Edit;
        QString Message;
        QString Page;
    } cases[] = {
        {"blank name", [](TSettingsRig&, TOptionsForm& f) { Control<QLineEdit>(f, "ProfileName")->setText(" \t "); },
         QString::fromUtf8("Bitte einen Profilnamen angeben."), QStringLiteral("ProgramTab")},
        {"watermark without text",
         [](TSettingsRig&, TOptionsForm& f) {
             Control<QCheckBox>(f, "Watermark")->setChecked(true);
             Control<QLineEdit>(f, "StampText")->setText("   ");
         },
         QString::fromUtf8("Für das Wasserzeichen fehlt der Text."), QStringLiteral("StampTab")},
        {"missing folder",
         [](TSettingsRig& rig, TOptionsForm& f) {
             Control<QCheckBox>(f, "Fixed")->setChecked(true);
             Control<QLineEdit>(f, "Directory")->setText(QString::fromStdString((rig.Data / "fehlt").string()));
         },
         QString::fromUtf8("Bitte einen vorhandenen Zielordner wählen."), QStringLiteral("OutputTab")},
        {"file as folder",
         [](TSettingsRig& rig, TOptionsForm& f) {
             std::ofstream(rig.Data / "datei") << "x";
             Control<QCheckBox>(f, "Fixed")->setChecked(true);
             Control<QLineEdit>(f, "Directory")->setText(QString::fromStdString((rig.Data / "datei").string()));
         },
         QString::fromUtf8("Bitte einen vorhandenen Zielordner wählen."), QStringLiteral("OutputTab")},
        {"colon in prefix", [](TSettingsRig&, TOptionsForm& f) { Control<QLineEdit>(f, "Prefix")->setText(" a:b"); },
         QString::fromUtf8("Präfix und Suffix dürfen keine Pfad- oder Sonderzeichen enthalten."),
         QStringLiteral("ProgramTab")},
        {"slash in suffix", [](TSettingsRig&, TOptionsForm& f) { Control<QLineEdit>(f, "Suffix")->setText("x/y"); },
         QString::fromUtf8("Präfix und Suffix dürfen keine Pfad- oder Sonderzeichen enthalten."),
         QStringLiteral("ProgramTab")},
        {"settings folder not writable",
         [](TSettingsRig& rig, TOptionsForm&) {
             // A file where the settings folder's parent should be: no one,
             // not even root, can create the folder below it.
             std::ofstream(rig.Data / "blocked") << "x";
             rig.Point(rig.Data / "blocked");
         },
         QString(), QStringLiteral("ProgramTab")},
    };
    for (const auto& c : cases) {
        TSettingsRig rig;
        TOptions options = DefaultOptions();
        options.Profiles[1].Stamp.Caption = "Privatverkauf";
        const TOptions before = options;
        QString expected = c.Message;
        const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
            Control<QLineEdit>(f, "ProfileName")->setText("Geändert");
            Control<QSpinBox>(f, "Quality")->setValue(77);
            Control<QTabWidget>(f, "Pages")->setCurrentIndex(3);
            c.Edit(rig, f);
            const QString name = Control<QLineEdit>(f, "ProfileName")->text();
            const QString prefix = Control<QLineEdit>(f, "Prefix")->text();
            Control<QPushButton>(f, "btnOk")->click();
            QVERIFY2(f.isVisible(), c.Case);
            QCOMPARE(CurrentPage(f), c.Page);
            QCOMPARE(Control<QLineEdit>(f, "ProfileName")->text(), name);
            QCOMPARE(Control<QLineEdit>(f, "Prefix")->text(), prefix);
            QCOMPARE(Control<QSpinBox>(f, "Quality")->value(), 77);
            if (expected.isEmpty()) {
                // The system's own text: what the failed write reported.
                try {
                    f.Data().Save();
                } catch (const std::exception& error) {
                    expected = QString::fromUtf8(error.what());
                }
                QVERIFY2(!expected.isEmpty(), c.Case);
            }
            Control<QPushButton>(f, "btnCancel")->click();
        });
        QVERIFY2(!saved, c.Case);
        QCOMPARE(rig.Messages, QStringList{expected});
        QCOMPARE(options, before);
        QVERIFY2(!fs::exists(rig.Config), c.Case);
    }
}

void SettingsDialogTest::savedEditsAreWrittenAndReadBack() {
    TSettingsRig rig;
    TOptions options = DefaultOptions();
    const QStringList installed = QFontDatabase::families();
    const QString face = installed.isEmpty() ? QStringLiteral("Segoe UI") : installed.back();
    rig.PickedColor = QColor(0x12, 0x34, 0x56);

    TOptions expected = options;
    TResizeProfile& p1 = expected.Profiles[1];
    p1.Name = "Foto";
    p1.Edge = 16000;
    p1.Quality = 40;
    p1.LimitKB = 350;
    p1.Sharpen = true;
    p1.KeepExif = p1.KeepGPS = true;
    p1.Stamp = {true, false, "© Anna", face.toStdString(), 0x563412, 6, 100, 25, 0};
    expected.Profiles[3].Edge = 800;
    expected.Selected = 3;
    expected.Action = saFolder;
    expected.After = aaClose;
    expected.Days = 3;
    expected.Prefix = "klein_";
    expected.Suffix = "_web";
    expected.AutoUpdate = false;

    const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
        Control<QLineEdit>(f, "ProfileName")->setText("Foto");
        Control<QSpinBox>(f, "Edge")->setValue(16000);
        Control<QSpinBox>(f, "Quality")->setValue(40);
        Control<QSpinBox>(f, "Limit")->setValue(350);
        Control<QCheckBox>(f, "Sharpen")->click();
        Control<QCheckBox>(f, "KeepExif")->click();
        Control<QCheckBox>(f, "KeepGPS")->click();
        Control<QCheckBox>(f, "Watermark")->click();
        Control<QLineEdit>(f, "StampText")->setText(QString::fromUtf8("  © Anna "));
        auto* faces = Control<QComboBox>(f, "TypeFace");
        faces->setCurrentIndex(faces->findText(face));
        Control<QPushButton>(f, "btnColor")->click();
        Control<QCheckBox>(f, "Shadow")->click();
        Control<QSpinBox>(f, "Opacity")->setValue(100);
        Control<QSpinBox>(f, "MarginPct")->setValue(0);
        Control<QSpinBox>(f, "SizePct")->setValue(25);
        Control<QComboBox>(f, "MarkPos")->setCurrentIndex(6);
        Control<QComboBox>(f, "Profiles")->setCurrentIndex(3);
        Control<QSpinBox>(f, "Edge")->setValue(800);
        Control<QComboBox>(f, "Actions")->setCurrentIndex(2);
        Control<QComboBox>(f, "Afterwards")->setCurrentIndex(2);
        Control<QComboBox>(f, "Days")->setCurrentIndex(1);
        Control<QLineEdit>(f, "Prefix")->setText(" klein_");
        Control<QLineEdit>(f, "Suffix")->setText("_web ");
        Control<QCheckBox>(f, "AutoUpdate")->click();
        Control<QPushButton>(f, "btnOk")->click();
    });
    QVERIFY(saved);
    QVERIFY(!rig.LeftOpen);
    QCOMPARE(rig.Messages, QStringList{});
    QVERIFY(options == expected);
    TOptions loaded;
    loaded.Load();
    QVERIFY(loaded == options);
}

void SettingsDialogTest::typedNumbersAreForcedIntoRange() {
    using TField = int32_t (*)(const TResizeProfile&);
    const TField edge = [](const TResizeProfile& p) { return p.Edge; };
    const TField quality = [](const TResizeProfile& p) { return p.Quality; };
    const TField limit = [](const TResizeProfile& p) { return p.LimitKB; };
    const TField opacity = [](const TResizeProfile& p) { return p.Stamp.Opacity; };
    const TField percent = [](const TResizeProfile& p) { return p.Stamp.Percent; };
    struct {
        const char* Spin;
        const char* Typed; // replaces the whole field; empty: the field is cleared
        int32_t Expected;  // shown after Enter and saved
        TField Field;
    } cases[] = {
        {"Edge", "20000", 16000, edge},
        {"Edge", "10", 64, edge},
        {"Edge", "123456789012345678901234", 16000, edge},
        {"Quality", "30", 40, quality},
        {"Quality", "101", 100, quality},
        {"Limit", "123456", 99999, limit},
        {"Opacity", "0", 1, opacity},
        {"SizePct", "30", 25, percent},
        // Not a number: the keystrokes are refused, an emptied field gets its
        // previous value back.
        {"Edge", "abc", 2048, edge},
        {"Edge", "", 2048, edge},
    };
    for (const auto& c : cases) {
        const QByteArray label = QByteArray(c.Spin) + " <- \"" + c.Typed + "\"";
        TSettingsRig rig;
        TOptions options = DefaultOptions();
        QString shown;
        const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
            auto* spin = Control<QSpinBox>(f, c.Spin);
            Control<QTabWidget>(f, "Pages")->setCurrentWidget(spin->parentWidget());
            spin->selectAll();
            if (*c.Typed == '\0')
                QTest::keyClick(spin, Qt::Key_Backspace);
            else
                QTest::keyClicks(spin, QString::fromLatin1(c.Typed));
            QTest::keyClick(spin, Qt::Key_Return); // ends the edit and presses "Speichern"
            shown = spin->text();
        });
        QVERIFY2(saved, label);
        QCOMPARE(rig.Messages, QStringList{});
        QVERIFY2(shown == QString::number(c.Expected), label + " shows " + shown.toUtf8());
        QVERIFY2(c.Field(options.Profiles[1]) == c.Expected, label);
        TOptions loaded;
        loaded.Load();
        QVERIFY2(c.Field(loaded.Profiles[1]) == c.Expected, label);
    }
}

void SettingsDialogTest::verbFilesChangeOnlyWithTheShellBox() {
    TSettingsRig rig;
    // The desktop's caches are refreshed in the background; the comparison
    // below starts once they are.
    TChildStarterRecorder cacheCommands;
    TOptions options = DefaultOptions();
    // Returns what the box showed on opening; every run saves.
    int saves = 0;
    const auto run = [&](bool toggle) {
        bool shown = false;
        saves += rig.Edit(options, [&](TOptionsForm& f) {
            auto* shell = Control<QCheckBox>(f, "Shell");
            shown = shell->isChecked();
            if (toggle) shell->click();
            Control<QPushButton>(f, "btnOk")->click();
        });
        return shown;
    };
    QVERIFY(!run(false));
    QVERIFY(fs::is_empty(rig.Data));
    QVERIFY(!run(true));
    QVERIFY(IsContextMenuRegistered());
    QVERIFY(cacheCommands.WaitForEnds());
    // Dated back, so that any rewrite of the verb's files would show.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const auto& e : fs::recursive_directory_iterator(rig.Data)) fs::last_write_time(e.path(), past);
    const auto tree = Snapshot(rig.Data);
    QVERIFY(run(false));
    QVERIFY(Snapshot(rig.Data) == tree);
    QVERIFY(run(true));
    QVERIFY(!IsContextMenuRegistered());
    QVERIFY(cacheCommands.WaitForEnds());
    QCOMPARE(saves, 4);
    QCOMPARE(rig.Messages, QStringList{});
}

void SettingsDialogTest::buttonsReachServicesAndPickers() {
    TSettingsRig rig;
    TOptions options = DefaultOptions();
    const fs::path start = rig.Data / "start";
    const fs::path chosen = rig.Data / "gewählt";
    fs::create_directories(start);
    fs::create_directories(chosen);
    options.FixedFolder = true;
    options.Directory = start.string();
    const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
        QVERIFY(Control<QLabel>(f, "lblVersion")->text().startsWith(QString::fromUtf8("Tolvane photoMinify   9.0.0.0   ·   ")));
        QCOMPARE(WithoutMnemonic(Control<QPushButton>(f, "btnWebsite")->text()), QStringLiteral("www.example.org"));
        Control<QPushButton>(f, "btnUpdate")->click();
        Control<QPushButton>(f, "btnWebsite")->click();
        Control<QPushButton>(f, "btnDonate")->click();

        // Cancelled pickers change nothing; the colour is kept as plain RGB.
        Control<QPushButton>(f, "btnColor")->click();
        Control<QPushButton>(f, "btnBrowse")->click();
        QCOMPARE(rig.FolderStart, QString::fromStdString(start.string()));
        QCOMPARE(Control<QLineEdit>(f, "Directory")->text(), QString::fromStdString(start.string()));
        rig.PickedColor = QColor::fromHsv(0, 255, 255); // pure red, handed back in another colour model
        Control<QPushButton>(f, "btnColor")->click();
        rig.FolderChoice = QString::fromStdString(chosen.string());
        Control<QPushButton>(f, "btnBrowse")->click();
        QCOMPARE(Control<QLineEdit>(f, "Directory")->text(), QString::fromStdString(chosen.string()));
        Control<QPushButton>(f, "btnOk")->click();
    });
    QVERIFY(saved);
    QCOMPARE(rig.Services.Checks, 1);
    QCOMPARE(rig.Services.Website, 1);
    QCOMPARE(rig.Services.Donations, 1);
    QCOMPARE(options.Profiles[1].Stamp.Color, 0x0000FFu);
    QCOMPARE(options.Directory, chosen.string());
}

// The update button and the automatic-check box go with the update address;
// the stored AutoUpdate value is kept as it is.
void SettingsDialogTest::commandsWithoutAddressesAreHidden() {
    TSettingsRig rig;
    rig.Services.Addresses = false;
    TOptions options = DefaultOptions();
    options.AutoUpdate = true;
    const bool saved = rig.Edit(options, [&](TOptionsForm& f) {
        for (const char* name : {"btnWebsite", "btnDonate", "btnUpdate", "AutoUpdate"})
            QVERIFY2(Control<QWidget>(f, name)->isHidden(), name);
        QVERIFY(!Control<QWidget>(f, "Shell")->isHidden());
        Control<QPushButton>(f, "btnOk")->click();
    });
    QVERIFY(saved);
    QVERIFY(options.AutoUpdate);
}

QTEST_MAIN(SettingsDialogTest)
#include "SettingsDialog.moc"
