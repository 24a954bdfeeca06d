// The main window's ways of handing copies on (clipboard, mail, folder), its
// clean-up command and hourly clean-up, and its links out through the
// services component.
#include "app/Resize.Main.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "gui/Resize.Guard.h"
#include "app/Resize.Tolvane.h"
#include "settings/Resize.Modal.h"
#include "settings/Resize.Settings.h"
#include "windows/Resize.Clipboard.h"
#include "windows/Resize.Mail.h"

#include <QLabel>
#include <QPushButton>

#include <exception>
#include <utility>

namespace pm {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Runs its action when the scope ends, also on an exception.
template <class F>
class TOnExit {
public:
    explicit TOnExit(F action) : action_(std::move(action)) {}
    ~TOnExit() { action_(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    F action_;
};

bool DesktopConfirm(QWidget* owner, const QString& question) {
    // The question keeps its Windows line break; the box wants a plain one.
    QString text = question;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return ConfirmModal(owner, text.toStdString());
}

} // namespace

void TPhotoMinify9Form::CreateServices() {
    FServices = new TTolvaneServices(this, FHooks.UpdateHost, FHooks.OpenLink);
    const QString address = QString::fromStdString(FServices->WebsiteAddress());
    lblWebsite->setText(address);
    lblWebsite->setToolTip(address + Utf8(Tr(" im Browser öffnen")));
    if (address.isEmpty()) lblWebsite->hide();
    if (!FServices->HasDonation()) lblDonate->hide();
}

void TPhotoMinify9Form::Share(TShareAction action, bool automatic) {
    if (FSharing) return;
    if (FFiles.empty() || FBatch) return;

    // Mail and folder end the share when their first answer is in, which
    // may be long after this returns (EndShare); the clipboard ends it here.
    const uint32_t serial = ++FShareSerial;
    bool handedOff = false;
    bool succeeded = false;
    {
        FSharing = true;
        UpdateControls();
        TOnExit sharing([&] {
            if (!handedOff || std::uncaught_exceptions() > 0) EndShare(serial, automatic, succeeded);
        });
        if (automatic && action == saCopy) {
            // Wayland shows a program the clipboard only while it has the
            // keyboard, and the user may have gone elsewhere during the
            // batch: the window asks for the focus (with the launcher's
            // activation token on a first start) and waits a moment for it
            // before it looks.
            activateWindow();
            WaitForClipboardFocus();
            // Something put on the clipboard after the images were queued
            // is the user's and must not be replaced behind their back.
            if (ClipboardSequence() != FBatchClipboardSeq) {
                SetStatus(Utf8(Tr("Zwischenablage geändert. Zum Übernehmen „Kopieren“ anklicken.")));
                return;
            }
        }
        try {
            switch (action) {
            case saCopy:
                if (FHooks.WriteClipboard) {
                    FHooks.WriteClipboard(FFiles);
                } else {
                    WriteFilesToClipboard(FFiles);
                    // "Copied" would be untrue once another program has
                    // taken the clipboard.
                    WhenCopiesLeaveClipboard(this, [this] {
                        if (FStatusText == Utf8(Tr("Kopiert. Jetzt mit Strg+V einfügen.")))
                            SetStatus(Utf8(Tr("Dateien auswählen oder hier ablegen.")));
                    });
                }
                SetStatus(Utf8(Tr("Kopiert. Jetzt mit Strg+V einfügen.")));
                succeeded = true;
                break;
            case saMail:
            case saFolder:
                handedOff = true;
                HandOff(action, automatic, serial);
                FShareWaiting = FSharing && serial == FShareSerial;
                break;
            }
        } catch (const std::exception& error) {
            SetStatus(QString::fromUtf8(error.what()));
        }
    }
}

void TPhotoMinify9Form::HandOff(TShareAction action, bool automatic, uint32_t serial) {
    const std::filesystem::path folder = FFolder;
    // Runs on this thread, possibly within the hook's call in tests, never
    // after the window is gone (it is the context of every wait).
    THandOffReply reply = [this, action, automatic, serial, folder](const THandOffReport& report) {
        Guarded([&] { HandOffAnswered(action, automatic, serial, folder, report); });
    };
    try {
        if (action == saMail) {
            if (FHooks.SendMail)
                FHooks.SendMail(this, FFiles, reply);
            else
                SendMailWithAttachments(this, FFiles, this, reply);
        } else {
            FHooks.OpenFolder(FFolder, this, reply);
        }
    } catch (const std::exception& error) {
        HandOffAnswered(action, automatic, serial, folder, {THandOffReport::hoFailed, error.what(), false});
    }
}

// The first answer sets the status and ends the share. "Still running" is
// an answer of its own: the window says so, counts it as handed over (the
// program is most likely showing its window), and a later verdict replaces
// it. A late failure is always shown, and a late failed automatic mail
// still gets the folder instead.
void TPhotoMinify9Form::HandOffAnswered(TShareAction action, bool automatic, uint32_t serial,
                                        const std::filesystem::path& folder, const THandOffReport& report) {
    const bool mail = action == saMail;
    const QString waiting = mail ? Utf8(Tr("E-Mail-Programm gestartet. Es hat sich noch nicht zurückgemeldet."))
                                 : Utf8(Tr("Dateimanager gestartet. Er hat sich noch nicht zurückgemeldet."));
    QString text;
    switch (report.Outcome) {
    case THandOffReport::hoDone:
        text = mail ? Utf8(Tr("Bilder an das E-Mail-Programm übergeben.")) : Utf8(Tr("Ordner mit den Kopien geöffnet."));
        break;
    case THandOffReport::hoWaiting: text = waiting; break;
    case THandOffReport::hoCancelled: text = Utf8(Tr("E-Mail abgebrochen. Die Kopien sind weiterhin verfügbar.")); break;
    case THandOffReport::hoFailed: text = QString::fromStdString(report.Error); break;
    }
    const bool failed = report.Outcome == THandOffReport::hoFailed;
    if (report.Late) {
        if (failed || FStatusText == waiting) SetStatus(text);
    } else {
        if (serial != FShareSerial || !FSharing) return;
        SetStatus(text);
    }
    if (failed && automatic && mail) OpenFolderInstead(text, folder);
    if (!report.Late)
        EndShare(serial, automatic, report.Outcome == THandOffReport::hoDone || report.Outcome == THandOffReport::hoWaiting);
}

// The copies should reach the user somehow after a batch that was meant to
// end in a mail. A failure of this fallback goes to the error box.
void TPhotoMinify9Form::OpenFolderInstead(const QString& failure, const std::filesystem::path& folder) {
    const QString opened = failure + Utf8(Tr(" Ordner geöffnet."));
    const QString started = failure + Utf8(Tr(" Dateimanager gestartet."));
    try {
        FHooks.OpenFolder(folder, this, [this, opened, started](const THandOffReport& report) {
            switch (report.Outcome) {
            case THandOffReport::hoDone:
                if (!report.Late || FStatusText == started) SetStatus(opened);
                break;
            case THandOffReport::hoWaiting: SetStatus(started); break;
            case THandOffReport::hoCancelled: break;
            case THandOffReport::hoFailed: ShowErrorBox(report.Error); break;
            }
        });
    } catch (const std::exception& error) {
        ShowErrorBox(error.what());
    }
}

void TPhotoMinify9Form::EndShare(uint32_t serial, bool automatic, bool succeeded) {
    if (serial != FShareSerial || !FSharing) return;
    FSharing = false;
    FShareWaiting = false;
    UpdateControls();
    if (!automatic || !succeeded || !FPending.empty()) return;
    switch (FOptions.After) {
    case aaStay: break;
    case aaMinimize: showMinimized(); break;
    case aaClose: PostClose(); break;
    }
}

uint32_t TPhotoMinify9Form::ClipboardSequence() const { return pm::ClipboardSequence(); }

bool TPhotoMinify9Form::EditOptions() {
    return FHooks.EditOptions ? FHooks.EditOptions(this, FOptions, *FServices)
                              : pm::EditOptions(this, FOptions, *FServices);
}

void TPhotoMinify9Form::CleanupCommand() {
    const QString question =
        Utf8(Tr("Alle unveränderten temporären Kopien entfernen?\r\nDateien in der Zwischenablage bleiben erhalten."));
    if (!(FHooks.Confirm ? FHooks.Confirm(this, question) : DesktopConfirm(this, question))) return;
    const auto cleaned = [this](int32_t removed) {
        ClearResults();
        UpdateControls();
        SetStatus(QString::fromUtf8(TrN("%1 temporäre Datei entfernt.", "%1 temporäre Dateien entfernt.", removed)).arg(removed));
    };
    // The copies shown go too unless they are on the clipboard. A clipboard
    // that cannot be read throws before anything is removed or forgotten.
    if (FHooks.Cleanup) {
        cleaned(FHooks.Cleanup(0, nullptr));
        return;
    }
    // Another program may take its time with the clipboard's file list.
    CleanupOutsideClipboardLater(0, {}, this, [this, cleaned](int32_t removed, const std::string& error) {
        if (FClosing) return;
        Guarded([&] {
            if (!error.empty()) throw Error(error);
            cleaned(removed);
        });
    });
}

void TPhotoMinify9Form::AutoCleanup() {
    FCleanupAt = FHooks.Now() + kCleanupIntervalMs;
    // A pending source may itself be an earlier temporary copy.
    std::vector<std::filesystem::path> guarded = FFiles;
    for (const TSourceImage& source : FPending)
        if (!source.Path.empty()) guarded.push_back(source.Path);
    // Nobody asked for this clean-up: no box, no status.
    if (!FHooks.Cleanup) {
        CleanupOutsideClipboardLater(FOptions.Days, std::move(guarded), this,
                                     [this](int32_t, const std::string& error) {
                                         if (!error.empty()) btnClear->setToolTip(QString::fromStdString(error));
                                     });
        return;
    }
    try {
        FHooks.Cleanup(FOptions.Days, &guarded);
    } catch (const std::exception& error) {
        btnClear->setToolTip(QString::fromUtf8(error.what()));
    }
}

void TPhotoMinify9Form::AutoCheck() { FServices->AutoCheck(); }

void TPhotoMinify9Form::DonateClick() { FServices->Donate(); }

void TPhotoMinify9Form::WebsiteClick() { FServices->OpenWebsite(); }

} // namespace pm
