/*
 * Downloads installers from a local TLS server whose paths behave differently (paced, silent,
 * oversized, wrong) and starts them through a launcher that only records. The fixture owns the
 * server, a temporary folder and the updater, whose progress callback stores each report and then
 * calls a hook that a test may set. Tests call Run and compare result, message, local path, folder
 * content and reports. The rule behind them is that a download leaves a complete, verified package
 * or nothing. Abort state and environment variables outlive the fixture, so the tests that change
 * them put them back themselves.
 */
#include <gtest/gtest.h>

#include "platform/Launcher.h"
#include "support/TestServer.h"
#include "update/Tolvane.Sha256.h"
#include "update/Tolvane.Update.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

using namespace pm;
using namespace pmtest;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for the desktop, so no installer really starts. errorText is written only on refusal;
// an empty error after a successful start therefore comes from StartInstaller itself.
class TFakeLauncher : public TLauncher {
public:
    bool Open(const fs::path& file, const std::vector<std::string>& arguments, std::string& errorText) override {
        ++Calls;
        File = file;
        Arguments = arguments;
        if (!Accept) errorText = "No such file or directory";
        return Accept;
    }
    int Calls = 0;
    bool Accept = true;
    fs::path File;
    std::vector<std::string> Arguments;
};

std::string Body(size_t size) {
    std::string s(size, '\0');
    // The product repeats every 256 bytes; the shifted index changes every 512, so position 0
    // holds 0 and position 512 holds 1. The whole pattern repeats after 128 KiB, which makes two
    // neighbouring 64 KiB pieces differ and a mix-up between them visible.
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 131) ^ (i >> 9));
    return s;
}

// Bodies that start like Debian packages; only such a file is installed.
const std::string kDebHead = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
// 4 MiB plus the 72 bytes of kDebHead. kDebHead has to be defined above, because globals of one
// file are initialised in the order they are written.
const std::string kBig = kDebHead + Body(4 << 20);
const std::string kSmall = kDebHead + "tiny setup";
// Its digest is given correctly in the test, so only the look at the content can reject it.
const std::string kText = "<html>an error page with a correct digest</html>";

// /paced: kBig with Content-Length in 64 KiB pieces about 15 ms apart;
// /unsized: the same without Content-Length; /small; /empty; /missing: 404;
// /slow: kBig in 16 KiB pieces 20 ms apart, for cancelling; /huge: announces
// 2 GiB and sends pieces until stopped; /stalled: a header and then silence;
// /text: kText; /drip: kSmall announced, one byte every 100 ms.
void Serve(const THttpRequest& req, TConnection& c) {
    if (req.Target == "/text") {
        c.Respond(200, kText);
    } else if (req.Target == "/drip") {
        c.Head(200, int64_t(kSmall.size()));
        // 82 bytes at 100 ms each take about 8.2 s. A false from Send or Sleep ends the handler
        // early.
        for (const char ch : kSmall)
            if (!c.Send(std::string_view(&ch, 1)) || !c.Sleep(100)) return;
    } else if (req.Target == "/huge") {
        // 2 GiB is twice the default limit of 1073741824 bytes. At most 64 pieces, 4 MiB in all,
        // are really sent, so the refusal has to come from the announced length.
        c.Head(200, int64_t(2) << 30);
        const std::string piece(65536, 'x');
        for (int i = 0; i < 64 && c.Send(piece); ++i) c.Sleep(5);
    } else if (req.Target == "/stalled") {
        c.Head(200, 1000);
        c.Sleep(20000);
    } else if (req.Target == "/paced" || req.Target == "/unsized" || req.Target == "/slow") {
        const bool slow = req.Target == "/slow";
        // -1 makes Head leave out Content-Length.
        c.Head(200, req.Target == "/unsized" ? -1 : int64_t(kBig.size()));
        const size_t piece = slow ? 16384 : 65536;
        // 65 pieces when paced, the last one of 72 bytes (substr cuts it at the end), so about 1
        // s; 257 pieces when slow, so about 5 s.
        for (size_t at = 0; at < kBig.size(); at += piece)
            if (!c.Send(std::string_view(kBig).substr(at, piece)) || !c.Sleep(slow ? 20 : 15)) return;
    } else if (req.Target == "/small") {
        c.Respond(200, kSmall);
    } else if (req.Target == "/empty") {
        c.Respond(200, "");
    } else {
        c.Respond(404, "<html>not found</html>");
    }
}

