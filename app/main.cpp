// photominify: decides before any window exists whether this start changes the
// file-manager verb, hands its files to a running first instance, or becomes
// the first instance itself.
#include "app/PhotoMinify.h"
#include "base/Translate.h"
#include "gui/Resize.AppIcon.h"
#include "gui/Resize.Guard.h"
#include "app/Resize.Language.h"
#include "app/Resize.Main.h"
#include "gui/Resize.Theme.h"
#include "qtplatform/ColorScheme.h"
#include "imaging/Resize.Imaging.h"
#include "platform/Environment.h"
#include "qtplatform/SingleInstance.h"
#include "qtplatform/StartupNotify.h"
#include "platform/TerminationSignal.h"
#include "platform/Translations.h"
#include "updateui/Tolvane.Update.Form.h"
#include "qtplatform/WindowClass.h"
#include "windows/Resize.Clipboard.h"
#include "windows/Resize.ContextMenu.h"
#include "windows/Resize.Windows.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

const QString kBoxCaption = QStringLiteral("photoMinify");

// Without a screen the message goes to the standard error stream.
int ChangeVerb(bool add, bool box) {
    try {
        pm::RegisterContextMenu(add, true);
        return 0;
    } catch (const std::exception& error) {
        if (box)
            QMessageBox::critical(nullptr, kBoxCaption, QString::fromUtf8(error.what()));
        else
            std::fprintf(stderr, "photoMinify: %s\n", error.what());
        return 1;
    }
}

// "--help" or "--version" on standard output.
int PrintInfo(pm::TStartMode mode) {
    const std::string text = mode == pm::smHelp ? pm::Tr(pm::kUsage) : pm::VersionLine();
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

// Qt's GUI application aborts the process when it finds no screen. The verb
// switches need none, and they are run from terminals and install scripts
// that have no display; only their error box does.
bool HasScreen() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return true;
    return false;
}

// What the launcher gave this start, read before the application object
// exists: Qt's X11 plugin takes DESKTOP_STARTUP_ID out of the environment
// while it connects.
struct TLaunch {
    std::string ActivationToken;
    std::string StartupId;
};

TLaunch ReadLaunch() {
    TLaunch launch;
    launch.ActivationToken = pm::ActivationTokenOfThisStart();
    if (const char* id = pm::platform::EnvironmentValue("DESKTOP_STARTUP_ID")) launch.StartupId = id;
    return launch;
}

