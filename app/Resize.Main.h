#pragma once
// The program's only main window and the driver of all work: it gathers
// sources into a pending list, turns them into one batch after a short delay,
// polls the batch every 85 ms, shows the results and hands the copies on.
// Everything here runs on the user-interface thread; re-entry from nested
// event loops (dialogs, the drag-out) is kept out by the F* flags and by
// stopping the timer during its own tick, not by locks.
#include "app/PhotoMinify.h"
#include "app/Resize.DropArea.h"
#include "batch/Resize.Batch.h"
#include "imaging/Resize.Imaging.h"
#include "options/Resize.Options.h"
#include "qtplatform/FileChooser.h"
#include "qtplatform/Notification.h"
#include "windows/Resize.Clipboard.h"
#include "windows/Resize.Windows.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace pm {

class TServicesLink;
class TTolvaneServices;
class TUpdateCheckHost;

// The window's ways out to the desktop, replaceable so that tests can answer
// dialogs without blocking and watch what the window asks for.
struct TMainWindowHooks {
    // Monotonic milliseconds.
    std::function<uint64_t()> Now;
    // Modal warning box with an OK button: the failed images, one a line.
    std::function<void(QWidget* owner, const QString& text)> Warning;
    // Modal information box: a hint, not a failure (a paste without pictures).
    std::function<void(QWidget* owner, const QString& text)> Hint;
    // Modal file dialog: the chosen files, none when cancelled.
    std::function<std::vector<std::filesystem::path>(QWidget* owner, const QList<platform::TChooserFilter>& filters)>
        OpenFiles;
    // Sources on the clipboard: throws pm::Error at once or answers later
    // through reply (its Error when the clipboard holds nothing usable), as
    // pm::ReadClipboardSourcesLater does.
    std::function<void(QObject* context, TPasteReply reply)> ReadClipboard;
    // Shows the folder in the file manager; throws pm::Error at once or
    // answers later through reply, as pm::OpenFolder does.
    std::function<void(const std::filesystem::path& folder, QObject* context, THandOffReply reply)> OpenFolder;
    // Modal drag of the files, copy only, showing the thumbnail (may be null).
    std::function<void(QObject* source, const std::vector<std::filesystem::path>& files, const QImage& thumbnail)>
        DragFilesOut;

    // The hand-off actions, the clean-up and the services. An empty one is
    // the desktop's (clipboard, mail program, settings dialog, browser).
    std::function<void(const std::vector<std::filesystem::path>& files)> WriteClipboard;
    // Hands the copies to the mail program; throws pm::Error at once or
    // answers later through reply, as pm::SendMailWithAttachments does.
    std::function<void(QWidget* owner, const std::vector<std::filesystem::path>& files, THandOffReply reply)> SendMail;
    std::function<int32_t(int32_t days, const std::vector<std::filesystem::path>* protectedPaths)> Cleanup;
    // Modal Yes/No question; true for Yes.
    std::function<bool(QWidget* owner, const QString& question)> Confirm;
    // Modal settings dialog; true when the user saved (options then changed).
    std::function<bool(QWidget* owner, TOptions& options, TServicesLink& services)> EditOptions;
    // Update checks of the services component; null: the desktop's.
    TUpdateCheckHost* UpdateHost = nullptr;
    // Opens an address in the browser; false when that failed.
    std::function<bool(const std::string& address)> OpenLink;
    // Tells the user, who is in another window, that a long batch ended. An
    // empty one is the desktop's notification, whose click raises the window.
    std::function<void(const QString& title, const QString& body)> Notify;
};

// The real dialogs, clock, folder opening and drag-out.
TMainWindowHooks DesktopHooks();

// Delay of handed-over files: a stream of starts from the file manager that
// arrive less than this apart becomes one batch.
inline constexpr uint64_t kHandOffDelayMs = 450;
inline constexpr int kPollIntervalMs = 85;
inline constexpr uint64_t kCleanupIntervalMs = 3600000;
// A batch this large, or running this long, ends with a notification when the
// user has switched to another window meanwhile.
inline constexpr size_t kNotifyBatchImages = 20;
inline constexpr uint64_t kNotifyBatchMs = 10000;

class TPhotoMinify9Form : public QWidget, public IHandOffTarget, public IDropAreaHost {
public:
    explicit TPhotoMinify9Form(TMainWindowHooks hooks = DesktopHooks());
    ~TPhotoMinify9Form() override;

    // Operations of the window.
    void SetStatus(const QString& text);
    void FillProfiles();
    bool CanShare() const;
    void UpdateControls();
    void ShowSettings();
    void AddHandOff(const std::vector<std::filesystem::path>& files, bool copy) override;
    // Folders among the paths give the images inside them (sub-folders
    // included, by name); a folder without any says so in the status line.
    void AddFiles(const std::vector<std::filesystem::path>& paths, TShareAction action, bool delay);
    // The single entrance to the pending list.
    void AddSources(const std::vector<TSourceImage>& sources, TShareAction action, bool delay);
    void ClearResults();
    // Holds the next batch back while starts() reports sibling starts still
    // on their way, at most holdMs from now: a launcher that starts one
    // process per file gets all their files into one batch, however late a
    // loaded machine lets the last of them hand off.
    void GatherStarts(std::function<bool()> starts, uint64_t holdMs);
    void StartBatchIfDue();
    void FinishBatch();
    // Hands the copies on; automatic after a batch without errors.
    void Share(TShareAction action, bool automatic);