struct TReport {
    TUpdateProgress Progress;
    Clock::time_point At;
};

class UpdateDownload : public ::testing::Test {
protected:
    // no-proxy.ini is never written, so these downloads go direct. The updater gets the launcher's
    // address; FLauncher is declared before FUpdater and so outlives it.
    UpdateDownload() : FServer(TTestServer::Tls, Serve) {
        FConfig.AppId = "photoMinify";
        FConfig.CaFile = TestCaFile();
        FConfig.ProxyIniFile = FDir.Path() / "no-proxy.ini";
        FUpdater = std::make_unique<TTolvaneUpdater>(FConfig, &FLauncher);
        FUpdater->SetOnProgress([this](const TUpdateProgress& p) {
            // Stored before the hook runs, so a report is on record even when the hook cancels the
            // download.
            FReports.push_back({p, Clock::now()});
            if (FOnReport) FOnReport(p);
        });
        FFolder = FDir.Path() / "dl";
    }

    // body is what the digest is made from, not what the server sends: the two agree only if the
    // caller passes the text that belongs to the path. Size stays unset, which leaves the default
    // limit in force.
    TUpdateInfo Info(const std::string& path, const std::string& body, const std::string& fileName = "setup.deb") {
        TUpdateInfo info;
        info.FileName = fileName;
        info.DownloadUrl = FServer.Url(path);
        info.SHA256 = Sha256Hex(body);
        return info;
    }

    // The outputs start as "stale" to show that DownloadUpdate sets both even when it fails, and
    // the blanks around the folder show that it trims them.
    TUpdateDownloadResult Run(const TUpdateInfo& info) {
        FError = "stale";
        FLocal = "stale";
        return FUpdater->DownloadUpdate(info, " " + FFolder.string() + " ", FLocal, FError);
    }

    // The download folder holds nothing, or only the given file.
    void ExpectFolderHolds(const std::vector<std::string>& names) {
        std::vector<std::string> found;
        std::error_code ec;
        // With an error code a folder that does not exist gives an empty list instead of an
        // exception, so it counts as holding nothing. The order of a directory listing is
        // unspecified, hence the sort; names must be passed sorted too.
        for (const auto& e : fs::directory_iterator(FFolder, ec)) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names);
    }

    TTempDir FDir;
    TTestServer FServer;
    TUpdateConfig FConfig;
    TFakeLauncher FLauncher;
    std::unique_ptr<TTolvaneUpdater> FUpdater;
    fs::path FFolder;
    std::vector<TReport> FReports;
    std::function<void(const TUpdateProgress&)> FOnReport;
    std::string FError, FLocal;
};

} // namespace

TEST_F(UpdateDownload, WithLengthStreamsVerifiesAndReplaces) {
    fs::create_directories(FFolder);
    WriteFile(FFolder / "setup.deb.part", "stale part from an earlier attempt");
    WriteFile(FFolder / "setup.deb", "older installer");

    // The name comes with a Windows path in front. Only the part after the backslash may be used,
    // or the file would land elsewhere or under an odd name.
    ASSERT_EQ(Run(Info("/paced", kBig, "..\\setup.deb")), udrSuccess) << FError;
    EXPECT_EQ(FError, "");
    EXPECT_EQ(FLocal, (FFolder / "setup.deb").string());
    EXPECT_TRUE(ReadFile(FLocal) == kBig);
    // The old part file must be gone and the older installer replaced by the new one.
    ExpectFolderHolds({"setup.deb"});
    EXPECT_EQ(FLauncher.Calls, 0);

    // The transfer takes about 1 s and reports come about 100 ms apart, so four leaves room for a
    // slow machine.
    ASSERT_GE(FReports.size(), 4u);
    for (size_t i = 0; i < FReports.size(); ++i) {
        const TUpdateProgress& p = FReports[i].Progress;
        EXPECT_EQ(p.TotalBytes, int64_t(kBig.size())) << i;
        // Rounded to the nearest whole number: 65536 of 4194376 bytes is 1.56 and gives 2.
        EXPECT_EQ(p.Percent, int32_t(std::nearbyint(100.0 * double(p.BytesDownloaded) / double(kBig.size())))) << i;
        if (i == 0) continue;
        EXPECT_GE(p.BytesDownloaded, FReports[i - 1].Progress.BytesDownloaded) << i;
        // Callback latency may shift a report by a little; a missing limit
        // would show as ~15 ms between reports.
        if (i + 1 < FReports.size()) {
            EXPECT_GE(FReports[i].At - FReports[i - 1].At, std::chrono::milliseconds(90)) << i;
        }
    }
    EXPECT_EQ(FReports.back().Progress.BytesDownloaded, int64_t(kBig.size()));
    EXPECT_EQ(FReports.back().Progress.Percent, 100);
    EXPECT_GT(FReports.back().Progress.BytesPerSecond, 0);
}

