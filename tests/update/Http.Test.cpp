/*
 * Checks THttpClient against local test servers: status and body, certificates, redirects,
 * time-outs, aborts, failing sinks and the proxy environment. Each test gives a server a small
 * handler and sends requests mostly through Fetch, which turns a thrown THttpError into text that
 * can be compared. Trusting adds the test CA, which a client needs before it can talk to the TLS
 * servers. The client itself accepts plain http, so tests that don't concern encryption use a
 * plain server.
 */
#include <gtest/gtest.h>

#include "support/TestServer.h"
#include "update/Tolvane.Http.h"

#include <chrono>
#include <cstdlib>

using namespace pm;
using namespace pmtest;

namespace {

struct TResult {
    int32_t Status = 0;
    std::string Body;
    std::string Error; // empty when Get returned
};

// The status stays 0 when Get throws, while Body keeps whatever reached the sink before that.
// Exceptions other than THttpError pass through.
TResult Fetch(THttpClient& client, const std::string& url) {
    TResult r;
    try {
        r.Status = client.Get(url, [&](const char* d, size_t n) { r.Body.append(d, n); });
    } catch (const THttpError& e) {
        r.Error = e.what();
    }
    return r;
}

// Changes the given client and returns the same object, not a copy.
THttpClient& Trusting(THttpClient& client) {
    client.Settings().CaFile = TestCaFile();
    client.Settings().UserAgent = "TolvaneUpdate/photoMinify";
    return client;
}

// /hop/<n> redirects to /hop/<n-1> (absolute or relative, alternating); /hop/0 answers "end".
void Hops(const THttpRequest& req, TConnection& c, const std::string& self) {
    // Skips the five characters of "/hop/", so "/hop/3" gives 3.
    const int n = std::atoi(req.Target.c_str() + 5);
    if (n == 0) {
        c.Respond(200, "end");
        return;
    }
    const std::string next = "/hop/" + std::to_string(n - 1);
    // Odd steps answer 302 with an absolute address, even ones 301 with a path only: /hop/3 leads
    // to self + "/hop/2", and /hop/2 to "/hop/1". A chain of two or more hops thus covers both
    // codes and both forms.
    c.Respond(n % 2 ? 302 : 301, "moved", true, "Location: " + (n % 2 ? self + next : next) + "\r\n");
}

} // namespace

// A 404 is an ordinary result with status and body, not an exception; judging it is left to the
// caller. One client serves all three requests, so nothing of an earlier answer may show up in a
// later one.
TEST(UpdateHttp, StatusBodyAndRequestShape) {
    TTestServer server(TTestServer::Tls, [](const THttpRequest& req, TConnection& c) {
        if (req.Target == "/ok") c.Respond(200, "payload");
        else if (req.Target == "/empty") c.Respond(200, "");
        else c.Respond(404, "not here");
    });
    THttpClient client;
    Trusting(client);
    struct Case {
        const char* path;
        int32_t status;
        const char* body;
    } cases[] = {{"/ok", 200, "payload"}, {"/empty", 200, ""}, {"/missing", 404, "not here"}};
    for (const Case& c : cases) {
        const TResult r = Fetch(client, server.Url(c.path));
        EXPECT_EQ(r.Error, "") << c.path;
        EXPECT_EQ(r.Status, c.status) << c.path;
        EXPECT_EQ(r.Body, c.body) << c.path;
    }
    const THttpRequest first = server.Seen().at(0);
    EXPECT_EQ(first.Method, "GET");
    EXPECT_EQ(first.Header("User-Agent"), "TolvaneUpdate/photoMinify");
    EXPECT_EQ(first.Header("Authorization"), "");
    EXPECT_EQ(first.Header("Cookie"), "");
}

