#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "imaging/Resize.Encode.h"
#include "storage/StorageTestEnv.h"
#include "update/Tolvane.Version.h"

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

// Runs the program with the test's private folders; with interrupt, SIGINT
// is sent as soon as the batch has made its folder.
TRun RunCli(const fs::path& base, const std::vector<std::string>& args, bool interrupt = false) {
    const fs::path exe = fs::path(PM_BUILD_DIR) / "photominify-cli";
    const fs::path outFile = base / "stdout", errFile = base / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    TRun r;
    if (interrupt) {
        for (int i = 0; i < 20000 && !HasBatchFolder(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, SIGINT);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = ReadText(outFile);
    r.err = ReadText(errFile);
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

void MakeJpeg(const fs::path& path, int32_t w, int32_t h) {
    TImage image(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * 3; ++x) image.Row(y)[x] = uint8_t((x * 5 + y * 3) ^ (x * y));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeJpeg(image, 92, bytes));
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

struct TJson {
    std::string name, path, error;
    long long w = -1, h = -1, bytes = -1, quality = -1, original = -1;
};

// The exact key order of the output, and its values.
bool ParseJson(const std::string& line, TJson& j) {
    static const std::regex form(
        R"re(\{"name":"([^"]*)","path":"([^"]*)","w":(\d+),"h":(\d+),"bytes":(\d+),"quality":(\d+),)re"
        R"re("original_size":(\d+),"error":"([^"]*)"\})re");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return false;
    j = {m[1], m[2], m[8], std::stoll(m[3]), std::stoll(m[4]), std::stoll(m[5]), std::stoll(m[6]), std::stoll(m[7])};
    return true;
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
    struct Case { std::vector<std::string> args; int status; std::string text; };
    const Case cases[] = {
        {{"--help"}, 0, "Aufruf: photominify-cli"},
        {{"--version"}, 0, "photominify-cli " + ExeVersionText() + "\n"},
        {{"--bogus", good}, 2, "--bogus"},
        {{good, "--edge"}, 2, "--edge"},
        {{"--edge", "abc", good}, 2, "abc"},
        {{"--edge", "+-5", good}, 2, "+-5"}, // numbers are read as the settings file reads them
        {{"", good}, 2, "leerer Dateiname"},
        {{"--json=1", good}, 2, "--json"},
        {{}, 2, "Keine Bilder ausgewählt."},
        {{"--out", "fehlt", good}, 2, "Der feste Zielordner ist nicht verfügbar. Bitte Einstellungen prüfen."},
        {{"--out", (CacheFolder() / "sub").string(), good}, 2, "Der feste Zielordner darf nicht im temporären Bereich liegen."},
    };
    for (const Case& c : cases) {
        const TRun r = RunCli(Base(), c.args);
        EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
}

TEST_F(Cli, UnsupportedAndCorruptFilesAmongGoodOnes) {
    WriteText(Work() / "Notiz.txt", "text");
    WriteText(Work() / "kaputt.jpg", "\xFF\xD8\xFF garbage");
    const std::vector<std::string> args = {
        "--json", "--edge", "150", "--quality", "77", Jpeg("eins.jpg").string(),
        (Work() / "Notiz.txt").string(), (Work() / "kaputt.jpg").string(), Jpeg("zwei.jpg", 100, 400).string()};
    const TRun r = RunCli(Base(), args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    TJson j[4];
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ParseJson(lines[i], j[i])) << lines[i];

    EXPECT_EQ(j[0].name, "eins.jpg");
    EXPECT_EQ(fs::path(j[0].path).filename(), "eins.jpg");
    EXPECT_EQ(fs::path(j[0].path).parent_path().parent_path(), CacheFolder());
    EXPECT_EQ(j[0].w, 150);
    EXPECT_EQ(j[0].h, 100);
    EXPECT_EQ(j[0].quality, 77);
    EXPECT_EQ(j[0].bytes, (long long)fs::file_size(j[0].path));
    EXPECT_EQ(j[0].original, (long long)fs::file_size(Work() / "eins.jpg"));
    EXPECT_EQ(j[0].error, "");

    EXPECT_EQ(j[1].name, "Notiz.txt");
    EXPECT_EQ(j[1].error, "Nicht unterstütztes Bildformat.");
    EXPECT_EQ(j[2].name, "kaputt.jpg");
    EXPECT_EQ(j[2].error, "Bild kann nicht gelesen werden. Bitte Format und Bilddecoder prüfen.");
    for (int i : {1, 2}) {
        EXPECT_EQ(j[i].path, "");
        EXPECT_EQ(j[i].w, 0);
        EXPECT_EQ(j[i].bytes, 0);
    }
    EXPECT_EQ(j[3].w, 38);
    EXPECT_EQ(j[3].h, 150);
}

TEST_F(Cli, FixedFolderPlainOutputAndForcedRanges) {
    fs::create_directories(Work() / "out");
    WriteText(Work() / "out" / "a.jpg", "already there");
    const std::vector<std::string> args = {"--out", (Work() / "out").string(), "--edge", "10", "--quality", "500",
                                           Jpeg("a.jpg").string()};
    const TRun r = RunCli(Base(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string copy = (Work() / "out" / "a (2).jpg").string();
    EXPECT_EQ(r.out.substr(0, r.out.find("   ·   ")), copy);
    EXPECT_NE(r.out.find("   ·   64 × 43   ·   "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   ·   Qualität 100\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadText(Work() / "out" / "a.jpg"), "already there");
    EXPECT_FALSE(fs::exists(Work() / "out" / ".photoMinify9"));
    EXPECT_EQ(r.err, "") << "progress belongs on a terminal only";

    WriteText(Work() / "Notiz.txt", "text");
    const TRun failed = RunCli(Base(), {(Work() / "Notiz.txt").string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "Notiz.txt  –  Nicht unterstütztes Bildformat.\n");
}

TEST_F(Cli, UsesTheSettingsFile) {
    // The settings file of the program picks profile 0 with its own edge;
    // command-line values apply to the profile they name.
    const fs::path ini = SettingsFileName();
    fs::create_directories(ini.parent_path());
    WriteText(ini, "[Programm]\r\nProfil=0\r\n[Profil0]\r\nPixel=120\r\nJPEG=60\r\n[Profil2]\r\nPixel=90\r\n");
    TRun r = RunCli(Base(), {"--json", Jpeg("a.jpg").string()});
    TJson j;
    ASSERT_TRUE(ParseJson(Lines(r.out).at(0), j)) << r.out << r.err;
    EXPECT_EQ(j.w, 120);
    EXPECT_EQ(j.quality, 60);
    r = RunCli(Base(), {"--json", "--quality", "50", "--profile", "2", (Work() / "a.jpg").string()});
    ASSERT_TRUE(ParseJson(Lines(r.out).at(0), j)) << r.out << r.err;
    EXPECT_EQ(j.w, 90);
    EXPECT_EQ(j.quality, 50);
}

TEST_F(Cli, InterruptCancelsAndExits130) {
    std::vector<std::string> args = {"--json"};
    for (int i = 0; i < 12; ++i) args.push_back(Jpeg("g" + std::to_string(i) + ".jpg", 3000, 2000).string());
    const TRun r = RunCli(Base(), args, true);
    EXPECT_EQ(r.status, 130) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 12u);
    int unfinished = 0;
    for (const std::string& l : lines) {
        TJson j;
        ASSERT_TRUE(ParseJson(l, j)) << l;
        if (j.path.empty()) ++unfinished;
        else EXPECT_TRUE(fs::exists(j.path));
    }
    EXPECT_GT(unfinished, 0);
}