TEST_F(UpdateDownload, WithoutLengthPercentStaysUnknownUntilTheFinalReport) {
    ASSERT_EQ(Run(Info("/unsized", kBig)), udrSuccess) << FError;
    ASSERT_GE(FReports.size(), 3u);
    for (size_t i = 0; i + 1 < FReports.size(); ++i) {
        EXPECT_EQ(FReports[i].Progress.Percent, -1) << i;
        EXPECT_EQ(FReports[i].Progress.TotalBytes, 0) << i;
    }
    const TUpdateProgress last = FReports.back().Progress;
    // Once everything has arrived, the received count serves as the total, which makes 100 percent
    // possible.
    EXPECT_EQ(last.TotalBytes, int64_t(kBig.size()));
    EXPECT_EQ(last.BytesDownloaded, int64_t(kBig.size()));
    EXPECT_EQ(last.Percent, 100);
}

TEST_F(UpdateDownload, FinalReportIsForcedEvenRightAfterTheLastOne) {
    ASSERT_EQ(Run(Info("/small", kSmall)), udrSuccess) << FError;
    // Two reports for a body of 82 bytes: the last one comes although the 100 ms between reports
    // have not passed.
    ASSERT_EQ(FReports.size(), 2u);
    EXPECT_LT(FReports[1].At - FReports[0].At, std::chrono::milliseconds(100));
    EXPECT_EQ(FReports[1].Progress.BytesDownloaded, int64_t(kSmall.size()));
}