TEST(UpdateHttp, CertificateIsVerified) {
    TTestServer server(TTestServer::Tls, [](const THttpRequest&, TConnection& c) { c.Respond(200, "x"); });
    THttpClient client; // system store only: the test CA is not trusted
    const TResult untrusted = Fetch(client, server.Url("/"));
    EXPECT_EQ(untrusted.Error, "Das Zertifikat des Servers konnte nicht als vertrauenswürdig bestätigt werden.");
    // The handshake fails before the request is sent, so the handler must not have seen one.
    EXPECT_EQ(server.Requests(), 0);

    // The same client is used again: a changed CaFile must take effect on the next request, and
    // the earlier failure must not stick.
    Trusting(client);
    EXPECT_EQ(Fetch(client, server.Url("/")).Status, 200);

    // A listening server whose certificate the trusted CA issued for another
    // name: only the host-name check can refuse it.
    TTestServer otherName(TTestServer::TlsOtherName, [](const THttpRequest&, TConnection& c) { c.Respond(200, "x"); });
    const TResult wrongHost = Fetch(client, otherName.Url("/"));
    EXPECT_EQ(wrongHost.Error, "Das Zertifikat des Servers konnte nicht als vertrauenswürdig bestätigt werden.");
    EXPECT_EQ(otherName.Connections(), 1) << "the server must have been reached";
    EXPECT_EQ(otherName.Requests(), 0);
}

// The limit is five redirects. The TLS server also answers /to/<url> with a redirect to that very
// address, which lets a test send the client to any target.
TEST(UpdateHttp, RedirectLimitAndSchemes) {
    // The handler needs the server's own address, which exists only once the server is built. The
    // pointer is set right after that and before the first request.
    TTestServer* self = nullptr;
    TTestServer server(TTestServer::Tls, [&](const THttpRequest& req, TConnection& c) {
        if (req.Target.rfind("/hop/", 0) == 0) Hops(req, c, self->Url(""));
        else c.Respond(302, "", true, "Location: " + req.Target.substr(4) + "\r\n"); // /to/<url>
    });
    self = &server;
    TTestServer plain(TTestServer::Plain, [&](const THttpRequest& req, TConnection& c) {
        if (req.Target == "/up") c.Respond(302, "", true, "Location: " + server.Url("/hop/0") + "\r\n");
        else c.Respond(200, "plain");
    });
    THttpClient client;
    Trusting(client);

    const TResult five = Fetch(client, server.Url("/hop/5"));
    EXPECT_EQ(five.Error, "");
    EXPECT_EQ(five.Status, 200);
    EXPECT_EQ(five.Body, "end") << "bodies of the hops must not reach the sink";

    const int before = server.Requests();
    EXPECT_EQ(Fetch(client, server.Url("/hop/6")).Error, "Der Server hat zu oft weitergeleitet.");
    // The requests for /hop/6 down to /hop/1 make six, each answered with a redirect; /hop/0 must
    // not be asked for. The count runs over the whole test, hence the difference.
    EXPECT_EQ(server.Requests() - before, 6) << "the sixth redirect must not be followed";

    const TResult down = Fetch(client, server.Url("/to/" + plain.Url("/")));
    EXPECT_EQ(down.Error, "Der Server hat von einer verschlüsselten auf eine unverschlüsselte Adresse "
                          "weitergeleitet; dem wird nicht gefolgt.");
    // Has to come before the /up request below, which does reach the plain server and would raise
    // the count.
    EXPECT_EQ(plain.Requests(), 0);

    // Upgrading to https is fine; a chain that went to https can't come back down.
    EXPECT_EQ(Fetch(client, plain.Url("/up")).Body, "end");
    EXPECT_NE(Fetch(client, server.Url("/to/ftp://127.0.0.1/x")).Error, "");
    EXPECT_NE(Fetch(client, "file:///etc/passwd").Error, "");
}