int HandOff(pm::platform::TSingleInstance& instance, const TLaunch& launch) {
    const pm::TCommandLine commandLine = pm::ReadCommandLine();
    const std::vector<uint8_t> text = pm::BuildHandOffText(commandLine.Files);
    const QByteArray bytes(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
    const bool accepted = instance.Send(commandLine.Copy ? pm::kHandOffCopy : pm::kHandOffPlain, bytes,
                                        QString::fromStdString(launch.ActivationToken));
    if (!accepted)
        QMessageBox::information(nullptr, kBoxCaption,
                                 QString::fromUtf8(pm::Tr("photoMinify ist beschäftigt. Bitte die Auswahl erneut öffnen.")));
    // Accepted, this start ends without a window of its own, so nothing has
    // told the launcher that it is done. (The busy box did, when shown; a
    // second "remove" is ignored.)
    pm::platform::CompleteStartupNotification(launch.StartupId);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    pm::platform::LoadProgramTranslations();
    const TLaunch launch = ReadLaunch();
    // Help and version need neither a display nor Qt's platform set-up, which
    // aborts without one. A switch behind Qt's own options (-platform ...) is
    // found once Qt has taken them out, below.
    const pm::TStartMode early = argc > 1 ? pm::ParseCommandLine({argv[1]}, {}).Mode : pm::smFiles;
    if (early == pm::smHelp || early == pm::smVersion) return PrintInfo(early);
    if ((early == pm::smRegister || early == pm::smUnregister) && !HasScreen()) {
        const QCoreApplication core(argc, argv);
        return ChangeVerb(early == pm::smRegister, false);
    }
    pm::TGuardedApplication app(argc, argv);
    pm::InstallQtTranslations(app);
    // The name only, not the display name: Qt would append a display name to
    // every window title. Message boxes without a title take the name.
    QApplication::setApplicationName(QString::fromUtf8(pm::kApplicationTitle));
    // The application entry's file name without ".desktop": Wayland compositors
    // and docks match the window to that entry (name, icon, launcher) by it,
    // X11 docks by the window class.
    const std::string entry = "Tolvane.PhotoMinify9";
    QGuiApplication::setDesktopFileName(QString::fromStdString(entry));
    pm::platform::UseWindowClass(entry);
    // X11 window managers take the icon from the window; Wayland compositors
    // from the entry named above.
    QApplication::setWindowIcon(pm::ApplicationIcon());

    // Qt has taken its own options (-platform, -style, ...) out of argv by now.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    pm::SetCommandLine(args);

    const pm::TCommandLine commandLine = pm::ReadCommandLine();
    if (commandLine.Mode == pm::smHelp || commandLine.Mode == pm::smVersion) return PrintInfo(commandLine.Mode);
    if (commandLine.Mode == pm::smRegister || commandLine.Mode == pm::smUnregister)
        return ChangeVerb(commandLine.Mode == pm::smRegister, true);

    std::optional<pm::platform::TSingleInstance> claim(std::in_place);
    pm::platform::TSingleInstance& instance = *claim;
    switch (instance.Claim()) {
    case pm::platform::irFailed:
        QMessageBox::critical(nullptr, kBoxCaption, instance.ErrorText());
        return 1;
    case pm::platform::irSecond:
        return HandOff(instance, launch);
    case pm::platform::irFirst:
        break;
    }

    // Hand-offs arriving from here on wait in the instance until the window
    // takes them, also while the dialog below is open.
    // The desktop's preference: the portal's colour scheme when it answers
    // (later, and again on every change), until then the platform theme's
    // palette (qt6ct, the desktop's own plugin), which Qt has read by now.
    if (!pm::ApplyLook(pm::PaletteIsDark(QGuiApplication::palette())))
        QMessageBox::warning(nullptr, QString::fromUtf8(pm::kApplicationTitle),
                             QString::fromUtf8(pm::Tr("Die helle Darstellung kann nicht angewendet werden. "
                                               "photoMinify verwendet die Standarddarstellung.")));

    pm::Guarded([] { pm::ConfigureImaging(); });
    // A package cannot put the Thunar action in place for its users.
    pm::OfferThunarActionOnce();

    pm::TPhotoMinify9Form window;
    // The top-level window hears nothing of a new application palette, so
    // it is told itself; the look follows the desktop while the program runs.
    pm::platform::WatchColorScheme(&window, [&window](pm::platform::TColorScheme scheme) {
        if (scheme != pm::platform::csNoPreference && pm::ApplyLook(scheme == pm::platform::csPreferDark))
            window.ApplyThemeColours();
    });
    // Hand-offs accepted before the window exists are carried out once it
    // shows, after its own files.
    bool gathering = true;
    std::vector<std::pair<pm::THandOff, std::string>> gathered;
    instance.SetHandler([&window, &gathering, &gathered](uint32_t kind, const QByteArray& text,
                                                          const QString& token) -> pm::platform::THandOffAction {
        std::optional<pm::THandOff> handOff;
        pm::Guarded([&] {
            handOff = pm::CheckHandOff(&window, kind,
                                       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.constData()),
                                                                static_cast<std::size_t>(text.size())));
        });
        if (!handOff) return {};
        return [&window, &gathering, &gathered, handOff = std::move(*handOff), token = token.toStdString()] {
            if (gathering)
                gathered.emplace_back(handOff, token);
            else
                pm::Guarded([&] { pm::CarryOutHandOff(window, handOff, token); });
        };
    });
    // A launcher may start one process per selected file. The window shows
    // at once; its first batch waits while those still run, so all their
    // files become one batch (and one clipboard hand-off) however unevenly a
    // busy machine lets them start. A start without siblings goes at once.
    // The bound only ends a wait for a sibling that hangs: each gives up
    // after its search and reply time, and it started at most the sibling
    // window after this one.
    if (pm::platform::SiblingStartsRunning())
        window.GatherStarts(&pm::platform::SiblingStartsRunning,
                            pm::platform::kSiblingWindowMs + pm::platform::kGatherMs);
    // A termination request closes the window the way its close button does
    // (a running batch is cancelled and waited for); once the window is gone,
    // it also ends the wait that keeps copies on the clipboard.
    std::optional<QSocketNotifier> termination;
    bool terminating = false;
    if (const int descriptor = pm::platform::WatchTerminationRequests(); descriptor >= 0) {
        termination.emplace(descriptor, QSocketNotifier::Read);
        QObject::connect(&*termination, &QSocketNotifier::activated, &window, [&window, &terminating, descriptor] {
            pm::platform::AcknowledgeTerminationRequest(descriptor);
            terminating = true;
            // An update dialog runs its own loop above the window's, as do
            // the settings and the boxes; each is left as its Cancel leaves it.
            pm::CloseUpdateDialogsForTermination();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(top); dialog != nullptr && dialog->isVisible())
                    dialog->reject();
            if (window.isVisible())
                window.close();
            else
                QCoreApplication::quit();
        });
    }
    window.show();
    gathering = false;
    // Not a structured binding: clang 14 (the linter's) cannot capture one.
    for (const auto& entry : gathered) pm::Guarded([&] { pm::CarryOutHandOff(window, entry.first, entry.second); });
    gathered.clear();
    QApplication::exec();
    instance.SetHandler({});
    // The clipboard's content lives in this process; X11 without a clipboard
    // manager keeps none of it, GNOME's only text. Closing would take the
    // copies the status called copied off the clipboard, so the process stays
    // without a window until another program takes the clipboard. The name
    // goes first: a later start must become a first instance with a window
    // of its own, not hand its files to this one.
    // A termination request (logout, a service manager) ends the process
    // with its window; only a user's close keeps the copies pasteable.
    if (!terminating && pm::ClipboardHoldsOurCopies()) {
        claim.reset();
        pm::KeepClipboardUntilTaken();
    }
    return 0;
}
