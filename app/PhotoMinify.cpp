#include "app/PhotoMinify.h"

#include "base/Translate.h"

#include "base/Text.h"
#include "platform/Environment.h"
#include "gui/Resize.Theme.h"
#include "qtplatform/StartupNotify.h"
#include "update/Tolvane.Version.h"

#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace pm {

namespace {

bool IsSwitch(std::string_view arg, std::string_view word) {
    return SameTextAscii(arg, std::string("/") + std::string(word)) ||
           SameTextAscii(arg, std::string("--") + std::string(word));
}

std::mutex gCommandLineLock;
std::vector<std::string> gCommandLine;

} // namespace

const char* const kUsage = TrNoop(
    "Aufruf: photominify [--copy] [DATEI…]\n"
    "        photominify --register | --unregister\n"
    "Öffnet das Fenster von photoMinify und macht verkleinerte Kopien der Bilder\n"
    "mit den Einstellungen des Programms. Läuft photoMinify schon, übernimmt das\n"
    "offene Fenster die Dateien.\n"
    "\n"
    "  DATEI…         Bilder; die Kopien gehen danach den in den Einstellungen\n"
    "                 gewählten Weg\n"
    "  --copy DATEI…  die Kopien danach in die Zwischenablage legen\n"
    "  --register     „Mit photoMinify verkleinern und kopieren“ in das\n"
    "                 Kontextmenü der Dateiverwaltung aufnehmen\n"
    "  --unregister   diesen Eintrag wieder entfernen\n"
    "  --help         diese Hilfe           --version      Programmversion\n"
    "\n"
    "Nur das erste Argument kann ein Schalter sein, auch als /copy, /register oder\n"
    "/unregister geschrieben; Groß- und Kleinschreibung zählt nicht.\n"
    "Exit-Status: 0 erfolgreich, 1 Kontextmenü nicht geändert oder Start\n"
    "fehlgeschlagen.\n");

std::string VersionLine() { return "photominify " + ExeVersionText() + "\n"; }

TCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::filesystem::path& currentDir) {
    TCommandLine result;
    if (args.empty()) return result;
    const std::string& first = args.front();
    if (IsSwitch(first, "register")) {
        result.Mode = smRegister;
        return result;
    }
    if (IsSwitch(first, "unregister")) {
        result.Mode = smUnregister;
        return result;
    }
    if (SameTextAscii(first, "--help") || SameTextAscii(first, "-h")) {
        result.Mode = smHelp;
        return result;
    }
    if (SameTextAscii(first, "--version")) {
        result.Mode = smVersion;
        return result;
    }
    result.Copy = IsSwitch(first, "copy");
    for (std::size_t i = result.Copy ? 1 : 0; i < args.size(); ++i) {
        const std::filesystem::path arg(args[i]);
        if (arg.empty() || arg.is_absolute()) {
            result.Files.push_back(arg);
        } else if (currentDir.empty()) {
            // Without a known current folder a relative name would be resolved
            // by the receiver against its own folder and name the wrong file.
            result.Files.emplace_back();
        } else {
            result.Files.push_back(currentDir / arg);
        }
    }
    return result;
}

void SetCommandLine(std::vector<std::string> args) {
    std::lock_guard lock(gCommandLineLock);
    gCommandLine = std::move(args);
}

TCommandLine ReadCommandLine() {
    std::vector<std::string> args;
    {
        std::lock_guard lock(gCommandLineLock);
        args = gCommandLine;
    }
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd.clear();
    return ParseCommandLine(args, cwd);
}

std::vector<uint8_t> BuildHandOffText(const std::vector<std::filesystem::path>& files) {
    QString text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) text += QChar(u'\n');
        text += QString::fromUtf8(files[i].native());
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()) * 2);
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::optional<THandOff> ParseHandOff(uint32_t kind, std::span<const uint8_t> text) {
    if (kind != kHandOffCopy && kind != kHandOffPlain) return std::nullopt;
    if (text.size() > kMaxHandOffBytes || text.size() % 2 != 0) return std::nullopt;
    THandOff result;
    result.Copy = kind == kHandOffCopy;
    if (text.empty()) return result;

    QString decoded(static_cast<qsizetype>(text.size() / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < text.size() / 2; ++i) {
        const char16_t unit = static_cast<char16_t>(text[2 * i] | (text[2 * i + 1] << 8));
        if (unit == 0) return std::nullopt;
        decoded[static_cast<qsizetype>(i)] = QChar(unit);
    }
    const QStringList pieces = decoded.split(QChar(u'\n'), Qt::KeepEmptyParts);
    result.Files.reserve(static_cast<std::size_t>(pieces.size()));
    for (const QString& piece : pieces) result.Files.emplace_back(piece.toStdString());
    return result;
}

std::optional<THandOff> CheckHandOff(const IHandOffTarget* target, uint32_t kind, std::span<const uint8_t> text) {
    if (target == nullptr || !target->AcceptsHandOff()) return std::nullopt;
    return ParseHandOff(kind, text);
}

void CarryOutHandOff(IHandOffTarget& target, const THandOff& handOff, const std::string& activationToken) {
    if (!target.AcceptsHandOff()) return;
    // An empty text is the only one that splits into no piece at all.
    if (!handOff.Files.empty()) target.AddHandOff(handOff.Files, handOff.Copy);
    target.BringToFront(activationToken);
}

uint32_t ReceiveHandOff(IHandOffTarget* target, uint32_t kind, std::span<const uint8_t> text,
                        const std::string& activationToken) {
    const std::optional<THandOff> handOff = CheckHandOff(target, kind, text);
    if (!handOff) return 0;
    CarryOutHandOff(*target, *handOff, activationToken);
    return 1;
}

std::string ActivationTokenOfThisStart() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* value = platform::NonEmptyEnvironmentValue(name)) return value;
    }
    return {};
}

void BringWindowToFront(QWidget& window, const std::string& activationToken) {
    if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    if (!activationToken.empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(activationToken));
    window.activateWindow();
    // A token is good for one activation; children started later (file
    // manager, mail program) must not inherit a spent one.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    // On X11 the token is the sender's startup id, whose launch time lets a
    // window manager that prevents focus stealing accept the activation.
    if (!activationToken.empty()) platform::ActivateForStartup(window.winId(), activationToken);
}

bool ApplyLook(bool dark) {
    if (!QStyleFactory::keys().contains(QStringLiteral("Fusion"), Qt::CaseInsensitive)) return false;
    SetTheme(dark);
    // One style object for the whole run; a later change of the look only
    // swaps the palette.
    static QStyle* const style = [] {
        QStyle* made = NewProgramStyle();
        QApplication::setStyle(made);
        return made;
    }();
    (void)style;
    QApplication::setPalette(ThemePalette(CurrentTheme()));
    return true;
}

} // namespace pm
