/*
 * Runs loopback HTTP and HTTPS servers inside the test process, and tinyproxy as a child process
 * beside it. A server listens before its accept thread starts, so clients can connect as soon as
 * the constructor returns. The accept thread gives each accepted socket to a worker, which reads
 * one request header, records it, calls the test's handler and closes the connection. The stop
 * flag reaches both the accept loop and the handlers' connections, and the destructor sets it
 * before joining the threads. One mutex guards the worker list and the recorded requests, because
 * tests may read the latter while workers still add to them.
 */
#include "TestServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pmtest {
namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    default: return "Status";
    }
}

// Throws instead of returning, so a failure inside TTlsMaterial's constructor leaves the static
// object unbuilt and the next use tries again.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS set-up failed: ") + what);
}

// With a null issuer the result is a CA certificate that names itself as issuer; otherwise it is a
// server certificate signed with issuerKey. The caller owns the returned object and must free it.
X509* MakeCertificate(EVP_PKEY* key, EVP_PKEY* issuerKey, X509* issuer, const char* cn, long serial,
                      const char* altNames = "IP:127.0.0.1,DNS:localhost") {
    X509* x = X509_new();
    Check(x, "X509_new");
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Starts an hour in the past and ends 2 * 86400 = 172800 seconds from now, so the certificate
    // is already valid at the first handshake.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The name is copied, so the CN must have been added before this call; otherwise a CA would
    // get an empty issuer.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    const auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        Check(ext, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    };
    if (issuer) {
        add(NID_basic_constraints, "critical,CA:FALSE");
        add(NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add(NID_ext_key_usage, "serverAuth");
        add(NID_subject_alt_name, altNames);
        add(NID_subject_key_identifier, "hash");
        // Takes the identifier from the issuer's own subject key identifier, which the CA branch
        // adds; "always" makes this fail when the issuer has none.
        add(NID_authority_key_identifier, "keyid:always");
    } else {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
        add(NID_subject_key_identifier, "hash");
    }
    // Signing comes last because the signature covers everything set above. The call returns the
    // signature's length, hence the test for more than zero.
    Check(X509_sign(x, issuerKey, EVP_sha256()) > 0, "X509_sign");
    return x;
}

// One CA and two server certificates per test process: one for the loopback
// address, one that the same CA issued for another name.
struct TTlsMaterial {
    SSL_CTX* Ctx = nullptr;
    SSL_CTX* OtherNameCtx = nullptr;
    std::string CaFile;
    TTempDir Dir;

    TTlsMaterial() {
        EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        Check(caKey && key, "keygen");
        X509* ca = MakeCertificate(caKey, caKey, nullptr, "photoMinify test CA", 1);
        X509* cert = MakeCertificate(key, caKey, ca, "127.0.0.1", 2);
        CaFile = (Dir.Path() / "ca.pem").string();
        FILE* f = std::fopen(CaFile.c_str(), "w");
        Check(f && PEM_write_X509(f, ca) == 1, "write CA");
        std::fclose(f);
        Ctx = SSL_CTX_new(TLS_server_method());
        Check(Ctx && SSL_CTX_use_certificate(Ctx, cert) == 1 && SSL_CTX_use_PrivateKey(Ctx, key) == 1, "ctx");
        // Same key and same CA as the first certificate, so the chain verifies and only the host
        // name check can tell the two apart.
        X509* other = MakeCertificate(key, caKey, ca, "updates.example.invalid", 3, "DNS:updates.example.invalid");
        OtherNameCtx = SSL_CTX_new(TLS_server_method());
        Check(OtherNameCtx && SSL_CTX_use_certificate(OtherNameCtx, other) == 1 &&
                  SSL_CTX_use_PrivateKey(OtherNameCtx, key) == 1,
              "other ctx");
        // The contexts hold their own references to certificates and key, so these calls drop only
        // the local ones.
        X509_free(other);
        X509_free(cert);
        X509_free(ca);
        EVP_PKEY_free(key);
        EVP_PKEY_free(caKey);
    }
};

TTlsMaterial& TlsMaterial() {
    // Built on first use, in a thread-safe way, so a process that uses only plain servers
    // generates no keys.
    static TTlsMaterial material;
    return material;
}

class TSocketConnection : public TConnection {
public:
    TSocketConnection(int fd, SSL* ssl) : FFd(fd), FSsl(ssl) {}
    // Loops because a socket may take only part of the data: if 4 of 10 bytes go out, the next
    // round sends the other 6. The stop flag is read between rounds, so a blocked write ends
    // through the socket's timeout instead.
    bool Send(std::string_view bytes) override {
        while (!bytes.empty()) {
            if (Stopping && Stopping->load()) return false;
            const int n = FSsl ? SSL_write(FSsl, bytes.data(), int(bytes.size()))
                               : int(::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
            if (n <= 0) return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }

private:
    int FFd;
    SSL* FSsl;
};

} // namespace

std::string THttpRequest::Header(std::string_view name) const {
    const std::string key = Lower(std::string(name));
    for (const auto& [k, v] : Headers)
        if (Lower(k) == key) return v;
    return {};
}

// Sleeps in slices of at most 10 ms to notice a stop early; a wait of 25 ms therefore ends after
// about 30. With 0 it only reports whether the server is stopping.
bool TConnection::Sleep(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (Stopping && Stopping->load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    }
    return !(Stopping && Stopping->load());
}

// Each line in headers must bring its own CRLF, as in "Location: /a\r\n", because the blank line
// that ends the header follows directly. A contentLength of 0 is still sent; only negative values
// leave the field out.
bool TConnection::Head(int status, int64_t contentLength, const std::string& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    if (contentLength >= 0) head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    head += "Connection: close\r\n" + headers + "\r\n";
    return Send(head);
}

bool TConnection::Respond(int status, std::string_view body, bool withLength, const std::string& headers) {
    return Head(status, withLength ? int64_t(body.size()) : -1, headers) && Send(body);
}

TTestServer::TTestServer(TMode mode, THandler handler) : FMode(mode), FHandler(std::move(handler)) {
    std::signal(SIGPIPE, SIG_IGN); // SSL_write on a socket the client closed
    // The context belongs to the process-wide TLS material, so the server never frees it. In plain
    // mode FTls stays null, which is how Serve chooses between the two kinds of connection.
    if (mode == Tls) FTls = TlsMaterial().Ctx;
    if (mode == TlsOtherName) FTls = TlsMaterial().OtherNameCtx;
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address has port 0, which lets the kernel pick a free port; getsockname then
    // reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 64) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test server: can't listen");
    FPort = ntohs(addr.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TTestServer::~TTestServer() {
    // The accept thread is joined first, so no worker can be added after the list has been taken.
    // The listening socket is closed last because that thread polls it.
    FStop = true;
    FAcceptThread.join();
    // The threads are moved out under the lock but joined without it: a worker needs the same lock
    // to record its request, so joining while holding it could deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(FLock);
        workers.swap(FWorkers);
    }
    for (std::thread& t : workers) t.join();
    ::close(FListen);
}

std::string TTestServer::Url(const std::string& path) const {
    return std::string(FMode == Plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(FPort) + path;
}

std::vector<THttpRequest> TTestServer::Seen() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSeen;
}

void TTestServer::AcceptLoop() {
    while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        // Waits at most 20 ms at a time, which bounds how long the destructor waits for this loop
        // to see the stop flag.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A failed handshake or an incomplete header still counts here but not in FRequests, so
        // the two numbers can differ.
        ++FConnections;
        std::lock_guard<std::mutex> lock(FLock);
        FWorkers.emplace_back([this, fd] { Serve(fd); });
    }
}

void TTestServer::Serve(int fd) {
    // No single blocking read or write lasts longer than five seconds, so a silent client can't
    // hold up the destructor for good. Set before SSL_accept so that the handshake is covered too.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    if (FTls) {
        ssl = SSL_new(static_cast<SSL_CTX*>(FTls));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    std::string data;
    char buffer[4096];
    // Searches all the data, since the blank line may be split between two reads. The limit is
    // tested before reading, so data can reach 65535 + 4096 = 69631 bytes.
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
        const int n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : int(::recv(fd, buffer, sizeof buffer, 0));
        if (n <= 0) break;
        data.append(buffer, size_t(n));
    }
    if (data.find("\r\n\r\n") != std::string::npos) {
        THttpRequest request;
        std::istringstream in(data.substr(0, data.find("\r\n\r\n")));
        std::string line;
        std::getline(in, line);
        std::istringstream first(line);
        // "GET /a HTTP/1.1" gives the method GET and the target /a; the version is not looked at.
        first >> request.Method >> request.Target;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.Headers.emplace_back(line.substr(0, colon), value);
        }
        {
            // Recorded before the handler runs, so a test that has received its response also
            // finds the request in Seen().
            std::lock_guard<std::mutex> lock(FLock);
            FSeen.push_back(request);
        }
        ++FRequests;
        TSocketConnection connection(fd, ssl);
        connection.Stopping = &FStop;
        // Workers call the same handler object, possibly at the same time, so state that a handler
        // shares needs its own synchronisation.
        FHandler(request, connection);
    }
    if (ssl) {
        // Sends the TLS closing message, by which a client can tell a finished body from a cut
        // connection. SSL_free leaves the descriptor open, since SSL_set_fd doesn't hand over its
        // ownership.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

const std::string& TestCaFile() { return TlsMaterial().CaFile; }

uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A failed bind leaves port 0 in addr: no free port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TTempDir::TTempDir() {
    // mkdtemp replaces the six X characters in this buffer, so FPath can be set only after the
    // call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "pm-update-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
}

TTempDir::~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("can't write " + file.string());
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TTinyProxy::Available() { return ::access("/usr/bin/tinyproxy", X_OK) == 0; }

TTinyProxy::TTinyProxy(bool requireAuth) {
    FPort = FreePort();
    const std::filesystem::path conf = FDir.Path() / "tinyproxy.conf";
    std::string text = "Port " + std::to_string(FPort) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n"
                       "LogFile \"" + (FDir.Path() / "tinyproxy.log").string() + "\"\n";
    if (requireAuth) text += "BasicAuth tester secret\n";
    WriteFile(conf, text);
    // With -d tinyproxy stays in the foreground, so the spawned pid is the proxy itself and
    // SIGTERM reaches it.
    std::vector<std::string> args = {"tinyproxy", "-d", "-c", conf.string()};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/tinyproxy", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("can't start tinyproxy");
    FPid = pid;
    // Ready once it accepts connections.
    for (int i = 0; i < 200; ++i) {
        // Each attempt uses a new socket, because one whose connect failed can't be relied on for
        // another. 200 attempts with pauses of 25 ms give the proxy about five seconds.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(FPort);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
    // The child had to be stopped and reaped above, since the destructor doesn't run when the
    // constructor throws.
    throw std::runtime_error("tinyproxy did not start");
}

// Waits for the child to end, so it no longer uses its log and configuration when FDir removes the
// folder afterwards.
TTinyProxy::~TTinyProxy() {
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }
}

std::string TTinyProxy::Log() const { return ReadFile(FDir.Path() / "tinyproxy.log"); }

} // namespace pmtest
