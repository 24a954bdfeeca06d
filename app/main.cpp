// photominify: decides before any window exists whether this start changes the
// file-manager verb, hands its files to a running first instance, or becomes
// the first instance itself.
#include "app/PhotoMinify.h"
#include "app/Resize.AppIcon.h"
#include "app/Resize.Guard.h"
#include "app/Resize.Main.h"
#include "imaging/Resize.Imaging.h"
#include "platform/SingleInstance.h"
#include "platform/StartupNotify.h"
#include "platform/TerminationSignal.h"
#include "platform/WindowClass.h"
#include "windows/Resize.Clipboard.h"
#include "windows/Resize.Windows.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

const QString kBoxCaption = QStringLiteral("photoMinify");

// Without a screen the message goes to the standard error stream.
int ChangeVerb(bool add, bool box) {
    try {
        pm::RegisterContextMenu(add);
        return 0;
    } catch (const std::exception& error) {
        if (box)
            QMessageBox::critical(nullptr, kBoxCaption, QString::fromUtf8(error.what()));
        else
            std::fprintf(stderr, "photoMinify: %s\n", error.what());
        return 1;
    }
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
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) launch.StartupId = id;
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
                                 QString::fromUtf8("photoMinify ist beschäftigt. Bitte die Auswahl erneut öffnen."));
    // Accepted, this start ends without a window of its own, so nothing has
    // told the launcher that it is done. (The busy box did, when shown; a
    // second "remove" is ignored.)
    pm::platform::CompleteStartupNotification(launch.StartupId);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const TLaunch launch = ReadLaunch();
    if (argc > 1 && !HasScreen()) {
        const pm::TCommandLine verb = pm::ParseCommandLine({argv[1]}, {});
        if (verb.Mode != pm::smFiles) {
            const QCoreApplication core(argc, argv);
            return ChangeVerb(verb.Mode == pm::smRegister, false);
        }
    }
    pm::TGuardedApplication app(argc, argv);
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
    if (commandLine.Mode != pm::smFiles) return ChangeVerb(commandLine.Mode == pm::smRegister, true);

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
    if (!pm::ApplyLightLook())
        QMessageBox::warning(nullptr, QString::fromUtf8(pm::kApplicationTitle),
                             QString::fromUtf8("Die helle Darstellung kann nicht angewendet werden. "
                                               "photoMinify verwendet die Standarddarstellung."));
    pm::Guarded([] { pm::ConfigureImaging(); });

    pm::TPhotoMinify9Form window;
    instance.SetHandler([&window](uint32_t kind, const QByteArray& text, const QString& token) {
        uint32_t result = 0;
        pm::Guarded([&] {
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.constData()),
                                                 static_cast<std::size_t>(text.size()));
            result = pm::ReceiveHandOff(&window, kind, bytes, token.toStdString());
        });
        return result;
    });
    // A termination request closes the window the way its close button does
    // (a running batch is cancelled and waited for); once the window is gone,
    // it also ends the wait that keeps copies on the clipboard.
    std::optional<QSocketNotifier> termination;
    if (const int descriptor = pm::platform::WatchTerminationRequests(); descriptor >= 0) {
        termination.emplace(descriptor, QSocketNotifier::Read);
        QObject::connect(&*termination, &QSocketNotifier::activated, &window, [&window, descriptor] {
            pm::platform::AcknowledgeTerminationRequest(descriptor);
            if (window.isVisible())
                window.close();
            else
                QCoreApplication::quit();
        });
    }
    window.show();
    QApplication::exec();
    instance.SetHandler({});
    // The clipboard's content lives in this process; X11 without a clipboard
    // manager keeps none of it, GNOME's only text. Closing would take the
    // copies the status called copied off the clipboard, so the process stays
    // without a window until another program takes the clipboard. The name
    // goes first: a later start must become a first instance with a window
    // of its own, not hand its files to this one.
    if (pm::ClipboardHoldsOurCopies()) {
        claim.reset();
        pm::KeepClipboardUntilTaken();
    }
    return 0;
}
