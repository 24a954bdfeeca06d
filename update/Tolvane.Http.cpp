#include "update/Tolvane.Http.h"
#include "base/Translate.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>

namespace pm {
namespace {

CURL* Handle(void* p) { return static_cast<CURL*>(p); }

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsRedirectStatus(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Lower-case scheme of an absolute URL, empty when it can't be parsed.
std::string SchemeOf(const std::string& url) {
    std::string scheme;
    if (CURLU* u = curl_url()) {
        char* part = nullptr;
        if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
            scheme = part;
            for (char& c : scheme)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        curl_free(part);
        curl_url_cleanup(u);
    }
    return scheme;
}

const char* MessageFor(CURLcode rc) {
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return Tr("Die Adresse ist ungültig oder verwendet ein nicht unterstütztes Protokoll.");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Tr("Der Name des Proxys konnte nicht aufgelöst werden.");
    case CURLE_COULDNT_RESOLVE_HOST:
        return Tr("Der Name des Servers konnte nicht aufgelöst werden.");
    case CURLE_COULDNT_CONNECT:
        return Tr("Die Verbindung konnte nicht hergestellt werden.");
    case CURLE_OPERATION_TIMEDOUT:
        return Tr("Zeitüberschreitung: Die Gegenstelle hat zu lange nicht geantwortet.");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
        return Tr("Das Zertifikat des Servers konnte nicht als vertrauenswürdig bestätigt werden.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return Tr("Die verschlüsselte Verbindung (TLS) konnte nicht aufgebaut werden.");
    case CURLE_PROXY:
        return Tr("Der Proxy hat die Verbindung abgelehnt.");
    case CURLE_GOT_NOTHING:
        return Tr("Der Server hat keine Antwort gesendet.");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return Tr("Die Verbindung wurde während der Übertragung unterbrochen.");
    case CURLE_TOO_MANY_REDIRECTS:
        return Tr("Der Server hat zu oft weitergeleitet.");
    default:
        return Tr("Die HTTP-Übertragung ist fehlgeschlagen.");
    }
}

template <typename T>
void SetOpt(CURL* c, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(c, option, value);
    if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (rc != CURLE_OK)
        throw THttpError(Tr("Die HTTP-Übertragung ist fehlgeschlagen."),
                         "curl_easy_setopt " + std::to_string(int(option)) + ": " + curl_easy_strerror(rc));
}

} // namespace

// State of one Get, shared with the callbacks. Nothing may be thrown through
// curl, so the callbacks catch everything and park it in Failure.
struct THttpClient::TTransfer {
    CURL* Curl = nullptr;
    const THttpSink* Sink = nullptr;
    const THttpProgress* Progress = nullptr;
    const THttpAbortCheck* AbortCheck = nullptr;
    std::exception_ptr Failure;
    bool Aborted = false;
    // Stall watch: curl's own low-speed check averages over several seconds,
    // so it would let a stall run well past the limit; this one is exact to
    // the callback's rhythm (about once a second).
    int64_t StallMs = 0;
    std::chrono::steady_clock::time_point LastActivity = std::chrono::steady_clock::now();
    int64_t LastDown = 0, LastUp = 0;
    bool Stalled = false;
    const std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    int64_t DeadlineBytes = 0, DeadlineBaseMs = 0, DeadlineMinRate = 1;

    bool PastDeadline() {
        if (DeadlineBytes <= 0) return false;
        const int64_t bytes = std::max(DeadlineBytes, ContentLength);
        const int64_t allowedMs = DeadlineBaseMs + bytes / DeadlineMinRate * 1000 + bytes % DeadlineMinRate * 1000 / DeadlineMinRate;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
        Stalled = spent.count() >= allowedMs;
        return Stalled;
    }

    void Moved() { LastActivity = std::chrono::steady_clock::now(); }
    bool StalledNow(int64_t down, int64_t up) {
        if (down != LastDown || up != LastUp) {
            LastDown = down;
            LastUp = up;
            Moved();
            return false;
        }
        const auto idle = std::chrono::steady_clock::now() - LastActivity;
        Stalled = idle >= std::chrono::milliseconds(StallMs);
        return Stalled;
    }
    // Of the response whose headers are arriving now (curl passes every hop's
    // and a proxy's CONNECT reply through the header callback).
    long Status = 0;
    bool HasLocation = false;
    int64_t ContentLength = 0;
    int64_t Received = 0;

    bool BodyIsRedirect() const { return IsRedirectStatus(Status) && HasLocation; }

    // The callbacks' verdict: false stops the transfer.
    template <typename F>
    bool Ask(const F& callback) {
        try {
            if (callback()) return true;
            Aborted = true;
        } catch (...) {
            Failure = std::current_exception();
        }
        return false;
    }
};

THttpClient::THttpClient() {
    GlobalInit();
    FCurl = curl_easy_init();
    if (!FCurl) throw std::bad_alloc();
}

THttpClient::~THttpClient() { curl_easy_cleanup(Handle(FCurl)); }

void THttpClient::SetProxy(const std::string& host, int32_t port) {
    FUseProxy = true;
    FProxyHost = host;
    FProxyPort = port;
}

void THttpClient::SetDirect() {
    FUseProxy = false;
    FProxyHost.clear();
    FProxyPort = 0;
}

size_t THttpClient::HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    t->Moved();
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        const size_t sp = line.find(' ');
        long code = 0;
        for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9' && code < 1000; ++i)
            code = code * 10 + (line[i] - '0');
        t->Status = code;
        t->HasLocation = false;
        t->ContentLength = 0;
        t->Received = 0;
    } else if (line.size() > 9) {
        std::string name(line.substr(0, 9));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (name == "location:") t->HasLocation = true;
    }
    return size * count;
}