TEST_F(UpdateDownload, FailuresLeaveNothingBehind) {
    TUpdateInfo upper = Info("/small", kSmall);
    for (char& ch : upper.SHA256) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    upper.SHA256 = "  " + upper.SHA256 + " ";
    ASSERT_EQ(Run(upper), udrSuccess) << "a digest in capitals with blanks matches: " << FError;
    // Clears away the successful download, since each case below expects an empty folder and
    // StartInstaller later expects no file.
    fs::remove(FFolder / "setup.deb");

    const std::string integrity = "HTTP-Download: Die Integritätsprüfung der heruntergeladenen Datei "
                                  "ist fehlgeschlagen: ";
    TUpdateInfo wrong = Info("/small", kSmall), noDigest = Info("/small", kSmall), noUrl = Info("/small", kSmall);
    wrong.SHA256 = Sha256Hex("something else");
    noDigest.SHA256 = "";
    noUrl.DownloadUrl = "  ";
    // A plain download could be swapped on the way; the digest check would
    // still catch that, but the bytes are not even fetched.
    TTestServer plain(TTestServer::Plain, Serve);
    TUpdateInfo http = Info("/small", kSmall);
    http.DownloadUrl = plain.Url("/small");
    // Without a length the body is counted as it arrives.
    TUpdateInfo sized = Info("/unsized", kBig);
    // The expected size becomes the limit for this download, in place of the default 1073741824
    // bytes, as the message with 100 shows.
    sized.Size = 100;
    // The rows about file names use a good address and the right digest, so the name alone must
    // stop them. "C:\dl\" has nothing after its last backslash, and ".deb" has nothing before the
    // suffix.
    struct Case {
        const char* name;
        TUpdateInfo info;
        std::string error;
    } cases[] = {
        {"digest differs", wrong,
         integrity + "Die SHA-256-Prüfsumme stimmt nicht mit der Updateinformation überein."},
        {"digest missing", noDigest, integrity + "Die Updateinformation enthält keine SHA-256-Prüfsumme."},
        {"404", Info("/missing", ""), "HTTP-Download: Der Server hat HTTP-Status 404 zurückgegeben."},
        {"empty body", Info("/empty", ""), "HTTP-Download: Die heruntergeladene Datei ist leer."},
        {"no name", Info("/small", kSmall, "C:\\dl\\"), "Ungültiger Dateiname für das Update."},
        {"dot dot", Info("/small", kSmall, ".."), "Ungültiger Dateiname für das Update."},
        {"no url", noUrl, "Download-URL fehlt."},
        {"not a package", Info("/small", kSmall, "setup.exe"), "Ungültiger Dateiname für das Update."},
        {"suffix only", Info("/small", kSmall, ".deb"), "Ungültiger Dateiname für das Update."},
        {"announced too large", Info("/huge", ""),
         "HTTP-Download: Die Datei ist größer als erlaubt (1073741824 Bytes)."},
        {"larger than its Size", sized, "HTTP-Download: Die Datei ist größer als erlaubt (100 Bytes)."},
        {"plain http", http, "HTTP-Download: Die Adresse muss mit https:// beginnen."},
        {"no Debian package", Info("/text", kText), "HTTP-Download: Die heruntergeladene Datei ist kein Debian-Paket."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.info), udrError) << c.name;
        EXPECT_EQ(FError, c.error) << c.name;
        EXPECT_EQ(FLocal, "") << c.name;
        ExpectFolderHolds({});
    }
    EXPECT_EQ(FLauncher.Calls, 0);
    EXPECT_EQ(plain.Requests(), 0);
    std::string error;
    EXPECT_FALSE(FUpdater->StartInstaller((FFolder / "setup.deb").string(), "", error));
    EXPECT_EQ(error, "Die heruntergeladene Setupdatei wurde nicht gefunden.");
    // Whatever put it there, a file that is no package is not started.
    WriteFile(FFolder / "setup.deb", kText);
    EXPECT_FALSE(FUpdater->StartInstaller((FFolder / "setup.deb").string(), "", error));
    EXPECT_EQ(error, "Die heruntergeladene Datei ist kein Debian-Paket.");
    // Both refusals, for the absent file and for the wrong content, come before the launcher is
    // asked.
    EXPECT_EQ(FLauncher.Calls, 0);
}

// A transfer that keeps dripping never stalls, but ends at the deadline
// derived from its size, with the message of a stall.
TEST_F(UpdateDownload, DrippingTransferEndsAtItsDeadline) {
    // A reference into the updater, so the changes apply to the next download. With such a high
    // minimum rate the 82 bytes add practically nothing to the base of 500 ms, while the drip
    // would need about 8.2 s.
    THttpSettings& http = FUpdater->HttpSettings();
    http.DeadlineBaseMs = 500;
    http.DeadlineMinRate = 1 << 30;
    TUpdateInfo info = Info("/drip", kSmall);
    info.Size = int64_t(kSmall.size());
    EXPECT_EQ(Run(info), udrError);
    EXPECT_EQ(FError, "HTTP-Download: Zeitüberschreitung: Die Gegenstelle hat zu lange nicht geantwortet. "
                      "Bitte die Internetverbindung und die Proxy-Einstellung prüfen.");
    ExpectFolderHolds({});
    // Must read 0 after a failed run as well, or later requests of this updater would be held to
    // this download's size.
    EXPECT_EQ(http.DeadlineBytes, 0) << "the deadline is the download's only";
}

