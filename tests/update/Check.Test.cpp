#include <gtest/gtest.h>

#include "support/TestServer.h"
#include "update/Tolvane.Sha256.h"
#include "update/Tolvane.Update.h"

#include <map>
#include "support/Missing.h"

using namespace pm;
using namespace pmtest;

namespace {

const std::string kAvailable =
    "[UPDATE]\nBuild=9001\nVersion=9.0.0.1\nUrl=https://dl.example/photominify_9.0.0.1_amd64.deb\nSHA256=00\n";

// Serves each path's text with status 200; unknown paths get 404.
class TInfoServer {
public:
    explicit TInfoServer(std::map<std::string, std::string> pages, TTestServer::TMode mode = TTestServer::Tls)
        : FPages(std::move(pages)), FServer(mode, [this](const THttpRequest& req, TConnection& c) {
              const auto it = FPages.find(req.Target);
              if (it == FPages.end()) c.Respond(404, "<html>not found</html>");
              else c.Respond(200, it->second);
          }) {}
    TTestServer& Server() { return FServer; }

private:
    std::map<std::string, std::string> FPages;
    TTestServer FServer;
};

TUpdateConfig Config(const std::string& url, const std::filesystem::path& proxyIni) {
    TUpdateConfig c;
    c.AppId = "photoMinify";
    c.InformationUrl = url;
    c.CurrentVersion = "9.0.0.0";
    c.CurrentBuild = 9000;
    c.ProductName = "Tolvane photoMinify";
    c.CaFile = TestCaFile();
    c.ProxyIniFile = proxyIni;
    return c;
}

struct TCheck {
    TUpdateCheckResult Result;
    std::string Error;
    TUpdateInfo Info;
};

TCheck Check(const TUpdateConfig& config) {
    TTolvaneUpdater updater(config);
    TCheck c;
    c.Info.Build = -1; // must be cleared
    c.Error = "stale";
    c.Result = updater.CheckForUpdate(c.Info, c.Error);
    return c;
}

void WriteProxyIni(const std::filesystem::path& file, uint16_t port) {
    WriteFile(file, "[Proxy]\nEnabled=1\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n");
}

} // namespace

TEST(UpdateCheck, ResultsAndTexts) {
    TInfoServer info({
        {"/available", kAvailable},
        {"/same-version", "[UPDATE]\nBuild=99999\nVersion=9.0\nUrl=https://x/s.exe\n"},
        {"/bad-version", "[UPDATE]\nBuild=99999\nVersion=9.x\nUrl=https://x/s.exe\n"},
        {"/build-newer", "[NEWS]\nBuild=9001\nUrl=https://x/s.exe\n"},
        {"/build-same", "[UPDATE]\nBuild=9000\nUrl=https://x/s.exe\n"},
        {"/up-to-date-bare", "[UPDATE]\nBuild=9000\n"},
        {"/no-url", "[UPDATE]\nBuild=9001\nFileName=s.exe\n"},
        {"/url-slash", "[UPDATE]\nBuild=9001\nUrl=https://x/dl/\n"},
        {"/empty", ""},
        {"/no-section", "Build=9001\n"},
        {"/foreign", "[UPDATE]\nBuild=9001\nAppId=other\n"},
        {"/huge", "[UPDATE]\nBuild=9001\n;" + std::string(1 << 20, 'x') + "\n"},
    });
    TTempDir dir;
    struct Case {
        const char* path;
        TUpdateCheckResult result;
        std::string error;
    } cases[] = {
        {"/available", ucrUpdateAvailable, ""},
        {"/same-version", ucrUpToDate, ""},
        {"/bad-version", ucrUpToDate, ""},
        {"/build-newer", ucrUpdateAvailable, ""},
        {"/build-same", ucrUpToDate, ""},
        {"/up-to-date-bare", ucrUpToDate, ""},
        {"/no-url", ucrInvalidInfo, "Download-URL fehlt in der Updateinformation."},
        {"/url-slash", ucrInvalidInfo, "FileName fehlt in der Updateinformation."},
        {"/empty", ucrInvalidInfo, "Der Updateserver hat keine Updateinformationen geliefert."},
        {"/no-section", ucrInvalidInfo, "Die Updateinformation enthält weder [UPDATE] noch [NEWS]."},
        {"/foreign", ucrInvalidInfo, "Die Updateinformation gehört zu \"other\", erwartet wurde \"photoMinify\"."},
        {"/missing", ucrNetworkError, "HTTP-Abruf: Der Server hat HTTP-Status 404 zurückgegeben."},
        {"/huge", ucrNetworkError, "HTTP-Abruf: Die Updateinformation ist größer als 1 MiB."},
    };
    for (const Case& c : cases) {
        const TCheck r = Check(Config(info.Server().Url(c.path), dir.Path() / "none" / "Proxy.ini"));
        EXPECT_EQ(r.Result, c.result) << c.path;
        EXPECT_EQ(r.Error, c.error) << c.path;
    }
    const TCheck available = Check(Config(info.Server().Url("/available"), dir.Path() / "Proxy.ini"));
    EXPECT_EQ(available.Info.FileName, "photominify_9.0.0.1_amd64.deb");
    EXPECT_EQ(available.Info.ProductName, "Tolvane photoMinify");
    std::string capitals = info.Server().Url("/available");
    capitals.replace(0, 5, "HTTPS");
    EXPECT_EQ(Check(Config(capitals, dir.Path() / "Proxy.ini")).Result, ucrUpdateAvailable)
        << "the scheme is compared without regard to case";
    EXPECT_EQ(info.Server().Seen().back().Header("User-Agent"), "TolvaneUpdate/photoMinify");
    const TCheck same = Check(Config(info.Server().Url("/build-same"), dir.Path() / "Proxy.ini"));
    EXPECT_EQ(same.Info.Build, 9000) << "an up-to-date answer keeps the information";
}