size_t THttpClient::WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    t->Moved();
    if (t->BodyIsRedirect()) return n; // the hop's body is of no interest
    try {
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            t->ContentLength = length;
        (*t->Sink)(data, n);
        t->Received += int64_t(n);
    } catch (...) {
        t->Failure = std::current_exception();
        return 0;
    }
    if (*t->Progress && !t->Ask([t] { return (*t->Progress)(t->ContentLength, t->Received); })) return 0;
    return n;
}

int THttpClient::XferCallback(void* user, int64_t, int64_t dlnow, int64_t, int64_t ulnow) {
    auto* t = static_cast<TTransfer*>(user);
    if (t->StalledNow(dlnow, ulnow) || t->PastDeadline()) return 1;
    if (*t->AbortCheck && !t->Ask([t] { return !(*t->AbortCheck)(); })) return 1;
    return 0;
}

int32_t THttpClient::Get(const std::string& url, const THttpSink& sink) {
    CURL* c = Handle(FCurl);
    std::string current = url;
    char errorBuffer[CURL_ERROR_SIZE];
    for (int32_t hops = 0;; ++hops) {
        TTransfer t;
        t.Curl = c;
        t.Sink = &sink;
        t.Progress = &FProgress;
        t.AbortCheck = &FAbortCheck;
        t.StallMs = FSettings.StallTimeoutMs;
        t.DeadlineBytes = FSettings.DeadlineBytes;
        t.DeadlineBaseMs = FSettings.DeadlineBaseMs;
        t.DeadlineMinRate = std::max<int64_t>(FSettings.DeadlineMinRate, 1);
        errorBuffer[0] = 0;

        curl_easy_reset(c);
        // Leave no pointer to this frame in the handle once the hop is over.
        struct TResetAfter {
            CURL* c;
            ~TResetAfter() { curl_easy_reset(c); }
        } resetAfter{c};
        SetOpt(c, CURLOPT_URL, current.c_str());
        SetOpt(c, CURLOPT_HTTPGET, 1L);
        SetOpt(c, CURLOPT_NOSIGNAL, 1L);
        SetOpt(c, CURLOPT_FOLLOWLOCATION, 0L);
        SetOpt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        SetOpt(c, CURLOPT_USERAGENT, FSettings.UserAgent.c_str());
        SetOpt(c, CURLOPT_CONNECTTIMEOUT_MS, long(FSettings.ConnectTimeoutMs));
        SetOpt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        SetOpt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!FSettings.CaFile.empty()) SetOpt(c, CURLOPT_CAINFO, FSettings.CaFile.c_str());
        if (FUseProxy) {
            const std::string proxy = "http://" + FProxyHost + ":" + std::to_string(FProxyPort);
            SetOpt(c, CURLOPT_PROXY, proxy.c_str());
            SetOpt(c, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
            SetOpt(c, CURLOPT_NOPROXY, ""); // no_proxy from the environment must not bypass it
        } else {
            SetOpt(c, CURLOPT_PROXY, ""); // "" = no proxy, also none from the environment
            SetOpt(c, CURLOPT_NOPROXY, "*");
        }
        SetOpt(c, CURLOPT_ERRORBUFFER, errorBuffer);
        SetOpt(c, CURLOPT_HEADERFUNCTION, &THttpClient::HeaderCallback);
        SetOpt(c, CURLOPT_HEADERDATA, static_cast<void*>(&t));
        SetOpt(c, CURLOPT_WRITEFUNCTION, &THttpClient::WriteCallback);
        SetOpt(c, CURLOPT_WRITEDATA, static_cast<void*>(&t));
        SetOpt(c, CURLOPT_XFERINFOFUNCTION, &THttpClient::XferCallback);
        SetOpt(c, CURLOPT_XFERINFODATA, static_cast<void*>(&t));
        SetOpt(c, CURLOPT_NOPROGRESS, 0L);

        const CURLcode rc = curl_easy_perform(c);
        if (t.Failure) std::rethrow_exception(t.Failure);
        const std::string detail = "curl " + std::to_string(int(rc)) + ": " +
                                   (errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        if (t.Stalled) throw THttpError(MessageFor(CURLE_OPERATION_TIMEDOUT), "stalled or past the deadline; " + detail);
        if (t.Aborted) throw THttpError(Tr("Die Übertragung wurde abgebrochen."), detail);
        if (rc != CURLE_OK) {
            long connectCode = 0;
            curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
            if (connectCode == 407) return 407;
            if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
            throw THttpError(MessageFor(rc), detail);
        }
        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (!IsRedirectStatus(code) || !location || !*location) return int32_t(code);

        const std::string next = location;
        if (hops >= FSettings.MaxRedirects)
            throw THttpError(Tr("Der Server hat zu oft weitergeleitet."), "redirect " + std::to_string(hops + 1) +
                                                                      " to " + next);
        const std::string from = SchemeOf(current), to = SchemeOf(next);
        if (to != "http" && to != "https")
            throw THttpError(Tr("Der Server hat auf eine Adresse mit nicht unterstütztem Protokoll weitergeleitet."),
                             "redirect to " + next);
        if (from == "https" && to == "http")
            throw THttpError(Tr("Der Server hat von einer verschlüsselten auf eine unverschlüsselte Adresse "
                             "weitergeleitet; dem wird nicht gefolgt."),
                             "redirect to " + next);
        current = next;
    }
}

} // namespace pm