TEST_F(UpdateDownload, CancelDuringTheTransfer) {
    std::mutex lock;
    std::condition_variable started;
    bool running = false;
    FOnReport = [&](const TUpdateProgress& p) {
        // Cancel may come only once bytes have arrived: a new download clears the flag, so an
        // earlier Cancel would be lost.
        if (p.BytesDownloaded > 0) {
            std::lock_guard<std::mutex> g(lock);
            running = true;
            started.notify_one();
        }
    };
    // Cancel from another thread, as the dialog does.
    std::thread canceller([&] {
        std::unique_lock<std::mutex> g(lock);
        // The predicate catches a report that came before the wait began. The limit of 10 s keeps
        // the thread from waiting for ever if no report comes; it then cancels anyway.
        started.wait_for(g, std::chrono::seconds(10), [&] { return running; });
        FUpdater->Cancel();
    });
    const auto start = Clock::now();
    const TUpdateDownloadResult result = Run(Info("/slow", kBig));
    // Joined before the checks, because the thread uses local variables of this test.
    canceller.join();
    EXPECT_EQ(result, udrCancelled);
    EXPECT_EQ(FError, "Der Download wurde abgebrochen.");
    EXPECT_EQ(FLocal, "");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << "the whole slow body takes about 5 s";
    ExpectFolderHolds({});
}

TEST_F(UpdateDownload, CancelAfterTheLastByte) {
    FOnReport = [&](const TUpdateProgress& p) {
        // Cancels from inside the callback when all 82 bytes are there. The cancel must still win,
        // so no finished file may appear in the folder.
        if (p.BytesDownloaded == int64_t(kSmall.size())) FUpdater->Cancel();
    };
    EXPECT_EQ(Run(Info("/small", kSmall)), udrCancelled);
    EXPECT_EQ(FError, "Der Download wurde abgebrochen.");
    ExpectFolderHolds({});

    // A new download starts with the flag cleared, also after a Cancel between downloads.
    FOnReport = nullptr;
    FUpdater->Cancel();
    EXPECT_EQ(Run(Info("/small", kSmall)), udrSuccess) << FError;
}

