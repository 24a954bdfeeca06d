#include <gtest/gtest.h>

#include "platform/Files.h"

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace pm::platform;
namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    Files() {
        std::string tmpl = (fs::temp_directory_path() / "pm-files-XXXXXX").string();
        FDir = ::mkdtemp(tmpl.data());
    }
    ~Files() override {
        std::error_code ec;
        fs::permissions(FDir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(FDir, ec);
    }

    static void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static std::string Read(const fs::path& file) {
        std::ostringstream out;
        out << std::ifstream(file, std::ios::binary).rdbuf();
        return out.str();
    }
    static mode_t Mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    fs::path FDir;
};

} // namespace

TEST_F(Files, ReaderDeliversTheWholeFileInPiecesAndTellsFailuresApart) {
    std::string content;
    for (int i = 0; i < 5000; ++i) content += char(i * 7);
    Write(FDir / "data", content);

    std::error_code ec;
    TFileReader reader;
    ASSERT_TRUE(reader.Open(FDir / "data", ec)) << ec.message();
    uint64_t size = 0;
    EXPECT_TRUE(reader.Size(size, ec));
    EXPECT_EQ(size, content.size());
    std::string got;
    char piece[1000];
    while (const size_t n = reader.Read(piece, sizeof piece, ec)) got.append(piece, n);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(got, content);

    const struct {
        fs::path path;
        bool opens;
        std::errc error;
    } cases[] = {
        {FDir / "missing", false, std::errc::no_such_file_or_directory},
        {FDir / "data" / "below", false, std::errc::not_a_directory},
        {FDir, true, std::errc::is_a_directory}, // a folder opens; reading it fails
    };
    for (const auto& c : cases) {
        TFileReader r;
        EXPECT_EQ(r.Open(c.path, ec), c.opens) << c.path;
        if (c.opens) {
            EXPECT_EQ(r.Read(piece, sizeof piece, ec), 0u) << c.path;
        }
        EXPECT_EQ(ec, c.error) << c.path << ": " << ec.message();
    }
}

// A FIFO without a writer would block a plain open for good.
TEST_F(Files, ReaderOpensWithoutWaitingAndTellsTheKind) {
    Write(FDir / "data", "content");
    ASSERT_EQ(::mkfifo((FDir / "pipe").c_str(), 0600), 0);
    const struct {
        fs::path path;
        TFileKind kind;
    } cases[] = {
        {FDir / "data", TFileKind::Regular},
        {FDir, TFileKind::Folder},
        {FDir / "pipe", TFileKind::Other},
        {"/dev/null", TFileKind::Other},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        TFileReader r;
        ASSERT_TRUE(r.OpenWithoutWaiting(c.path, ec)) << c.path << ": " << ec.message();
        TFileKind kind{};
        ASSERT_TRUE(r.Kind(kind, ec)) << c.path << ": " << ec.message();
        EXPECT_EQ(kind, c.kind) << c.path;
        if (c.kind == TFileKind::Regular) {
            char piece[100];
            EXPECT_EQ(std::string(piece, r.Read(piece, sizeof piece, ec)), "content");
        }
    }
}

TEST_F(Files, WriterReplacesTheContentAndNeverFollowsALink) {
    const fs::path file = FDir / "part";
    Write(file, "an older and much longer content");
    std::error_code ec;
    {
        TFileWriter writer;
        ASSERT_TRUE(writer.Open(file, ec)) << ec.message();
        writer.Write("new", 3, ec);
        EXPECT_FALSE(ec);
        writer.SyncAndClose(ec);
        EXPECT_FALSE(ec);
        EXPECT_FALSE(writer.IsOpen());
    }
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(Mode(file) & 0022, 0u) << "no one else may write";

    const fs::path victim = FDir / "victim", link = FDir / "link";
    Write(victim, "keep");
    fs::create_symlink(victim, link);
    TFileWriter writer;
    EXPECT_FALSE(writer.Open(link, ec));
    EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels) << ec.message();
    EXPECT_EQ(Read(victim), "keep");
}

TEST_F(Files, PrivateFolders) {
    std::error_code ec;
    const fs::path made = FDir / "made";
    CreatePrivateFolder(made, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(Mode(made), 0700u);

    const fs::path loose = FDir / "loose";
    fs::create_directory(loose);
    ::chmod(loose.c_str(), 0777);
    CreatePrivateFolder(loose, ec); // already there: no failure, rights unchanged
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(Mode(loose), 0777u);
    fs::create_directory_symlink(made, FDir / "link");
    Write(FDir / "file", "");
    ::chmod((FDir / "file").c_str(), 0700);
    CreatePrivateFolder(FDir / "missing" / "below", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

    const struct {
        const char* name;
        bool isPrivate;
        bool error;
    } cases[] = {
        {"made", true, false},  {"loose", false, false}, {"link", false, false}, // a link to a private folder
        {"file", false, false}, {"missing", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPrivateFolder(FDir / c.name, ec), c.isPrivate) << c.name;
        EXPECT_EQ(bool(ec), c.error) << c.name;
    }

    MakeFolderPrivate(loose, ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(IsPrivateFolder(loose, ec));
    MakeFolderPrivate(FDir / "missing", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST_F(Files, MoveDurablyReplacesTheTarget) {
    Write(FDir / "new", "installer");
    Write(FDir / "old", "older installer");
    std::error_code ec;
    MoveDurably(FDir / "new", FDir / "old", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(Read(FDir / "old"), "installer");
    EXPECT_FALSE(fs::exists(FDir / "new"));

    MoveDurably(FDir / "new", FDir / "old", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_EQ(Read(FDir / "old"), "installer");
}
