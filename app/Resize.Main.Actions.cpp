// The main window's ways of handing copies on (clipboard, mail, folder), its
// clean-up command and hourly clean-up, and its links out through the
// services component.
#include "app/Resize.Main.h"
#include "base/Translate.h"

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

    bool succeeded = false;
    {
        FSharing = true;
        UpdateControls();
        TOnExit sharing([this] {
            FSharing = false;
            UpdateControls();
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
                if (!(FHooks.SendMail ? FHooks.SendMail(this, FFiles) : SendMailWithAttachments(this, FFiles))) {
                    SetStatus(Utf8(Tr("E-Mail abgebrochen. Die Kopien sind weiterhin verfügbar.")));
                    return;
                }
                SetStatus(Utf8(Tr("Bilder an das E-Mail-Programm übergeben.")));
                succeeded = true;
                break;
            case saFolder:
                FHooks.OpenFolder(FFolder);
                SetStatus(Utf8(Tr("Ordner mit den Kopien geöffnet.")));
                succeeded = true;
                break;
            }
        } catch (const std::exception& error) {
            const QString message = QString::fromUtf8(error.what());
            SetStatus(message);
            // The copies should reach the user somehow after a batch that
            // was meant to end in a mail. A failure of this fallback leaves
            // to the error box.
            if (automatic && action == saMail) {
                FHooks.OpenFolder(FFolder);
                SetStatus(message + Utf8(Tr(" Ordner geöffnet.")));
            }
        }
    }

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
    // The copies shown go too unless they are on the clipboard. A clipboard
    // that cannot be read throws before anything is removed or forgotten.
    const int32_t removed = FHooks.Cleanup ? FHooks.Cleanup(0, nullptr) : CleanupOutsideClipboard(0, nullptr);
    ClearResults();
    UpdateControls();
    SetStatus(QString::fromUtf8(TrN("%1 temporäre Datei entfernt.", "%1 temporäre Dateien entfernt.", removed)).arg(removed));
}

void TPhotoMinify9Form::AutoCleanup() {
    FCleanupAt = FHooks.Now() + kCleanupIntervalMs;
    // A pending source may itself be an earlier temporary copy.
    std::vector<std::filesystem::path> guarded = FFiles;
    for (const TSourceImage& source : FPending)
        if (!source.Path.empty()) guarded.push_back(source.Path);
    try {
        if (FHooks.Cleanup)
            FHooks.Cleanup(FOptions.Days, &guarded);
        else
            CleanupOutsideClipboard(FOptions.Days, &guarded);
    } catch (const std::exception& error) {
        // Nobody asked for this clean-up: no box, no status.
        btnClear->setToolTip(QString::fromUtf8(error.what()));
    }
}

void TPhotoMinify9Form::AutoCheck() { FServices->AutoCheck(); }

void TPhotoMinify9Form::DonateClick() { FServices->Donate(); }

void TPhotoMinify9Form::WebsiteClick() { FServices->OpenWebsite(); }

} // namespace pm
