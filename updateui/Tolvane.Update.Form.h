#pragma once
// The update dialog: shows the installed and the offered version, downloads
// and starts the installer with a live progress display and a cancel button,
// or postpones, optionally pausing automatic checks for 14 days. GUI code only.
#include "update/Tolvane.Update.Schedule.h"

#include <QDialog>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class QCheckBox;
class QCloseEvent;
class QColor;
class QLabel;
class QProgressBar;
class QPushButton;

namespace pm {

// What the dialog uses of an updater, so that a test can stand in for the
// network. Same contracts as the operations of TTolvaneUpdater.
class TUpdateDownloader {
public:
    virtual ~TUpdateDownloader() = default;
    virtual const TUpdateConfig& Config() const = 0;
    virtual void SetOnProgress(TUpdateProgressEvent event) = 0;
    // Runs on a pool thread.
    virtual TUpdateDownloadResult DownloadUpdate(const TUpdateInfo& info, const std::string& destinationFolder,
                                                 std::string& localFileName, std::string& errorText) = 0;
    // Any thread.
    virtual void Cancel() = 0;
    virtual bool StartInstaller(const std::string& fileName, const std::string& parameters,
                                std::string& errorText) = 0;
};

class TUpdaterDownloader final : public TUpdateDownloader {
public:
    explicit TUpdaterDownloader(TTolvaneUpdater& updater) : FUpdater(updater) {}
    const TUpdateConfig& Config() const override { return FUpdater.Config(); }
    void SetOnProgress(TUpdateProgressEvent event) override { FUpdater.SetOnProgress(std::move(event)); }
    TUpdateDownloadResult DownloadUpdate(const TUpdateInfo& info, const std::string& destinationFolder,
                                         std::string& localFileName, std::string& errorText) override {
        return FUpdater.DownloadUpdate(info, destinationFolder, localFileName, errorText);
    }
    void Cancel() override { FUpdater.Cancel(); }
    bool StartInstaller(const std::string& fileName, const std::string& parameters, std::string& errorText) override {
        return FUpdater.StartInstaller(fileName, parameters, errorText);
    }

private:
    TTolvaneUpdater& FUpdater;
};

// Every modal box of the update component goes through here; a test replaces
// it so that nothing blocks. An empty function restores the real boxes.
using TUpdateMessageBox =
    std::function<void(QWidget* parent, TUpdateMessageKind kind, const QString& caption, const QString& text)>;
void SetUpdateMessageBox(TUpdateMessageBox box);
void ShowUpdateMessage(QWidget* parent, TUpdateMessageKind kind, const QString& caption, const QString& text);

// Opens url with the desktop's browser; false without trying for an empty one.
bool OpenUrl(const std::string& url);

// The program is ending on a termination request: every update dialog
// closes (a running download is cancelled first, and its installer is never
// started), no new one opens, and no transfer runs any more.
void CloseUpdateDialogsForTermination();

// R*299 + G*587 + B*114 below 128000.
bool IsDarkColor(const QColor& color);

// "%d B", "%.1f KB", "%.1f MB" or "%.2f GB" with the given decimal separator;
// the one-argument form takes the user's (DecimalSeparator()).
std::string FormatBytes(int64_t count, char separator);
std::string FormatBytes(int64_t count);
// FormatBytes + "/s" for a positive rate, else empty.
std::string FormatSpeed(int64_t bytesPerSecond);

class TUpdateForm : public QDialog {
public:
    // Runs the dialog modally; true when the installer was started.
    // pauseAutomaticChecks is true only when it was not started and the
    // pause box is ticked.
    static bool Execute(TTolvaneUpdater& updater, const TUpdateInfo& info, bool& pauseAutomaticChecks);
    static bool Execute(TUpdateDownloader& updater, const TUpdateInfo& info, bool& pauseAutomaticChecks);

    // Filled and ready to show; updater must outlive the dialog.
    TUpdateForm(TUpdateDownloader& updater, const TUpdateInfo& info);
    // A dialog torn down while busy (its event loop was ended from outside)
    // cancels the download and waits for the task, which still refers to it.
    ~TUpdateForm() override;

    bool InstallerStarted() const { return FInstallerStarted; }
    bool PauseChosen() const;
    bool Busy() const { return FBusy; }

    // Esc and "Später": closes when idle, asks for one cancel while busy.
    void reject() override;
    // Closes when idle; while busy cancels and closes once the download has
    // ended, without starting the installer.
    void Terminate();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void ApplyDarkStyleColors();
    QString NewVersionText() const;
    void SetBusy(bool busy);
    void ShowProgress(const TUpdateProgress& progress);
    void DownloadFinished(TUpdateDownloadResult result, const std::string& localFileName,
                          const std::string& errorText);
    void StartInstallerInBackground(const std::string& fileName);
    // Runs work on the thread pool and posts the call it returns back to this
    // dialog's thread; FTaskRunning tells meanwhile that a task uses the
    // dialog. work must not throw. Throws when the pool refuses the task
    // (FTaskRunning is false again then).
    void RunTask(std::function<std::function<void()>()> work);
    void InstallerStartFinished(bool started, const std::string& errorText);
    void ShowError(const QString& text);
    void btnDownloadClick();
    void btnCloseClick();
    void btnNewsClick();

    TUpdateDownloader& FUpdater;
    TUpdateInfo FInfo;
    bool FBusy = false;
    bool FCancelPending = false;
    bool FInstallerStarted = false;
    bool FTerminating = false;
    bool FStarting = false; // the installer's start awaits the launcher's verdict

    std::mutex FTaskLock;
    std::condition_variable FTaskEnded;
    bool FTaskRunning = false;

    QLabel* lblTitle = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* lblCurrentCaption = nullptr;
    QLabel* lblCurrentVersion = nullptr;
    QLabel* lblNewCaption = nullptr;
    QLabel* lblNewVersion = nullptr;
    QLabel* lblReleaseCaption = nullptr;
    QLabel* lblReleaseDate = nullptr;
    QLabel* lblProgress = nullptr;
    QLabel* lblSpeed = nullptr;
    QProgressBar* pbDownload = nullptr;
    QCheckBox* cbPauseAutoCheck = nullptr;
    QPushButton* btnNews = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnClose = nullptr;
};

} // namespace pm