// The time-out of 1 s limits the silence, not the whole transfer. It must apply both before the
// header and in the middle of a body, yet leave a slow transfer with gaps of 300 ms alone.
TEST(UpdateHttp, StallFailsButSlowSteadyTransferPasses) {
    TTestServer server(TTestServer::Plain, [](const THttpRequest& req, TConnection& c) {
        if (req.Target == "/silent") {
            c.Sleep(5000);
        } else if (req.Target == "/stall") {
            c.Head(200, 1000);
            c.Send("first bytes");
            c.Sleep(5000);
        } else { // /steady: 10 bytes every 300 ms for 2.4 s
            c.Head(200, 80);
            for (int i = 0; i < 8 && c.Send("0123456789"); ++i) c.Sleep(300);
        }
    });
    THttpClient client;
    client.Settings().StallTimeoutMs = 1000;
    const auto timed = [&](const char* path) {
        const auto start = std::chrono::steady_clock::now();
        const TResult r = Fetch(client, server.Url(path));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return std::make_pair(r, ms.count());
    };
    for (const char* path : {"/silent", "/stall"}) {
        const auto [r, ms] = timed(path);
        EXPECT_EQ(r.Error, "Zeitüberschreitung: Die Gegenstelle hat zu lange nicht geantwortet.") << path;
        // The server is silent for 5 s, so an end before 4 s shows that the client gave up by
        // itself and did not just see the connection close.
        EXPECT_LT(ms, 4000) << path;
    }
    const auto [steady, ms] = timed("/steady");
    EXPECT_EQ(steady.Error, "");
    EXPECT_EQ(steady.Body.size(), 80u);
    // The eighth and last piece follows seven pauses of 300 ms, so the client can be done after
    // about 2.1 s; the bound lies just below that and at twice the time-out.
    EXPECT_GT(ms, 2000) << "the transfer lasted longer than the stall time-out";
}

TEST(UpdateHttp, ProgressAbortsTransfer) {
    TTestServer server(TTestServer::Plain, [](const THttpRequest&, TConnection& c) {
        c.Head(200, 1 << 20);
        const std::string chunk(16384, 'x');
        for (int i = 0; i < 64 && c.Send(chunk); ++i) c.Sleep(5);
    });
    THttpClient client;
    int64_t lastLength = -1, lastReceived = 0;
    // Returning false ends the transfer. With chunks of 16384 bytes the limit of 100000 is passed
    // in the seventh, at 114688 bytes at the latest if each is reported; the checks allow a range
    // because data may be reported in other portions.
    client.SetProgress([&](int64_t length, int64_t received) {
        lastLength = length;
        lastReceived = received;
        return received < 100000;
    });
    const TResult r = Fetch(client, server.Url("/"));
    EXPECT_EQ(r.Error, "Die Übertragung wurde abgebrochen.");
    EXPECT_EQ(lastLength, 1 << 20);
    EXPECT_GE(lastReceived, 100000);
    EXPECT_LT(lastReceived, 1 << 20);
}

TEST(UpdateHttp, SinkFailureComesOutUnchanged) {
    TTestServer server(TTestServer::Plain, [](const THttpRequest&, TConnection& c) { c.Respond(200, "data"); });
    THttpClient client;
    // Calls Get directly, because Fetch brings its own sink. The exception must reach the caller
    // with its type, not turned into a transfer error.
    EXPECT_THROW(client.Get(server.Url("/"), [](const char*, size_t) { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
    EXPECT_EQ(Fetch(client, server.Url("/")).Body, "data") << "the client stays usable";
}

TEST(UpdateHttp, DirectConnectionIgnoresProxyEnvironment) {
    TTestServer server(TTestServer::Plain, [](const THttpRequest&, TConnection& c) { c.Respond(200, "direct"); });
    const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
    // Set before the client is created, so the variables are there whether it reads them on
    // construction or on the request. A client that obeyed them would go to the unused port and
    // fail.
    for (const char* var : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) setenv(var, dead.c_str(), 1);
    THttpClient client;
    client.SetDirect();
    const TResult r = Fetch(client, server.Url("/"));
    // Removed before the checks so that later tests don't run with the dead proxy.
    for (const char* var : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(var);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Body, "direct");
}