    // The colours of the look in force (CurrentTheme), again after the
    // desktop switched between light and dark.
    void ApplyThemeColours();

    // Handlers; each runs inside the application-wide error guard.
    void PollTimer();
    void OpenClick() override;
    void PasteClick();
    void ClearClick();
    void ActionClick(TShareAction action);
    void SettingsClick();
    // The window sees keys before its controls; true when the key was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // Hand-off receiver.
    bool AcceptsHandOff() const override;
    void BringToFront(const std::string& activationToken) override;

    // Drop area.
    TDropAreaView DropAreaView() const override;
    bool CanDragOut() const override;
    bool Dragging() const override { return FDragging; }
    void DragOut() override;

    // State, read by the drop area and by tests.
    QString StatusText() const { return FStatusText; }
    const TOptions& Options() const { return FOptions; }
    size_t PendingCount() const { return FPending.size(); }
    TShareAction PendingAction() const { return FPendingAction; }
    const TResizeBatch* Batch() const { return FBatch.get(); }
    TShareAction BatchAction() const { return FAction; }
    const std::vector<std::filesystem::path>& Files() const { return FFiles; }
    const std::vector<QImage>& Thumbs() const { return FThumbs; }
    const std::filesystem::path& Folder() const { return FFolder; }
    QString Summary() const { return FSummary; }
    QString Details() const { return FDetails; }
    bool Closing() const { return FClosing; }
    bool Modal() const { return FModal; }
    bool Sharing() const { return FSharing; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls, in groups from top to bottom (Resize.Main.cpp).
    void CreateControls();
    void CreateHeader();
    void CreateActionButtons();
    void CreateStatus();
    void CreateIntakeButtons();
    void CreateLinks();
    void FormShow();
    bool FormCloseQuery();
    void ProfilesChange();
    void Tick();
    bool RefusesDrops() const;
    void PostClose();
    bool PressDefaultButton(QWidget* receiver);
    void NotifyIfAway(size_t images, uint64_t startedAt);
    void TickSoon();

    // The hand-off actions, the clean-up and the links out
    // (Resize.Main.Actions.cpp).
    void CreateServices();
    void HandOff(TShareAction action, bool automatic, uint32_t serial);
    void HandOffAnswered(TShareAction action, bool automatic, uint32_t serial, const std::filesystem::path& folder,
                         const THandOffReport& report);
    void OpenFolderInstead(const QString& failure, const std::filesystem::path& folder);
    void EndShare(uint32_t serial, bool automatic, bool succeeded);
    uint32_t ClipboardSequence() const;
    bool EditOptions();
    void CleanupCommand();
    void AutoCleanup();
    void AutoCheck();
    void DonateClick();
    void WebsiteClick();

    TMainWindowHooks FHooks;

    TOptions FOptions;
    TTolvaneServices* FServices = nullptr; // child of the window
    platform::TDesktopNotifier* FNotifier = nullptr; // child of the window, made on first use
    std::unique_ptr<TResizeBatch> FBatch;
    std::vector<TSourceImage> FPending;
    std::vector<std::filesystem::path> FFiles;
    std::vector<QImage> FThumbs;
    TShareAction FAction = saCopy;
    TShareAction FPendingAction = saCopy;
    std::filesystem::path FFolder;
    QString FSummary;
    QString FDetails;
    bool FDragging = false;
    bool FStarted = false;
    bool FClosing = false;
    bool FModal = false;
    bool FSharing = false;
    // A paste waits for the clipboard's owner; another one starts no second reading.
    bool FPasting = false;
    uint32_t FShareSerial = 0; // of the latest hand-off, whose answers alone end FSharing
    bool FShareWaiting = false; // FSharing while the event loop waits for another program's answer
    uint64_t FDue = 0;
    std::function<bool()> FGatherStarts;
    uint64_t FGatherUntil = 0;
    uint64_t FCleanupAt = 0;
    uint64_t FBatchStartedAt = 0;
    uint32_t FClipboardSeq = 0;
    uint32_t FBatchClipboardSeq = 0;
    QString FStatusText;

    QLabel* lblTitle = nullptr;
    QComboBox* Profiles = nullptr;
    QPushButton* btnSettings = nullptr;
    TDropArea* DropArea = nullptr;
    QPushButton* btnCopy = nullptr;
    QPushButton* btnMail = nullptr;
    QPushButton* btnFolder = nullptr;
    QLabel* lblStatus = nullptr;
    QProgressBar* Progress = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnPaste = nullptr;
    QPushButton* btnClear = nullptr;
    QLabel* lblDonate = nullptr;
    QLabel* lblWebsite = nullptr;
    QTimer* Poll = nullptr;
    QPushButton* FDefault = nullptr; // the button Enter presses, if any
};

} // namespace pm
