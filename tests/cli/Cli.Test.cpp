#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <regex>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "imaging/Resize.Encode.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "platform/ClipboardFiles.h"
#include "platform/StorageFiles.h"
#include "storage/Resize.Storage.h"
#include "storage/StorageTestEnv.h"
#include "update/Tolvane.Version.h"
#include "support/Missing.h"
#include "support/Session.h"

using namespace pm;
using namespace pmtest;

namespace {

struct TRun {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

bool HasBatchFolder() {
    std::error_code ec;
    for (fs::directory_iterator it(CacheFolder(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("PM-")) return true;
    return false;
}

// Environment changes for the child; nullopt removes the variable. Without a
// word the child sees no display, so no test reads a real clipboard.
using TEnv = std::map<std::string, std::optional<std::string>>;

// Starts the program with the test's private folders; standard input from
// stdinFile when given, standard output to a pipe (pipeOut) or a file.
pid_t StartCli(const fs::path& base, const std::vector<std::string>& args, const TEnv& env, int* pipeOut,
               const std::string& stdinText = {}) {
    const fs::path exe = fs::path(PM_BUILD_DIR) / "photominify-cli";
    const TSession session(base);
    const fs::path outFile = base / "stdout", errFile = base / "stderr", inFile = base / "stdin";
    WriteText(inFile, stdinText);
    int fds[2] = {-1, -1};
    if (pipeOut != nullptr && ::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = pipeOut != nullptr ? fds[1] : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int i = ::open(inFile.c_str(), O_RDONLY);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::dup2(i, 0);
        session.Apply();
        for (const auto& [name, value] : env)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    if (pipeOut != nullptr) {
        ::close(fds[1]);
        *pipeOut = fds[0];
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs the program to its end; with a signal, it is sent as soon as the
// batch has made its folder.
TRun RunCli(const fs::path& base, const std::vector<std::string>& args, int signal = 0, const TEnv& env = {},
            const std::string& stdinText = {}) {
    const pid_t pid = StartCli(base, args, env, nullptr, stdinText);
    if (signal != 0) {
        for (int i = 0; i < 20000 && !HasBatchFolder(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, signal);
    }
    TRun r;
    r.status = WaitExit(pid);
    r.out = ReadText(base / "stdout");
    r.err = ReadText(base / "stderr");
    return r;
}

// One line from a pipe, or nothing when none is complete within timeoutMs
// (or the pipe ended).
std::optional<std::string> ReadLine(int fd, std::string& buffer, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const size_t nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, size_t(n));
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A textured picture; flat when grey is set (a watermark then shows), with
// camera fields and a GPS position when camera is set.
void MakeJpeg(const fs::path& path, int32_t w, int32_t h, bool grey = false, bool camera = false) {
    TImage image(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * 3; ++x) image.Row(y)[x] = grey ? 100 : uint8_t((x * 5 + y * 3) ^ (x * y));
    if (camera) {
        image.Camera.Make = "Canon";
        image.Camera.Model = "EOS";
        image.Camera.HasGpsVersion = true;
        image.Camera.GpsLatitudeRef = "N";
        image.Camera.GpsLongitudeRef = "E";
        image.Camera.Latitude = 52.5;
        image.Camera.Longitude = 13.4;
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeJpeg(image, 92, bytes));
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

struct TJson {
    std::string name, source, path, error, errorId;
    long long w = -1, h = -1, bytes = -1, quality = -1, original = -1;
    bool skipped = false;
};

// The exact key order of the output, and its values.
bool ParseJson(const std::string& line, TJson& j) {
    static const std::regex form(
        R"re(\{"name":"([^"]*)","source":"([^"]*)","path":"([^"]*)","w":(\d+),"h":(\d+),"bytes":(\d+),)re"
        R"re("quality":(\d+),"original_size":(\d+),"skipped":(true|false),"error":"([^"]*)","error_id":"([^"]*)"\})re");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return false;
    j = {m[1], m[2], m[3], m[10], m[11], std::stoll(m[4]), std::stoll(m[5]), std::stoll(m[6]), std::stoll(m[7]),
         std::stoll(m[8]), m[9] == "true"};
    return true;
}

std::vector<TJson> JsonLines(const TRun& r) {
    std::vector<TJson> out;
    for (const std::string& line : Lines(r.out)) {
        TJson j;
        EXPECT_TRUE(ParseJson(line, j)) << line;
        out.push_back(j);
    }
    return out;
}

// A batch folder of an earlier run with two copies, its marker aged.
fs::path OldBatch(std::chrono::hours age) {
    TOptions o;
    o.Defaults();
    const fs::path folder = MakeBatchFolder(o);
    for (const char* name : {"alt.jpg", "auch.jpg"}) WriteCopy({1, 2, 3}, folder, name, ".jpg", o);
    SetWriteTime(folder / kMarkerName, -age);
    return folder;
}

class Cli : public StorageTest {
protected:
    fs::path Jpeg(const std::string& name, int32_t w = 300, int32_t h = 200) {
        const fs::path p = Work() / name;
        MakeJpeg(p, w, h);
        return p;
    }
};

} // namespace

TEST_F(Cli, UsageAndStartFailures) {
    const std::string good = Jpeg("a.jpg").string();
    fs::create_directories(CacheFolder() / "sub");
    fs::create_directories(Work() / "ordner");
    fs::create_directories(Work() / "nur-lesen");
    fs::permissions(Work() / "nur-lesen", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case { std::vector<std::string> args; int status; std::string text; };
    std::vector<Case> cases = {
        {{"--help"}, 0, "Aufruf: photominify-cli"},
        {{"--version"}, 0, "photominify-cli " + ExeVersionText() + "\n"},
        {{"--bogus", good}, 2, "--bogus"},
        {{good, "--edge"}, 2, "--edge"},
        {{"--edge", "abc", good}, 2, "abc"},
        {{"--edge", "+-5", good}, 2, "+-5"}, // numbers are read as the settings file reads them
        {{"", good}, 2, "leerer Dateiname"},
        {{"--json=1", good}, 2, "--json"},
        {{"--no-exif=1", good}, 2, "--no-exif nimmt keinen Wert"},
        {{"--stamp", "", good}, 2, "--stamp braucht einen Text"},
        {{}, 2, "Keine Bilder ausgewählt."},
        {{"--out", good, good}, 2, "--out " + good + " ist kein Ordner"},
        {{"--out", (CacheFolder() / "sub").string(), good}, 2, "Der feste Zielordner darf nicht im temporären Bereich liegen."},
        // Numbers outside their range are refused with the range.
        {{"--edge", "20", good}, 2, "--edge 20 liegt nicht im Bereich 64 bis 16000"},
        {{"--edge=16001", good}, 2, "--edge 16001 liegt nicht im Bereich 64 bis 16000"},
        {{"--quality", "500", good}, 2, "--quality 500 liegt nicht im Bereich 40 bis 100"},
        {{"--quality", "39", good}, 2, "im Bereich 40 bis 100"},
        {{"--limit-kb", "-1", good}, 2, "--limit-kb -1 liegt nicht im Bereich 0 bis 99999"},
        {{"--limit-kb", "99999999999", good}, 2, "im Bereich 0 bis 99999"},
        {{"--profile", "4", good}, 2, "--profile 4 liegt nicht im Bereich 0 bis 3"},
        {{"--jobs", "0", good}, 2, "--jobs 0 liegt nicht im Bereich 1 bis 256"},
        {{"--jobs", "257", good}, 2, "im Bereich 1 bis 256"},
        // Inputs and combinations.
        {{"-"}, 2, "--files-from -"},
        {{(Work() / "ordner").string()}, 2, "ist ein Ordner; --recursive"},
        {{"--files-from", (Work() / "fehlt.txt").string()}, 2, "fehlt.txt kann nicht gelesen werden"},
        {{"--files-from", "-", "--files-from", "-"}, 2, "--files-from - darf nur einmal stehen"},
        {{"--overwrite", good}, 2, "--overwrite gilt nur mit --out"},
        {{"--skip-existing", good}, 2, "--skip-existing gilt nur mit --out"},
        {{"--out", Work().string(), "--overwrite", "--skip-existing", good}, 2, "schließen sich aus"},
    };
    // A folder that cannot be written is named, once, before any picture is
    // read (where the rights are not ignored, as they are for root).
    if (::access((Work() / "nur-lesen").c_str(), W_OK) != 0) {
        cases.push_back({{"--out", (Work() / "nur-lesen").string(), good}, 2,
                         "In den Zielordner " + (Work() / "nur-lesen").string() + " kann nicht geschrieben werden: "});
        cases.push_back({{"--out", (Work() / "nur-lesen" / "neu").string(), good}, 2,
                         "Der Zielordner " + (Work() / "nur-lesen" / "neu").string() + " kann nicht angelegt werden: "});
    }
    for (const Case& c : cases) {
        const TRun r = RunCli(Base(), c.args);
        EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
    fs::permissions(Work() / "nur-lesen", fs::perms::owner_all);
    // A folder that does not exist yet is made, with its parents.
    const fs::path made = Work() / "neu" / "tiefer";
    const TRun r = RunCli(Base(), {"--out", made.string(), good});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(made / "a.jpg"));
}

TEST_F(Cli, HelpNamesEverySwitchAndTheRanges) {
    const TRun r = RunCli(Base(), {"--help"});
    for (const char* text : {"--defaults", "--no-exif", "--no-gps", "--no-compact", "--no-stamp", "--recursive", "--files-from",
                             "--jobs", "--overwrite", "--skip-existing", "64 bis 16000", "40 bis 100",
                             "0 bis 99999", "Profil 0 bis 3", "1 bis 256"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST_F(Cli, UnsupportedAndCorruptFilesAmongGoodOnes) {
    WriteText(Work() / "Notiz.txt", "text");
    WriteText(Work() / "kaputt.jpg", "\xFF\xD8\xFF garbage");
    const std::vector<std::string> args = {
        "--json", "--edge", "150", "--quality", "77", Jpeg("eins.jpg").string(),
        (Work() / "Notiz.txt").string(), (Work() / "kaputt.jpg").string(), Jpeg("zwei.jpg", 100, 400).string(),
        (Work() / "fehlt.jpg").string()};
    const TRun r = RunCli(Base(), args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<TJson> j = JsonLines(r);
    ASSERT_EQ(j.size(), 5u) << r.out;

    EXPECT_EQ(j[0].name, "eins.jpg");
    EXPECT_EQ(j[0].source, (Work() / "eins.jpg").string());
    EXPECT_EQ(fs::path(j[0].path).filename(), "eins.jpg");
    EXPECT_EQ(fs::path(j[0].path).parent_path().parent_path(), CacheFolder());
    EXPECT_EQ(j[0].w, 150);
    EXPECT_EQ(j[0].h, 100);
    EXPECT_EQ(j[0].quality, 77);
    EXPECT_EQ(j[0].bytes, (long long)fs::file_size(j[0].path));
    EXPECT_EQ(j[0].original, (long long)fs::file_size(Work() / "eins.jpg"));
    EXPECT_EQ(j[0].error, "");
    EXPECT_EQ(j[0].errorId, "");

    struct Failure { size_t line; std::string error, id; };
    const Failure failures[] = {
        {1, "Nicht unterstütztes Bildformat.", "unsupported-format"},
        {2, "Das Bild kann nicht gelesen werden: Die Datei ist beschädigt oder unvollständig.", "decode-failed"},
        {4, "", "io-error"},
    };
    for (const Failure& f : failures) {
        const TJson& k = j[f.line];
        EXPECT_EQ(k.source, args[f.line + 5]);
        if (!f.error.empty()) {
            EXPECT_EQ(k.error, f.error);
        }
        EXPECT_NE(k.error, "");
        EXPECT_EQ(k.errorId, f.id);
        EXPECT_EQ(k.path, "");
        EXPECT_EQ(k.w, 0);
        EXPECT_EQ(k.bytes, 0);
    }
    EXPECT_EQ(j[3].w, 38);
    EXPECT_EQ(j[3].h, 150);
}

TEST_F(Cli, PlainOutputCopiesToStdoutErrorsToStderr) {
    fs::create_directories(Work() / "out");
    WriteText(Work() / "Notiz.txt", "text");
    const std::vector<std::string> args = {"--out", (Work() / "out").string(), "--edge", "64", "--quality", "100",
                                           Jpeg("a.jpg").string(), (Work() / "Notiz.txt").string()};
    const TRun r = RunCli(Base(), args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, (Work() / "out" / "a.jpg").string() + "   ·   64 × 43   ·   " +
                         SizeText(int64_t(fs::file_size(Work() / "out" / "a.jpg"))) + "   ·   Qualität 100\n");
    EXPECT_EQ(r.err, (Work() / "Notiz.txt").string() + "  –  Nicht unterstütztes Bildformat.\n")
        << "progress belongs on a terminal only";
    EXPECT_FALSE(fs::exists(Work() / "out" / ".photoMinify9"));
}

TEST_F(Cli, ExistingCopiesWithOut) {
    // A copy of an earlier run exists; two inputs share its name.
    fs::create_directories(Work() / "out");
    fs::create_directories(Work() / "x");
    const std::string first = Jpeg("a.jpg", 300, 200).string(), second = Jpeg("x/a.jpg", 90, 60).string();
    struct Case { std::string mode; std::vector<std::string> names; std::vector<bool> skipped; bool earlierKept; };
    const Case cases[] = {
        {"", {"a (2).jpg", "a (3).jpg"}, {false, false}, true},
        {"--overwrite", {"a.jpg", "a (2).jpg"}, {false, false}, false},
        {"--skip-existing", {"a.jpg", "a.jpg"}, {true, true}, true},
    };
    std::vector<uint8_t> earlierBytes;
    ASSERT_TRUE(EncodeJpeg(TImage(8, 8), 90, earlierBytes));
    const std::string earlier(earlierBytes.begin(), earlierBytes.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(Work() / "out");
        fs::create_directories(Work() / "out");
        WriteText(Work() / "out" / "a.jpg", earlier);
        std::vector<std::string> args = {"--json", "--jobs", "2", "--out", (Work() / "out").string(), first, second};
        if (!c.mode.empty()) args.push_back(c.mode);
        const TRun r = RunCli(Base(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<TJson> j = JsonLines(r);
        ASSERT_EQ(j.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(j[i].path, (Work() / "out" / c.names[i]).string());
            EXPECT_EQ(j[i].skipped, c.skipped[i]);
        }
        EXPECT_EQ(j[0].w, c.skipped[0] ? 0 : 300);
        EXPECT_EQ(ReadText(Work() / "out" / "a.jpg") == earlier, c.earlierKept);
    }
    const TRun plain = RunCli(Base(), {"--skip-existing", "--out", (Work() / "out").string(), first});
    EXPECT_EQ(plain.out, (Work() / "out" / "a.jpg").string() + "   ·   vorhanden, übersprungen\n");
}

TEST_F(Cli, UsesTheSettingsFileUnlessDefaults) {
    // The settings file of the program picks profile 0 with its own edge;
    // command-line values apply to the profile they name.
    const fs::path ini = SettingsFileName();
    fs::create_directories(ini.parent_path());
    WriteText(ini, "[Programm]\r\nProfil=0\r\n[Profil0]\r\nPixel=120\r\nJPEG=60\r\n[Profil2]\r\nPixel=90\r\n");
    struct Case { std::vector<std::string> args; long long w, quality; };
    const Case cases[] = {
        {{}, 120, 60},
        {{"--quality", "50", "--profile", "2"}, 90, 50},
        {{"--defaults"}, 300, 90},                // profile 1 "Normal": 2048 px, quality 90
        {{"--defaults", "--profile", "0"}, 300, 85},
    };
    const std::string image = Jpeg("a.jpg").string();
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", image});
        const std::vector<TJson> j = JsonLines(RunCli(Base(), args));
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0].w, c.w);
        EXPECT_EQ(j[0].quality, c.quality);
    }
    // A broken value in the file is still forced into its range there.
    WriteText(ini, "[Programm]\r\nProfil=0\r\n[Profil0]\r\nPixel=10\r\nJPEG=500\r\n");
    const std::vector<TJson> j = JsonLines(RunCli(Base(), {"--json", image}));
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].w, 64);
    EXPECT_EQ(j[0].quality, 100);
}

TEST_F(Cli, SwitchesOverTheProfile) {
    // The window's profile keeps camera data, GPS and a watermark.
    const fs::path ini = SettingsFileName();
    fs::create_directories(ini.parent_path());
    WriteText(ini, "[Programm]\r\nProfil=1\r\n[Profil1]\r\nKamera=1\r\nGPS=1\r\nWasserzeichen=1\r\nText=XXXX\r\n"
                   "Deckkraft=100\r\nSchrifthoehe=25\r\nPosition=4\r\n");
    MakeJpeg(Work() / "grau.jpg", 400, 300, true, true);
    struct Case { std::vector<std::string> args; bool camera, gps, stamp; };
    const Case cases[] = {
        {{}, true, true, true},
        {{"--no-gps"}, true, false, true},
        {{"--no-exif"}, false, false, true},
        {{"--no-stamp"}, true, true, false},
        {{"--no-exif", "--no-stamp"}, false, false, false},
        {{"--defaults"}, false, false, false},
        {{"--defaults", "--exif", "--gps", "--stamp", "Hallo"}, true, true, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", (Work() / "grau.jpg").string()});
        const std::vector<TJson> j = JsonLines(RunCli(Base(), args));
        ASSERT_EQ(j.size(), 1u);
        ASSERT_EQ(j[0].error, "");
        const std::string bytes = ReadText(j[0].path);
        TImage copy;
        DecodeImage(TBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), copy);
        int brightest = 0;
        for (int32_t y = 0; y < copy.Height; ++y)
            for (int32_t x = 0; x < copy.Width * 3; ++x) brightest = std::max<int>(brightest, copy.Row(y)[x]);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(copy.Camera.Make == "Canon", c.camera) << what;
        EXPECT_EQ(copy.Camera.HasGpsVersion && copy.Camera.Latitude.has_value(), c.gps) << what;
        EXPECT_EQ(brightest > 160, c.stamp) << what << " brightest " << brightest;
    }
}

TEST_F(Cli, FoldersAndLists) {
    // --recursive takes the supported files of a folder tree in name order;
    // lists are read line by line, relative to the current folder.
    fs::create_directories(Work() / "tree" / "b");
    Jpeg("tree/c.jpg", 70, 70);
    Jpeg("tree/b/z.jpg", 71, 71);
    Jpeg("tree/a.JPG", 72, 72);
    WriteText(Work() / "tree" / "notiz.txt", "text");
    Jpeg("one.jpg", 73, 73);
    WriteText(Work() / "list.txt", "one.jpg\r\n\n" + (Work() / "tree" / "c.jpg").string() + "\n");
    const fs::path before = fs::current_path();
    ASSERT_EQ(::chdir(Work().c_str()), 0);
    struct Case { std::vector<std::string> args; std::string stdinText; std::vector<long long> widths; };
    const Case cases[] = {
        {{"--recursive", "tree"}, "", {72, 71, 70}},
        {{"--recursive", "one.jpg", "tree/b"}, "", {73, 71}},
        {{"--files-from", "list.txt"}, "", {73, 70}},
        {{"--files-from", "-"}, "tree/b/z.jpg\none.jpg\n", {71, 73}},
        {{"one.jpg", "--files-from", "-", "tree/c.jpg"}, "tree/a.JPG", {73, 72, 70}},
        {{"--recursive", "--files-from", "-"}, "tree/b\n", {71}},
        {{"--", "one.jpg"}, "", {73}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        const TRun r = RunCli(Base(), args, 0, {}, c.stdinText);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<long long> widths;
        for (const TJson& j : JsonLines(r)) {
            widths.push_back(j.w);
            EXPECT_TRUE(fs::path(j.source).is_absolute()) << j.source;
        }
        EXPECT_EQ(widths, c.widths) << ::testing::PrintToString(c.args);
    }
    fs::current_path(before);
}

TEST_F(Cli, ResultsStreamInInputOrder) {
    // With three jobs the small third image is done long before the large
    // second one, yet the lines follow the inputs. That each line is written
    // as soon as its image and all earlier ones are is the batch's Finished,
    // held at known points in its own tests.
    const TRun r = RunCli(Base(), {"--json", "--jobs", "3", Jpeg("schnell.jpg").string(),
                                   Jpeg("langsam.jpg", 4000, 3000).string(), Jpeg("danach.jpg", 200, 100).string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<TJson> lines = JsonLines(r);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::pair<const char*, long long> expected[] = {{"schnell.jpg", 300}, {"langsam.jpg", 2048}, {"danach.jpg", 200}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].name, expected[i].first) << i;
        EXPECT_EQ(lines[i].w, expected[i].second) << i;
    }
}

// Ctrl+C, or the session ending, cancels the batch and still waits for it.
TEST_F(Cli, InterruptCancelsAndExits130) {
    std::vector<std::string> args = {"--json"};
    for (int i = 0; i < 12; ++i) args.push_back(Jpeg("g" + std::to_string(i) + ".jpg", 3000, 2000).string());
    for (const int signal : {SIGINT, SIGTERM}) {
        fs::remove_all(CacheFolder()); // the signal waits for the new batch's folder
        const TRun r = RunCli(Base(), args, signal);
        EXPECT_EQ(r.status, 130) << signal << ": " << r.err;
        const std::vector<TJson> lines = JsonLines(r);
        ASSERT_EQ(lines.size(), 12u) << signal;
        int unfinished = 0;
        for (const TJson& j : lines) {
            if (j.path.empty()) {
                ++unfinished;
                EXPECT_EQ(j.errorId, "cancelled");
            } else {
                EXPECT_TRUE(fs::exists(j.path));
            }
        }
        EXPECT_GT(unfinished, 0) << signal;
    }
}

TEST_F(Cli, CleanupAtStartKeepsEverythingWithoutADisplay) {
    const fs::path old = OldBatch(std::chrono::hours(25));
    const TRun r = RunCli(Base(), {Jpeg("a.jpg").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(old / "alt.jpg"));
    EXPECT_TRUE(fs::exists(old / kMarkerName));
}

TEST(ClipboardFiles, UriText) {
    struct Case { std::string text; bool gnome; std::vector<fs::path> files; };
    const Case cases[] = {
        {"file:///tmp/a%20b.jpg\r\nfile:///tmp/%C3%A4.png\r\n", false, {"/tmp/a b.jpg", "/tmp/\xC3\xA4.png"}},
        {"# comment\nhttp://x/y.jpg\nfile://localhost/tmp/c.jpg", false, {"/tmp/c.jpg"}},
        {"copy\nfile:///tmp/d.jpg", true, {"/tmp/d.jpg"}},
        {"cut\n", true, {}},
        {"file:///tmp/bad%zz.jpg", false, {"/tmp/bad%zz.jpg"}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::FilesFromUriText(c.text, c.gnome), c.files) << c.text;
}

// A private X server (and an xclip owning its clipboard, when asked), ended
// with the test. Skipped where either program is missing.
class TXServer {
public:
    TXServer() {
        int fds[2];
        if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // a test that dies takes its server along
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            // Abstract socket only, as in tests/gui/XServer.h.
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-nolisten", "unix",
                    "-screen", "0", "64x64x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string buffer;
        if (const auto number = ReadLine(fds[0], buffer, 20000)) display_ = ":" + *number;
        ::close(fds[0]);
    }
    ~TXServer() {
        for (pid_t p : {clip_, pid_})
            if (p > 0) {
                ::kill(p, SIGTERM);
                ::waitpid(p, nullptr, 0);
            }
    }
    const std::string& Display() const { return display_; }

    // Offers the files as text/uri-list through xclip; true once the
    // program's own clipboard read sees them while xclip runs. An xclip that
    // ends (on a loaded machine it has failed to open the display) is started
    // again; trouble says why it never held the clipboard.
    bool OfferFiles(const fs::path& listFile, const std::vector<fs::path>& files, std::string& trouble) {
        std::string text;
        for (const fs::path& f : files) text += "file://" + f.string() + "\r\n";
        WriteText(listFile, text);
        const fs::path errors = listFile.string() + ".stderr";
        ::setenv("DISPLAY", display_.c_str(), 1);
        bool shown = false;
        for (int start = 0; start < 5 && !shown; ++start) {
            clip_ = ::fork();
            if (clip_ == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                const int in = ::open(listFile.c_str(), O_RDONLY);
                const int null = ::open("/dev/null", O_WRONLY);
                const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(in, 0);
                ::dup2(null, 1);
                ::dup2(err, 2);
                ::execl("/usr/bin/xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list",
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            bool running = true;
            for (int i = 0; i < 200 && !shown && running; ++i) {
                const auto onClipboard = platform::ReadClipboardFileList();
                shown = onClipboard && *onClipboard == files;
                int status = 0;
                if (!shown && ::waitpid(clip_, &status, WNOHANG) == clip_) {
                    running = false;
                    clip_ = -1;
                    trouble += "xclip ended: " + ReadText(errors);
                }
                if (!shown && running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (running) break; // xclip held the clipboard all the time
        }
        ::unsetenv("DISPLAY");
        return shown;
    }

private:
    pid_t pid_ = -1, clip_ = -1;
    std::string display_;
};

TEST_F(Cli, CleanupAtStartWithADisplay) {
    TXServer x;
    if (x.Display().empty()) PM_MISSING("Xvfb");
    const std::string image = Jpeg("a.jpg").string();
    const fs::path young = OldBatch(std::chrono::hours(23));

    // A Wayland session's bridge without owner tells nothing: all is kept.
    const fs::path old = OldBatch(std::chrono::hours(25));
    TRun r = RunCli(Base(), {image}, 0, {{"DISPLAY", x.Display()}, {"WAYLAND_DISPLAY", "wayland-9"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(old / "alt.jpg"));
    EXPECT_TRUE(fs::exists(old / "auch.jpg"));

    // On X11 an empty clipboard protects nothing; an input is protected.
    r = RunCli(Base(), {(old / "auch.jpg").string()}, false, {{"DISPLAY", x.Display()}});
    EXPECT_EQ(r.status, 1) << r.err; // the copy's bytes are no image
    EXPECT_FALSE(fs::exists(old / "alt.jpg"));
    EXPECT_TRUE(fs::exists(old / "auch.jpg"));
    EXPECT_TRUE(fs::exists(old / kMarkerName)) << "a kept copy keeps its marker";

    // Files on the clipboard are protected.
    const fs::path other = OldBatch(std::chrono::hours(25));
    if (::access("/usr/bin/xclip", X_OK) != 0) PM_MISSING("xclip");
    std::string trouble;
    ASSERT_TRUE(x.OfferFiles(Work() / "uris", {other / "alt.jpg"}, trouble))
        << "the clipboard read does not see the files that xclip offers. " << trouble;
    r = RunCli(Base(), {image}, 0, {{"DISPLAY", x.Display()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(other / "alt.jpg"));
    EXPECT_FALSE(fs::exists(other / "auch.jpg"));
    EXPECT_FALSE(fs::exists(old / "alt.jpg"));
    EXPECT_TRUE(fs::exists(young / "alt.jpg")) << "too young for the age of one day";
    EXPECT_TRUE(fs::exists(young / "auch.jpg"));
}

// The command line speaks the user's language: its help, its usage errors and
// the JSON's error texts; the error identifiers stay the same in every one.
TEST_F(Cli, FollowsTheLanguage) {
    WriteText(Work() / "Notiz.txt", "text");
    struct Case {
        TEnv env;
        const char* help;
        const char* range;
        const char* error;
    };
    const Case cases[] = {
        {{{"LANGUAGE", "de"}}, "Aufruf: photominify-cli", "liegt nicht im Bereich 64 bis 16000",
         "Nicht unterstütztes Bildformat."},
        {{{"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LANG", "de_AT.UTF-8"}}, "Aufruf: photominify-cli",
         "liegt nicht im Bereich 64 bis 16000", "Nicht unterstütztes Bildformat."},
        {{{"LANGUAGE", "en_GB"}}, "Usage: photominify-cli", "is not in the range 64 to 16000",
         "Unsupported image format."},
        {{{"LANGUAGE", std::nullopt}, {"LC_ALL", "fr_FR.UTF-8"}}, "Usage: photominify-cli",
         "is not in the range 64 to 16000", "Unsupported image format."},
    };
    for (const Case& c : cases) {
        const TRun help = RunCli(Base(), {"--help"}, 0, c.env);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(c.help, 0), 0u) << help.out;
        const TRun range = RunCli(Base(), {"--edge", "20", Jpeg("a.jpg").string()}, 0, c.env);
        EXPECT_EQ(range.status, 2);
        EXPECT_NE(range.err.find(c.range), std::string::npos) << range.err;
        const std::vector<TJson> j = JsonLines(RunCli(Base(), {"--json", (Work() / "Notiz.txt").string()}, 0, c.env));
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0].error, c.error);
        EXPECT_EQ(j[0].errorId, "unsupported-format");
    }
}

// Copies appear under their names only whole: a run killed while it writes
// leaves nothing cut short under a final name, and a rerun with
// --skip-existing keeps the complete copies, redoes the rest, replaces a copy
// an older version left cut short, and removes the killed runs' temporary files.
TEST_F(Cli, KilledRunsLeaveOnlyCompleteCopies) {
    const fs::path out = Work() / "out";
    fs::create_directories(out);
    std::vector<std::string> args = {"--json", "--jobs", "4", "--skip-existing", "--out", out.string()};
    constexpr int kSources = 16;
    for (int i = 0; i < kSources; ++i) args.push_back(Jpeg("k" + std::to_string(i) + ".jpg", 2400, 1800).string());
    // An unlocked temporary file as a killed writer leaves it, and a cut-off copy.
    WriteText(out / (std::string(platform::storagefs::kPendingPrefix) + "0123456789abcdef" +
                     platform::storagefs::kPendingSuffix), "half");
    {
        std::vector<uint8_t> whole;
        TImage image(400, 300);
        ASSERT_TRUE(EncodeJpeg(image, 90, whole));
        WriteText(out / "k3.jpg", std::string(whole.begin(), whole.begin() + long(whole.size() / 2)));
    }
    const auto checkNames = [&] {
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) continue;
            EXPECT_TRUE(IsCompleteCopy(entry.path()) || name == "k3.jpg") << name;
        }
    };
    for (int round = 0; round < 3; ++round) {
        int stdoutPipe = -1;
        const pid_t pid = StartCli(Base(), args, {}, &stdoutPipe);
        std::string buffer;
        // A copy has been published; the others are being encoded or written.
        const std::optional<std::string> first = ReadLine(stdoutPipe, buffer, 60000);
        ::kill(pid, SIGKILL);
        EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
        ::close(stdoutPipe);
        EXPECT_TRUE(first.has_value()) << round;
        checkNames();
    }
    const TRun r = RunCli(Base(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<TJson> lines = JsonLines(r);
    ASSERT_EQ(lines.size(), size_t(kSources));
    for (const TJson& j : lines) {
        EXPECT_EQ(j.path, (out / j.name).string());
        EXPECT_TRUE(IsCompleteCopy(j.path)) << j.path;
    }
    EXPECT_FALSE(lines[3].skipped) << "the cut-off copy was trusted";
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    struct stat st {};
    ASSERT_EQ(::stat(lines[0].path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A list line that no file can be named by fails on its own line, with its
// own error_id: a NUL byte (the system would see only "a", a picture here),
// or a line longer than a path may be, which is not held in memory whole
// either.
TEST_F(Cli, ImpossibleNamesInAListFailAlone) {
    const fs::path before = fs::current_path();
    ASSERT_EQ(::chdir(Work().c_str()), 0);
    MakeJpeg(Work() / "a", 40, 30);
    Jpeg("gut.jpg", 50, 40);
    const std::string longLine = std::string(8 << 20, 'x') + ".jpg";
    for (const bool json : {true, false}) {
        std::vector<std::string> args = {"--files-from", "-"};
        if (json) args.insert(args.begin(), "--json");
        const TRun r = RunCli(Base(), args, 0, {}, std::string("a\0b.jpg\n", 8) + longLine + "\ngut.jpg\n");
        EXPECT_EQ(r.status, 1) << r.err;
        if (json) {
            const std::vector<TJson> j = JsonLines(r);
            ASSERT_EQ(j.size(), 3u) << r.out;
            EXPECT_EQ(j[0].errorId, "invalid-name");
            EXPECT_NE(j[0].error.find("a\\\\0b.jpg"), std::string::npos) << j[0].error;
            EXPECT_EQ(j[0].w, 0);
            EXPECT_EQ(j[1].errorId, "invalid-name");
            EXPECT_EQ(j[2].w, 50);
        } else {
            EXPECT_NE(r.err.find("a\\0b.jpg  –  "), std::string::npos) << r.err;
        }
    }
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(CacheFolder()))
        if (e.is_regular_file() && !e.path().filename().string().starts_with(".")) made.push_back(e.path().filename());
    EXPECT_EQ(made, (std::vector<std::string>{"gut.jpg", "gut.jpg"})) << "nothing was made of a";
    fs::current_path(before);
}

TEST_F(Cli, CompactFromTheSettingsOrTheSwitches) {
    // A compact copy is progressive (SOF2), a standard one baseline (SOF0).
    const fs::path ini = SettingsFileName();
    fs::create_directories(ini.parent_path());
    const std::string image = Jpeg("a.jpg").string();
    struct Case { const char* file; std::vector<std::string> args; bool compact; };
    const Case cases[] = {
        {"", {}, false},
        {"", {"--compact"}, true},
        {"[Profil1]\r\nKompakt=1\r\n", {}, true},
        {"[Profil1]\r\nKompakt=1\r\n", {"--no-compact"}, false},
        {"[Profil1]\r\nKompakt=1\r\n", {"--defaults"}, false},
        {"", {"--compact", "--no-compact", "--compact"}, true},
    };
    for (const Case& c : cases) {
        const std::string what = c.file + ::testing::PrintToString(c.args);
        WriteText(ini, c.file);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", image});
        const std::vector<TJson> j = JsonLines(RunCli(Base(), args));
        ASSERT_EQ(j.size(), 1u) << what;
        ASSERT_EQ(j[0].error, "") << what;
        const std::string bytes = ReadText(j[0].path);
        EXPECT_EQ(bytes.find("\xFF\xC2") != std::string::npos, c.compact) << what;
        EXPECT_EQ(bytes.find("\xFF\xC0") != std::string::npos, !c.compact) << what;
    }
}
