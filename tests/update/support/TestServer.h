#pragma once
// Small HTTP/1.1 servers on loopback for the update tests: plain or TLS with a
// certificate made at run time, one thread per connection, every response
// ends its connection. Also a tinyproxy instance started from the test.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pmtest {

struct THttpRequest {
    std::string Method, Target;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Header(std::string_view name) const; // first value, case-insensitive; "" when missing
};

class TConnection {
public:
    virtual ~TConnection() = default;
    // False once the client has gone or the server is stopping.
    virtual bool Send(std::string_view bytes) = 0;
    // Waits ms milliseconds; false when the server stops meanwhile.
    bool Sleep(int ms);
    // A complete response; withLength false leaves out Content-Length (the
    // body then ends with the connection).
    bool Respond(int status, std::string_view body, bool withLength = true, const std::string& headers = {});
    // Only the status line and headers; the handler sends the body itself.
    bool Head(int status, int64_t contentLength /* -1: none */, const std::string& headers = {});

    const std::atomic<bool>* Stopping = nullptr;
};

using THandler = std::function<void(const THttpRequest&, TConnection&)>;

class TTestServer {
public:
    // TlsOtherName presents a certificate of the trusted test CA that names
    // another host, not 127.0.0.1.
    enum TMode { Plain, Tls, TlsOtherName };
    TTestServer(TMode mode, THandler handler);
    ~TTestServer();
    uint16_t Port() const { return FPort; }
    std::string Url(const std::string& path) const; // "http[s]://127.0.0.1:<port>" + path
    int Requests() const { return FRequests.load(); }
    int Connections() const { return FConnections.load(); } // accepted, before any TLS
    std::vector<THttpRequest> Seen() const;

private:
    void AcceptLoop();
    void Serve(int fd);

    TMode FMode;
    THandler FHandler;
    int FListen = -1;
    uint16_t FPort = 0;
    void* FTls = nullptr; // SSL_CTX
    std::atomic<bool> FStop{false};
    std::atomic<int> FRequests{0};
    std::atomic<int> FConnections{0};
    std::thread FAcceptThread;
    mutable std::mutex FLock;
    std::vector<std::thread> FWorkers;
    std::vector<THttpRequest> FSeen;
};

// PEM file of the certificate authority that signed the TLS servers' certificate.
const std::string& TestCaFile();

// A port on 127.0.0.1 that nothing listens on (at the moment of the call).
uint16_t FreePort();

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

void WriteFile(const std::filesystem::path& file, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& file);

// tinyproxy on a free loopback port with a generated configuration.
class TTinyProxy {
public:
    static bool Available(); // the binary is installed
    explicit TTinyProxy(bool requireAuth);
    ~TTinyProxy();
    uint16_t Port() const { return FPort; }
    std::string Log() const;

private:
    TTempDir FDir;
    uint16_t FPort = 0;
    int FPid = -1;
};

} // namespace pmtest
