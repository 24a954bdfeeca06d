#pragma once
// One first instance per user session and the hand-off of a later start's
// files to it. A lock file in the user's runtime folder decides who is first,
// atomically, whatever the bus does; the first instance then receives on two
// channels: the well-known name on the D-Bus session bus (when there is one)
// and a local socket next to the lock file. A second start sends over the
// bus when the name is owned, else over the socket. Either way a hand-off is
// (kind, UTF-16LE text, activation token) answered by a 32-bit reply,
// 1 = accepted, and is carried out only after the sender has confirmed that
// the acceptance reached it in time: a sender that gave up and showed its
// busy box never has its files processed later.
//
// Only an explicit bus is used: $DBUS_SESSION_BUS_ADDRESS or the user bus
// socket "bus" in the runtime folder. libdbus's own last resort, starting a
// private bus through X11 autolaunch, would give this start a bus no other
// start shares and leave its daemon behind.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pm::platform {

struct TInstanceNames {
    // Bus names may not have an element starting with a digit, hence no dot
    // before the 9. The interface is BusName + ".HandOff": method "HandOff"
    // (u kind, ay text, s token, t ticket) -> u, then "Confirm" (t ticket)
    // from a sender that took the reply 1 in time.
    QString BusName = QStringLiteral("Tolvane.PhotoMinify9");
    QString ObjectPath = QStringLiteral("/Tolvane/PhotoMinify9");
    // Stem of "<stem>.lock" and "<stem>.socket" in the runtime folder.
    QString FileStem = QStringLiteral("Tolvane.PhotoMinify.9");
    // Empty: $XDG_RUNTIME_DIR, or Qt's private per-user folder without it.
    QString RuntimeDir;
    // False: lock file and socket only.
    bool UseBus = true;
};

enum TInstanceRole { irFirst, irSecond, irFailed };

// Waits of a second start: tries to reach the first instance, pause between
// them, and the time the whole call may take until the reply.
inline constexpr int kHandOffTries = 120;
inline constexpr int kHandOffPauseMs = 25;
inline constexpr int kHandOffReplyMs = 5000;

// Longest activation token the socket form carries; real ones are far shorter.
inline constexpr uint32_t kMaxTokenBytes = 4096;

// Receiver of hand-offs in the first instance: checks kind, text and token
// and returns what to do once the sender confirms (reply 1), or an empty
// function to refuse (reply 0). Both run on the thread that called Claim(),
// inside its event loop.
using THandOffAction = std::function<void()>;
using THandOffHandler =
    std::function<THandOffAction(uint32_t kind, const QByteArray& text, const QString& token)>;

// Hand-offs a first instance keeps at once, held or accepted and waiting for
// their confirmation; more are refused.
inline constexpr std::size_t kMaxWaitingHandOffs = 64;

class TSingleInstance {
public:
    explicit TSingleInstance(TInstanceNames names = {});
    ~TSingleInstance(); // gives the name or lock up
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Decides once: first instance (receiving from now on), second start, or
    // failure (ErrorText() then holds the system's message). Without a usable
    // runtime folder the bus name alone decides.
    TInstanceRole Claim();
    QString ErrorText() const;
    // First instance: owns the bus name. Second start: has a bus to send on.
    bool UsesBus() const;

    // First instance: installs the receiver (an empty one drops what waits
    // for confirmation). Hand-offs that arrive before it (the window does not
    // exist yet) are held and answered now; a sender waits for them within
    // its reply time and confirms only a reply that came in time.
    void SetHandler(THandOffHandler handler);

    // Second start: reaches the first instance within kHandOffTries tries
    // kHandOffPauseMs apart, waits at most kHandOffReplyMs for the reply and
    // confirms a 1. True only then. Blocks; needs no event loop.
    bool Send(uint32_t kind, const QByteArray& text, const QString& activationToken);

    struct TImpl;

private:
    std::unique_ptr<TImpl> impl_;
};

// Whether other processes of this same program file, started by the same
// parent (the file manager, a launcher) within kSiblingWindowMs of this one,
// are still running. The file manager
// starts one process per selected file; on a loaded machine some of them
// reach their hand-off late, and a first instance that holds its batch back
// for them still gets all their files into one batch. Never throws.
bool SiblingStartsRunning();
inline constexpr int kSiblingWindowMs = 3000;
// A second start gives up after its search and its reply time; no sibling
// takes longer to arrive.
inline constexpr int kGatherMs = kHandOffTries * kHandOffPauseMs + kHandOffReplyMs;

} // namespace pm::platform
