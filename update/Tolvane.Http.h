#pragma once
// The updater's HTTP client over libcurl: one GET at a time, the body handed
// to a sink as it arrives, redirects followed here (not by curl) so that every
// hop can be checked: only http and https, never from https down to http, at
// most MaxRedirects hops. TLS peer and host verification are always on; a test
// or staging setup can add trust only through CaFile.
#include "update/Tolvane.Failure.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pm {

struct THttpSettings {
    int32_t MaxRedirects = 5;
    int32_t ConnectTimeoutMs = 15000;
    // A request fails when no byte moves for this long, whether it waits for
    // the response or stalls in the body; a long download that keeps moving
    // never hits it. Checked about once a second.
    int32_t StallTimeoutMs = 60000;
    // An overall deadline, for a transfer that keeps moving but too slowly to
    // end (a byte every few seconds): a request of about DeadlineBytes bytes
    // (or of its announced content length, when larger) must end within
    // DeadlineBaseMs plus the time those bytes take at DeadlineMinRate bytes
    // a second. It fails as a stall does. DeadlineBytes 0: no deadline.
    int64_t DeadlineBytes = 0;
    int32_t DeadlineBaseMs = 120000;
    int32_t DeadlineMinRate = 16384;
    std::string UserAgent;
    // PEM file of the certificate authorities to trust instead of the system
    // store; empty = the system store.
    std::string CaFile;
};

// Receives body bytes; may throw (the failure is carried out of Get).
using THttpSink = std::function<void(const char* data, size_t size)>;
// Told the announced content length (0 = unknown) and the body bytes received
// so far, after each piece of the final response's body; returns false to
// abort the transfer.
using THttpProgress = std::function<bool(int64_t contentLength, int64_t received)>;
// Polled about once a second and whenever data moves, from the start of the
// request to its end; true aborts, so an abort also ends a stall or a wait.
using THttpAbortCheck = std::function<bool()>;

// Failures of the client itself: name resolution, connection, TLS, time-out,
// redirect rules, transfer. Kind "HttpClient"; the message is German, curl's
// own text is in Detail().
class THttpError : public TKindedError {
public:
    THttpError(const std::string& message, std::string detail)
        : TKindedError(kKindHttpClient, message, std::move(detail)) {}
};

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    THttpSettings& Settings() noexcept { return FSettings; }

    // An HTTP proxy at host (as written, IPv6 in brackets) and port, without
    // credentials; https goes through it as a tunnel. Proxy environment
    // variables (including no_proxy) are ignored.
    void SetProxy(const std::string& host, int32_t port);
    // A direct connection that ignores every proxy environment variable.
    void SetDirect();
    bool UsesProxy() const noexcept { return FUseProxy; }

    void SetProgress(THttpProgress progress) { FProgress = std::move(progress); }
    void SetAbortCheck(THttpAbortCheck check) { FAbortCheck = std::move(check); }

    // GETs url and returns the status code of the final response, whose body
    // went to sink whatever the status. A proxy that refuses a tunnel with 407
    // is returned as status 407. Throws THttpError for client failures, or
    // whatever sink threw.
    int32_t Get(const std::string& url, const THttpSink& sink);

private:
    struct TTransfer;
    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
    static int XferCallback(void* user, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);

    void* FCurl = nullptr;
    THttpSettings FSettings;
    bool FUseProxy = false;
    std::string FProxyHost;
    int32_t FProxyPort = 0;
    THttpProgress FProgress;
    THttpAbortCheck FAbortCheck;
};

} // namespace pm
