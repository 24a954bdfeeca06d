#include "updateui/Tolvane.Update.Form.h"
#include "base/Translate.h"

#include "options/Resize.Folders.h"
#include "qtplatform/ChildProcessWatch.h"
#include "platform/Launcher.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <mutex>

namespace pm {
namespace {

std::atomic<bool> Terminating{false};

TUpdateMessageBox& MessageBoxOverride() {
    static TUpdateMessageBox box;
    return box;
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

QFont DialogFont(int pixelSize, bool semibold = false) {
    QFont font;
    // Segoe UI where it is installed, else the closest common sans faces.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

std::string Fixed(double value, int decimals, char separator) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (const size_t dot = text.find('.'); dot != std::string::npos) text[dot] = separator;
    return text;
}

} // namespace

void SetUpdateMessageBox(TUpdateMessageBox box) { MessageBoxOverride() = std::move(box); }

void ShowUpdateMessage(QWidget* parent, TUpdateMessageKind kind, const QString& caption, const QString& text) {
    if (const TUpdateMessageBox& box = MessageBoxOverride()) {
        box(parent, kind, caption, text);
        return;
    }
    // The texts keep Windows line ends; a Qt label breaks lines at "\n" alone.
    const QString shown = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QMessageBox::Icon icon = kind == umkInformation ? QMessageBox::Information
                                   : kind == umkWarning   ? QMessageBox::Warning
                                                          : QMessageBox::Critical;
    QMessageBox box(icon, caption, shown, QMessageBox::Ok, parent);
    // The texts carry the server's words; markup in them must show as typed.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool OpenUrl(const std::string& url) {
    if (url.empty()) return false;
    // Not waited for: the window's thread never waits on another program,
    // and the news page's failure has no place to be shown anyway.
    platform::OpenWithDesktop(url, QCoreApplication::instance(), [](const platform::TChildReport&) {});
    return true;
}

void CloseUpdateDialogsForTermination() {
    Terminating.store(true);
    AbortUpdateTransfers();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TUpdateForm*>(window)) form->Terminate();
}

bool IsDarkColor(const QColor& color) {
    return color.red() * 299 + color.green() * 587 + color.blue() * 114 < 128000;
}

std::string FormatBytes(int64_t count, char separator) {
    if (count < 1024) return std::to_string(count) + " B";
    if (count < 1048576) return Fixed(double(count) / 1024, 1, separator) + " KB";
    if (count < 1073741824) return Fixed(double(count) / 1048576, 1, separator) + " MB";
    return Fixed(double(count) / 1073741824, 2, separator) + " GB";
}

std::string FormatBytes(int64_t count) { return FormatBytes(count, DecimalSeparator()); }

std::string FormatSpeed(int64_t bytesPerSecond) {
    return bytesPerSecond > 0 ? FormatBytes(bytesPerSecond) + "/s" : std::string();
}

bool TUpdateForm::Execute(TTolvaneUpdater& updater, const TUpdateInfo& info, bool& pauseAutomaticChecks) {
    TUpdaterDownloader downloader(updater);
    return Execute(downloader, info, pauseAutomaticChecks);
}

bool TUpdateForm::Execute(TUpdateDownloader& updater, const TUpdateInfo& info, bool& pauseAutomaticChecks) {
    pauseAutomaticChecks = false;
    if (Terminating.load()) return false;
    TUpdateForm form(updater, info);
    form.exec();
    pauseAutomaticChecks = form.PauseChosen();
    return form.InstallerStarted();
}

TUpdateForm::TUpdateForm(TUpdateDownloader& updater, const TUpdateInfo& info)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FUpdater(updater), FInfo(info) {
    CreateControls();
    ApplyDarkStyleColors();
    if (FInfo.ProductName.empty()) FInfo.ProductName = FUpdater.Config().ProductName;
    const QString product = Utf8(FInfo.ProductName);

    setWindowTitle(QStringLiteral("Update - ") + product);
    lblTitle->setText(QString::fromUtf8(Tr("Neue Version von ")) + product);
    lblCurrentVersion->setText(Utf8(FUpdater.Config().CurrentVersion));
    lblNewVersion->setText(NewVersionText());
    if (!FInfo.ReleaseDate.empty()) {
        lblReleaseDate->setText(Utf8(FInfo.ReleaseDate));
    } else {
        lblReleaseCaption->hide();
        lblReleaseDate->hide();
    }
    for (QLabel* label : {lblTitle, lblCurrentVersion, lblNewVersion, lblReleaseDate}) label->adjustSize();
    btnNews->setVisible(!FInfo.NewsUrl.empty());
    pbDownload->hide();
    lblProgress->hide();
    lblSpeed->hide();
    lblStatus->setText(QString::fromUtf8(Tr("Eine neue Version ist verfügbar.")));
}

TUpdateForm::~TUpdateForm() {
    std::unique_lock lock(FTaskLock);
    if (FTaskRunning) {
        FUpdater.Cancel();
        FTaskEnded.wait(lock, [this] { return !FTaskRunning; });
    }
    lock.unlock();
    FUpdater.SetOnProgress({});
}

void TUpdateForm::CreateControls() {
    setObjectName(QStringLiteral("TUpdateForm"));
    setFixedSize(560, 338);
    setFont(DialogFont(12));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    const auto label = [this](const char* name, const char* text, int left, int top, int width, int height) {
        auto* control = new QLabel(QString::fromUtf8(text), this);
        control->setObjectName(QString::fromLatin1(name));
        // Versions, dates and names come from the server: never markup.
        control->setTextFormat(Qt::PlainText);
        control->setGeometry(left, top, width, height);
        return control;
    };
    lblTitle = label("lblTitle", Tr("Neue Version ist verfügbar"), 24, 20, 194, 21);
    lblTitle->setFont(DialogFont(16, true));
    lblStatus = label("lblStatus", Tr("Eine neue Version ist verfügbar."), 24, 52, 512, 34);
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblCurrentCaption = label("lblCurrentCaption", Tr("Installierte Version:"), 24, 102, 98, 15);
    lblCurrentVersion = label("lblCurrentVersion", "0.0.0.0", 160, 102, 33, 15);
    lblNewCaption = label("lblNewCaption", Tr("Neue Version:"), 24, 124, 72, 15);
    lblNewVersion = label("lblNewVersion", "0.0.0.0", 160, 124, 37, 15);
    lblNewVersion->setFont(DialogFont(12, true));
    lblReleaseCaption = label("lblReleaseCaption", Tr("Veröffentlicht:"), 24, 146, 74, 15);
    lblReleaseDate = label("lblReleaseDate", "2026-09-15", 160, 146, 58, 15);
    // Design sizes fit the original face; fonts here may run wider.
    for (QLabel* autoSized : {lblTitle, lblCurrentCaption, lblNewCaption, lblReleaseCaption}) autoSized->adjustSize();
    lblProgress = label("lblProgress", Tr("0 MB von 0 MB"), 24, 204, 360, 15);
    lblSpeed = label("lblSpeed", "", 392, 204, 144, 15);
    lblSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    pbDownload = new QProgressBar(this);
    pbDownload->setObjectName(QStringLiteral("pbDownload"));
    pbDownload->setGeometry(24, 180, 512, 18);
    pbDownload->setRange(0, 100);
    pbDownload->setTextVisible(false);

    cbPauseAutoCheck =
        new QCheckBox(QString::fromUtf8(Tr("Automatische Updateprüfung für 14 Tage aussetzen")), this);
    cbPauseAutoCheck->setObjectName(QStringLiteral("cbPauseAutoCheck"));
    cbPauseAutoCheck->setGeometry(24, 238, 300, 17);
    cbPauseAutoCheck->adjustSize();

    const auto button = [this](const char* name, const char* text, int left, int top, int width, int height) {
        auto* control = new QPushButton(QString::fromUtf8(text), this);
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(left, top, width, height);
        control->setAutoDefault(false);
        return control;
    };
    btnNews = button("btnNews", Tr("Was ist neu?"), 24, 284, 112, 30);
    btnDownload = button("btnDownload", Tr("Herunterladen und installieren"), 242, 284, 190, 30);
    btnDownload->setDefault(true);
    btnClose = button("btnClose", Tr("Später"), 440, 284, 96, 30);
    // Fusion's padding around the German download text needs a few pixels
    // more than its design width; the right-hand buttons grow to the left,
    // keeping the dialog's right margin.
    int right = btnClose->geometry().right();
    for (QPushButton* control : {btnClose, btnDownload}) {
        QRect place = control->geometry();
        place.setLeft(std::min(place.left(), right + 1 - control->sizeHint().width()));
        place.moveRight(right);
        control->setGeometry(place);
        right = place.left() - 9;
    }
    connect(btnNews, &QPushButton::clicked, this, [this] { btnNewsClick(); });
    connect(btnDownload, &QPushButton::clicked, this, [this] { btnDownloadClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    setTabOrder(cbPauseAutoCheck, btnNews);
    setTabOrder(btnNews, btnDownload);
    setTabOrder(btnDownload, btnClose);
}

void TUpdateForm::ApplyDarkStyleColors() {
    const QPalette style = QApplication::palette();
    if (!IsDarkColor(style.color(QPalette::Button))) return;
    QColor text = style.color(QPalette::WindowText);
    if (IsDarkColor(text)) text = Qt::white;
    for (QLabel* label : {lblTitle, lblStatus, lblCurrentCaption, lblCurrentVersion, lblNewCaption, lblNewVersion,
                          lblReleaseCaption, lblReleaseDate, lblProgress, lblSpeed}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
    }
}

QString TUpdateForm::NewVersionText() const {
    const QString version = QString::fromStdString(FInfo.Version).trimmed();
    return version.isEmpty() ? QStringLiteral("Build ") + QString::number(FInfo.Build) : version;
}

bool TUpdateForm::PauseChosen() const { return !FInstallerStarted && cbPauseAutoCheck->isChecked(); }

void TUpdateForm::SetBusy(bool busy) {
    FBusy = busy;
    btnDownload->setEnabled(!busy);
    btnNews->setEnabled(!busy);
    cbPauseAutoCheck->setEnabled(!busy);
    if (busy) {
        btnClose->setText(QString::fromUtf8(Tr("Abbrechen")));
    } else {
        btnClose->setText(QString::fromUtf8(Tr("Später")));
        btnClose->setEnabled(true);
    }
}

void TUpdateForm::btnDownloadClick() {
    if (FBusy) return;
    FCancelPending = false;
    pbDownload->show();
    lblProgress->show();
    lblSpeed->show();
    pbDownload->setRange(0, 100);
    pbDownload->setValue(0);
    lblProgress->setText(QStringLiteral("0 B"));
    lblSpeed->clear();
    lblStatus->setText(QString::fromUtf8(Tr("Update wird heruntergeladen...")));
    SetBusy(true);

    FUpdater.SetOnProgress([this](const TUpdateProgress& progress) {
        QMetaObject::invokeMethod(this, [this, progress] { ShowProgress(progress); }, Qt::QueuedConnection);
    });
    const std::string folder = DefaultDownloadFolder(FUpdater.Config().AppId).string();
    try {
        RunTask([this, info = FInfo, folder]() -> std::function<void()> {
            TUpdateDownloadResult result = udrError;
            std::string localFileName, errorText;
            try {
                result = FUpdater.DownloadUpdate(info, folder, localFileName, errorText);
            } catch (const std::exception& error) {
                result = udrError;
                localFileName.clear();
                errorText = error.what();
            } catch (...) {
                result = udrError;
                localFileName.clear();
                errorText = Tr("Unbekannter Fehler.");
            }
            return [this, result, localFileName, errorText] { DownloadFinished(result, localFileName, errorText); };
        });
    } catch (...) {
        FUpdater.SetOnProgress({});
        SetBusy(false);
        throw;
    }
}

void TUpdateForm::RunTask(std::function<std::function<void()>()> work) {
    {
        const std::lock_guard lock(FTaskLock);
        FTaskRunning = true;
    }
    try {
        QThreadPool::globalInstance()->start([this, work = std::move(work)] {
            std::function<void()> answer = work();
            // Posting can only fail for lack of memory; the dialog would then
            // stay busy, which is still better than a crash on this thread.
            try {
                QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
            } catch (...) {
            }
            const std::lock_guard lock(FTaskLock);
            FTaskRunning = false;
            FTaskEnded.notify_all();
        });
    } catch (...) {
        const std::lock_guard lock(FTaskLock);
        FTaskRunning = false;
        throw;
    }
}

void TUpdateForm::ShowProgress(const TUpdateProgress& progress) {
    if (!FBusy) return;
    if (progress.Percent < 0) {
        pbDownload->setRange(0, 0);
        lblProgress->setText(Utf8(FormatBytes(progress.BytesDownloaded)) + QString::fromUtf8(Tr(" heruntergeladen")));
    } else {
        pbDownload->setRange(0, 100);
        pbDownload->setValue(std::clamp(progress.Percent, 0, 100));
        lblProgress->setText(Utf8(FormatBytes(progress.BytesDownloaded)) + QString::fromUtf8(Tr(" von ")) +
                             Utf8(FormatBytes(progress.TotalBytes)) + QStringLiteral("  (") +
                             QString::number(progress.Percent) + QStringLiteral(" %)"));
    }
    lblSpeed->setText(Utf8(FormatSpeed(progress.BytesPerSecond)));
}

void TUpdateForm::ShowError(const QString& text) { ShowUpdateMessage(this, umkError, windowTitle(), text); }

void TUpdateForm::DownloadFinished(TUpdateDownloadResult result, const std::string& localFileName,
                                   const std::string& errorText) {
    FUpdater.SetOnProgress({});
    FCancelPending = false;
    SetBusy(false);
    if (FTerminating) {
        // Whatever the download's outcome: the program is ending, so nothing is started.
        QDialog::reject();
        return;
    }
    switch (result) {
    case udrCancelled:
        pbDownload->setRange(0, 100);
        pbDownload->setValue(0);
        lblStatus->setText(QString::fromUtf8(Tr("Der Download wurde abgebrochen.")));
        lblProgress->clear();
        lblSpeed->clear();
        break;
    case udrError:
        pbDownload->setRange(0, 100);
        pbDownload->setValue(0);
        lblStatus->setText(QString::fromUtf8(Tr("Der Download ist fehlgeschlagen.")));
        ShowError(QString::fromUtf8(Tr("Das Update konnte nicht heruntergeladen werden.\r\n\r\n")) + Utf8(errorText));
        break;
    case udrSuccess: {
        pbDownload->setRange(0, 100);
        pbDownload->setValue(100);
        lblStatus->setText(QString::fromUtf8(Tr("Download abgeschlossen. Das Setup wird gestartet...")));
        StartInstallerInBackground(localFileName);
        break;
    }
    }
}

// The launcher waits a moment for the handler's verdict; that wait runs on
// the pool, so the window's thread never waits for another program. The
// dialog stays until the verdict is in.
void TUpdateForm::StartInstallerInBackground(const std::string& fileName) {
    FStarting = true;
    btnClose->setEnabled(false);
    try {
        RunTask([this, fileName, parameters = FInfo.SetupParameters]() -> std::function<void()> {
            bool started = false;
            std::string errorText;
            try {
                started = FUpdater.StartInstaller(fileName, parameters, errorText);
            } catch (const std::exception& error) {
                errorText = error.what();
            } catch (...) {
                errorText = Tr("Unbekannter Fehler.");
            }
            return [this, started, errorText] { InstallerStartFinished(started, errorText); };
        });
    } catch (...) {
        FStarting = false;
        btnClose->setEnabled(true);
        throw;
    }
}

void TUpdateForm::InstallerStartFinished(bool started, const std::string& errorText) {
    FStarting = false;
    btnClose->setEnabled(true);
    if (started) {
        FInstallerStarted = true;
        accept();
        return;
    }
    if (FTerminating) {
        QDialog::reject();
        return;
    }
    lblStatus->setText(QString::fromUtf8(Tr("Das Setup konnte nicht gestartet werden.")));
    ShowError(QString::fromUtf8(Tr("Das Setup konnte nicht gestartet werden.\r\n\r\n")) + Utf8(errorText));
}

void TUpdateForm::btnCloseClick() {
    // The installer's start can't be taken back; its verdict ends the dialog.
    if (FStarting) return;
    if (FBusy) {
        if (FCancelPending) return;
        FCancelPending = true;
        lblStatus->setText(QString::fromUtf8(Tr("Download wird abgebrochen...")));
        btnClose->setEnabled(false);
        FUpdater.Cancel();
        return;
    }
    QDialog::reject();
}

void TUpdateForm::btnNewsClick() { OpenUrl(FInfo.NewsUrl); }

void TUpdateForm::reject() { btnCloseClick(); }

void TUpdateForm::Terminate() {
    FTerminating = true;
    if (FStarting) return;
    if (FBusy) {
        btnCloseClick();
        return;
    }
    QDialog::reject();
}

void TUpdateForm::closeEvent(QCloseEvent* event) {
    if (FStarting) {
        event->ignore();
        return;
    }
    if (FBusy) {
        event->ignore();
        btnCloseClick();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace pm