TEST_F(UpdateDownload, InstallerStartPassesParametersAsArguments) {
    ASSERT_EQ(Run(Info("/small", kSmall)), udrSuccess) << FError;
    std::string error = "stale";
    EXPECT_TRUE(FUpdater->StartInstaller(FLocal, "", error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(FLauncher.File, fs::path(FLocal));
    EXPECT_TRUE(FLauncher.Arguments.empty()) << "no parameters at all, not an empty one";

    // Blanks separate the arguments except inside quotes, and the quotes themselves are dropped:
    // two arguments, the second with its blank kept.
    EXPECT_TRUE(FUpdater->StartInstaller(FLocal, "/SILENT \"/DIR=C:\\A B\"", error));
    EXPECT_EQ(FLauncher.Arguments, (std::vector<std::string>{"/SILENT", "/DIR=C:\\A B"}));

    FLauncher.Accept = false;
    EXPECT_FALSE(FUpdater->StartInstaller(FLocal, "", error));
    // The launcher's own text reaches the caller unchanged.
    EXPECT_EQ(error, "No such file or directory");
}

// The desktop's handler takes the file alone: an installer's switches can't
// be passed on this platform and must not stop the start.
TEST_F(UpdateDownload, DesktopStartIgnoresSetupParameters) {
    ASSERT_EQ(Run(Info("/small", kSmall)), udrSuccess) << FError;
    const fs::path bin = FDir.Path() / "bin", seen = FDir.Path() / "seen";
    fs::create_directories(bin);
    // A replacement for xdg-open that fails unless it gets exactly one argument and writes that
    // argument to the file "seen". Passing the switches on would make it exit with 1.
    WriteFile(bin / "xdg-open", "#!/bin/sh\n[ $# -eq 1 ] || exit 1\nprintf '%s' \"$1\" > \"" + seen.string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* saved = std::getenv("PATH");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string path = saved ? saved : "";
    // The new folder goes in front, so its xdg-open is found before an installed one, and the rest
    // of PATH stays usable.
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    // Built without a launcher, so the updater uses its own way to the desktop.
    TTolvaneUpdater desktop(FConfig);
    std::string error = "stale";
    const bool started = desktop.StartInstaller(FLocal, "/SILENT /NORESTART", error);
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(started) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(seen), FLocal);
}

// Ending the program must not wait for a server that has stopped sending:
// the stall time-out alone would hold the exit for a minute.
TEST_F(UpdateDownload, AbortForShutdownEndsAStalledTransfer) {
    // Both this time-out and the server's 20 s of silence are longer than the 10 s allowed below,
    // so a quick end can only come from the abort.
    FUpdater->HttpSettings().StallTimeoutMs = 60000;
    std::thread aborter([] {
        // Gives the transfer time to get its header and fall silent before the abort.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        AbortUpdateTransfers();
    });
    const auto start = Clock::now();
    const TUpdateDownloadResult result = Run(Info("/stalled", kSmall));
    aborter.join();
    const auto took = Clock::now() - start;
    EXPECT_EQ(result, udrCancelled);
    EXPECT_EQ(FError, "Der Download wurde abgebrochen.");
    ExpectFolderHolds({});
    EXPECT_LT(took, std::chrono::seconds(10)) << "ended by the stall time-out, not by the abort";

    // Nothing new starts after it.
    const int before = FServer.Requests();
    // Unlike Cancel, the abort is not cleared by a new download: the call ends as cancelled and
    // the server sees no further request.
    EXPECT_EQ(Run(Info("/small", kSmall)), udrCancelled);
    EXPECT_EQ(FServer.Requests(), before);
    // The abort belongs to no updater object, so it would also stop the downloads of later tests
    // in this process if it stayed on.
    AllowUpdateTransfers();
    EXPECT_EQ(Run(Info("/small", kSmall)), udrSuccess) << FError;
}

// Per user below the cache base: a folder in the shared temporary folder
// could be taken by the first user and block everyone else.
TEST_F(UpdateDownload, DefaultFolderIsPrivateBelowTheCacheBase) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string restore = saved ? saved : "";
    const fs::path cache = FDir.Path() / "cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    std::string local, error;
    // An empty folder name selects the default folder, which is found through XDG_CACHE_HOME at
    // the time of the call.
    const TUpdateDownloadResult ok = FUpdater->DownloadUpdate(Info("/small", kSmall), "", local, error);
    const fs::path shared = FDir.Path() / "shared";
    fs::create_directories(shared / "Tolvane");
    // Mode 0777 set explicitly, because the umask would take away rights when the folder is
    // created.
    fs::permissions(shared / "Tolvane", fs::perms::all);
    setenv("XDG_CACHE_HOME", shared.c_str(), 1);
    std::string local2, error2, local3, error3;
    const TUpdateDownloadResult refused = FUpdater->DownloadUpdate(Info("/small", kSmall), "", local2, error2);
    // The dialog names this folder itself; that must not skip the checks.
    const TUpdateDownloadResult named = FUpdater->DownloadUpdate(
        Info("/small", kSmall), DefaultDownloadFolder("photoMinify").string() + "/", local3, error3);
    // Put back before the first ASSERT, which would leave the test and keep the changed variable
    // for the tests after it.
    if (saved) setenv("XDG_CACHE_HOME", restore.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");

    ASSERT_EQ(ok, udrSuccess) << error;
    const fs::path folder = cache / "Tolvane" / "Update" / "photoMinify";
    EXPECT_EQ(local, (folder / "setup.deb").string());
    // Each of the three levels below the cache base must be closed to others, not only the last:
    // whoever may write to a parent can replace the folder inside it.
    for (const fs::path& p : {folder.parent_path().parent_path(), folder.parent_path(), folder}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    EXPECT_EQ(refused, udrError) << "a folder others may write must not hold the installer";
    EXPECT_EQ(error2, "Der Ordner \"" + (shared / "Tolvane").string() +
                          "\" für das Update konnte nicht angelegt werden. Er ist kein eigener Ordner des "
                          "Benutzers oder für andere beschreibbar.");
    EXPECT_EQ(named, udrError);
    // The same folder given by name, with a slash at the end, must be recognised and refused with
    // the same text.
    EXPECT_EQ(error3, error2);
    EXPECT_FALSE(fs::exists(shared / "Tolvane" / "Update" / "photoMinify" / "setup.deb"));
}
