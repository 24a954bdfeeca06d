#pragma once
// Program entry logic: the command line, the hand-off text between two starts
// of the program and the receiving side's checks. Kept apart from main() so
// that tests can drive every step without starting a process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QWidget;

namespace pm {

// Kinds of hand-off: the letters P, M, 9 and C (copy) or A (plain), most
// significant byte first. Compared as whole values, never by parts.
inline constexpr uint32_t kHandOffCopy = 0x504D3943;
inline constexpr uint32_t kHandOffPlain = 0x504D3941;
// Largest text a receiver takes, in bytes of UTF-16.
inline constexpr std::size_t kMaxHandOffBytes = 1048576;

enum TStartMode { smFiles, smRegister, smUnregister, smHelp, smVersion };

struct TCommandLine {
    TStartMode Mode = smFiles;
    bool Copy = false; // first argument was the copy switch
    std::vector<std::filesystem::path> Files;
};

// args are the arguments after the program itself. Only the first one is a
// switch: "/register", "/unregister", "/copy" or their "--" forms, and
// "--help", "-h", "--version" (no "/" forms: those are plain absolute paths
// on Linux), letter case ignored. File arguments are made absolute against
// currentDir without any check; an empty argument stays empty so that the
// intake drops it instead of taking the current folder.
TCommandLine ParseCommandLine(const std::vector<std::string>& args,
                              const std::filesystem::path& currentDir);

// The text of "--help": the switches and the file arguments.
extern const char* const kUsage;
// The line of "--version".
std::string VersionLine();

// The process's own arguments (after the program itself, after Qt has taken
// its options out), kept once by main().
void SetCommandLine(std::vector<std::string> args);
// ParseCommandLine over the kept arguments and the current directory.
TCommandLine ReadCommandLine();

// UTF-16LE text of the paths joined by single line feeds, no terminator. Path
// bytes are read as UTF-8; invalid sequences become U+FFFD, so a file name
// that is not UTF-8 cannot travel intact.
std::vector<uint8_t> BuildHandOffText(const std::vector<std::filesystem::path>& files);

struct THandOff {
    bool Copy = false;
    std::vector<std::filesystem::path> Files; // may hold empty pieces
};

// The checks on a received message: known kind, at most kMaxHandOffBytes, an
// even byte count, no U+0000. Splits at every line feed, keeping empty pieces.
std::optional<THandOff> ParseHandOff(uint32_t kind, std::span<const uint8_t> text);

// What a window must offer to receive hand-offs.
class IHandOffTarget {
public:
    virtual ~IHandOffTarget() = default;
    // False while closing or before the pending list exists.
    virtual bool AcceptsHandOff() const = 0;
    virtual void AddHandOff(const std::vector<std::filesystem::path>& files, bool copy) = 0;
    // Restore, show, raise and activate, using the sender's activation token.
    virtual void BringToFront(const std::string& activationToken) = 0;
};

// The receiving side of one hand-off, in two steps: the checks decide the
// reply, and the accepted hand-off is carried out once its sender has
// confirmed that the reply reached it in time.
// The checks: a null target (no window yet) or one that does not accept
// refuses, as does a message that fails ParseHandOff.
std::optional<THandOff> CheckHandOff(const IHandOffTarget* target, uint32_t kind, std::span<const uint8_t> text);
// Queues the files (none for an empty text) and brings the window forward;
// nothing when the target has stopped accepting meanwhile.
void CarryOutHandOff(IHandOffTarget& target, const THandOff& handOff, const std::string& activationToken);
// Both steps at once; returns the reply, 1 = accepted.
uint32_t ReceiveHandOff(IHandOffTarget* target, uint32_t kind, std::span<const uint8_t> text,
                        const std::string& activationToken);

// The launcher's token of this start, for the running instance's window:
// XDG_ACTIVATION_TOKEN (Wayland) or else DESKTOP_STARTUP_ID (X11).
std::string ActivationTokenOfThisStart();

// Restore from minimised, show, raise and activate. Wayland compositors grant
// activation only with the launcher's token, which Qt's Wayland plugin reads
// from XDG_ACTIVATION_TOKEN at requestActivate(); X11 window managers get a
// second request carrying the launch time of the sender's startup id.
void BringWindowToFront(QWidget& window, const std::string& activationToken);

// The program's Fusion look, light (white-smoke window, white fields, purple
// and teal accents) or its dark counterpart; may be called again when the
// desktop's preference changes. False when the style is missing; the caller
// says so and goes on in the default look.
bool ApplyLook(bool dark);

} // namespace pm
