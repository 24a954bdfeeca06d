#pragma once
// One first instance per user session and the hand-off of a later start's
// files to it. With a D-Bus session bus the first instance owns a well-known
// bus name (the bus frees it when the process dies) and answers one method
// call per hand-off. Without a bus a lock file in the user's runtime folder
// marks the first instance and a local socket next to it carries the same
// message. Either way a hand-off is (kind, UTF-16LE text, activation token)
// answered by a 32-bit reply, 1 = accepted.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace pm::platform {

struct TInstanceNames {
    // Bus names may not have an element starting with a digit, hence no dot
    // before the 9. The interface is BusName + ".HandOff", method "HandOff"
    // with signature (u kind, ay text, s token) -> u.
    QString BusName = QStringLiteral("Tolvane.PhotoMinify9");
    QString ObjectPath = QStringLiteral("/Tolvane/PhotoMinify9");
    // Stem of "<stem>.lock" and "<stem>.socket" in the runtime folder.
    QString FileStem = QStringLiteral("Tolvane.PhotoMinify.9");
    // Empty: $XDG_RUNTIME_DIR, or Qt's private per-user folder without it.
    QString RuntimeDir;
    // False: go straight to the lock file and socket.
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

// Receiver of hand-offs in the first instance: kind, text, token -> reply.
// Runs on the thread that called Claim(), inside its event loop.
using THandOffHandler = std::function<uint32_t(uint32_t kind, const QByteArray& text, const QString& token)>;

class TSingleInstance {
public:
    explicit TSingleInstance(TInstanceNames names = {});
    ~TSingleInstance(); // gives the name or lock up
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Decides once: first instance (receiving from now on), second start, or
    // failure (ErrorText() then holds the system's message).
    TInstanceRole Claim();
    QString ErrorText() const;
    bool UsesBus() const;

    // First instance: installs the receiver. Hand-offs that arrive before it
    // (the window does not exist yet) are held and answered now; a sender
    // waits for them within its reply time.
    void SetHandler(THandOffHandler handler);

    // Second start: reaches the first instance within kHandOffTries tries
    // kHandOffPauseMs apart and waits at most kHandOffReplyMs for the reply.
    // True only when the reply is exactly 1. Blocks; needs no event loop.
    bool Send(uint32_t kind, const QByteArray& text, const QString& activationToken);

    struct TImpl;

private:
    std::unique_ptr<TImpl> impl_;
};

} // namespace pm::platform