TEST(UpdateCheck, ConfigurationAndTransportFailures) {
    TTempDir dir;
    const auto ini = dir.Path() / "Proxy.ini";
    TUpdateConfig config = Config("https://127.0.0.1:" + std::to_string(FreePort()) + "/info", ini);

    TUpdateConfig noId = config;
    noId.AppId = "  ";
    EXPECT_EQ(Check(noId).Error, "AppId ist nicht gesetzt.");
    TUpdateConfig noUrl = config;
    noUrl.InformationUrl = " ";
    EXPECT_EQ(Check(noUrl).Result, ucrInvalidInfo);
    EXPECT_EQ(Check(noUrl).Error, "InformationUrl ist nicht gesetzt.");

    const TCheck refused = Check(config);
    EXPECT_EQ(refused.Result, ucrNetworkError);
    EXPECT_EQ(refused.Error, "HTTP-Abruf: Die Verbindung konnte nicht hergestellt werden. Bitte die Internetverbindung und die Proxy-Einstellung prüfen.");
    EXPECT_EQ(refused.Info, TUpdateInfo{});

    // The information names the installer's digest, so a plain answer could
    // swap both: no request goes out over http, not even to a live server.
    TInfoServer plain({{"/info", kAvailable}}, TTestServer::Plain);
    const TCheck http = Check(Config(plain.Server().Url("/info"), ini));
    EXPECT_EQ(http.Result, ucrNetworkError);
    EXPECT_EQ(http.Error, "HTTP-Abruf: Die Adresse muss mit https:// beginnen.");
    EXPECT_EQ(plain.Server().Requests(), 0);

    WriteFile(ini, "[Proxy]\nEnabled=yes\n");
    const TCheck badFile = Check(config);
    EXPECT_EQ(badFile.Result, ucrNetworkError);
    EXPECT_EQ(badFile.Error, "HTTP-Abruf: In \"" + ini.string() +
                                 "\" muss [Proxy] Enabled auf 0 oder 1 gesetzt sein.");
}

class UpdateCheckThroughProxy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TTinyProxy::Available()) PM_MISSING("tinyproxy");
    }
};

TEST_F(UpdateCheckThroughProxy, FileProxyCarriesTheRequest) {
    TInfoServer info({{"/info", kAvailable}});
    TTinyProxy proxy(false);
    TTempDir dir;
    const auto ini = dir.Path() / "Proxy.ini";
    WriteProxyIni(ini, proxy.Port());

    const TCheck tls = Check(Config(info.Server().Url("/info"), ini));
    EXPECT_EQ(tls.Error, "");
    EXPECT_EQ(tls.Result, ucrUpdateAvailable);
    EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.1:" + std::to_string(info.Server().Port())), std::string::npos)
        << proxy.Log();
}

TEST_F(UpdateCheckThroughProxy, AuthenticationAndDeadProxy) {
    TInfoServer info({{"/info", kAvailable}});
    TTinyProxy proxy(true);
    TTempDir dir;
    const auto ini = dir.Path() / "Proxy.ini";
    WriteProxyIni(ini, proxy.Port());
    const TCheck r = Check(Config(info.Server().Url("/info"), ini));
    EXPECT_EQ(r.Result, ucrNetworkError);
    EXPECT_EQ(r.Error, "HTTP-Abruf: Der Proxy verlangt eine Anmeldung (HTTP 407).");
    EXPECT_EQ(info.Server().Requests(), 0);

    WriteProxyIni(ini, FreePort());
    const TCheck dead = Check(Config(info.Server().Url("/info"), ini));
    EXPECT_EQ(dead.Result, ucrNetworkError);
    EXPECT_EQ(dead.Error, "HTTP-Abruf: Der Abruf über den in Proxy.ini eingetragenen Proxy ist "
                          "fehlgeschlagen. Die Verbindung konnte nicht hergestellt werden.");
}

TEST_F(UpdateCheckThroughProxy, FileIsReadAgainForTheDownload) {
    const std::string body = "!<arch>\ndebian-binary   installer bytes";
    TTestServer server(TTestServer::Tls, [&](const THttpRequest& req, TConnection& c) {
        c.Respond(200, req.Target == "/info" ? kAvailable : body);
    });
    TTinyProxy proxy(false);
    TTempDir dir;
    const auto ini = dir.Path() / "Proxy.ini";
    WriteFile(ini, "[Proxy]\nEnabled=0\n");
    TTolvaneUpdater updater(Config(server.Url("/info"), ini));
    TUpdateInfo info;
    std::string error;
    ASSERT_EQ(updater.CheckForUpdate(info, error), ucrUpdateAvailable) << error;
    // The request line, not tinyproxy's "CONNECT" log level of a mere connection.
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(proxy.Log().find(tunnel), std::string::npos) << "Enabled=0 goes direct\n" << proxy.Log();

    WriteProxyIni(ini, proxy.Port());
    info.DownloadUrl = server.Url("/photominify_9.0.0.1_amd64.deb");
    info.SHA256 = Sha256Hex(body);
    std::string file;
    EXPECT_EQ(updater.DownloadUpdate(info, dir.Path().string(), file, error), udrSuccess) << error;
    EXPECT_NE(proxy.Log().find(tunnel), std::string::npos) << "the edited file takes effect at once";
}
