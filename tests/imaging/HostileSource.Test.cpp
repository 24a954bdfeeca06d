// Sources that are not what their names promise: FIFOs, devices, folders,
// files too large to read, and tiny files that claim huge pictures. Each fails
// alone, at once, and without the memory it claims.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DecodeFixtures.h"
#include "base/Error.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/Resize.Memory.h"
#include "imaging/Resize.MemoryClaim.h"
#include "imaging/Resize.SourceFile.h"
#include "imaging/codecs/Resize.Decoder.h"
#include "platform/SystemError.h"

#if defined(__SANITIZE_ADDRESS__)
#define PM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define PM_SANITIZED 1
#endif
#endif

namespace pm::test {
namespace {

namespace fs = std::filesystem;

std::string LoadFailure(const fs::path& path) {
    TImage image;
    int64_t size = 0;
    try {
        LoadSource(image, TSourceImage{path, {}}, size);
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

class HostileSource : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pm-hostile-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// A FIFO would block the open until a writer comes, /dev/zero would be read
// until memory runs out; both end at once, like a folder named like a photo.
TEST_F(HostileSource, OnlyRegularFilesAreRead) {
    ASSERT_EQ(::mkfifo((dir_ / "pipe.jpg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero.jpg");
    fs::create_directory(dir_ / "folder.jpg");
    {
        std::ofstream(dir_ / "real.png", std::ios::binary).write("\x89PNG\r\n\x1a\n", 8);
    }
    fs::create_symlink(dir_ / "real.png", dir_ / "link.png");
    const std::pair<const char*, std::string> cases[] = {
        {"pipe.jpg", kNotAnImageMessage},
        {"zero.jpg", kNotAnImageMessage},
        {"folder.jpg", platform::SystemErrorText(EISDIR)},
        // A link to a regular file is read like the file.
        {"link.png", kDecodeFailedMessage},
    };
    for (const auto& [name, message] : cases) EXPECT_EQ(LoadFailure(dir_ / name), message) << name;
    if (fs::exists("/dev/null")) {
        fs::create_symlink("/dev/null", dir_ / "null.jpg");
        EXPECT_EQ(LoadFailure(dir_ / "null.jpg"), kNotAnImageMessage);
    }
}

TEST_F(HostileSource, FilesAboveTheCapAreNotRead) {
    const fs::path big = dir_ / "big.tif";
    { std::ofstream(big, std::ios::binary).put('I'); }
    // Sparse: no disk space and no memory is spent on it.
    fs::resize_file(big, kMaxSourceFileBytes + 1);
    EXPECT_EQ(LoadFailure(big), kSourceTooLargeMessage);
    fs::resize_file(big, 16);
    EXPECT_EQ(LoadFailure(big), kNotAnImageMessage);
}

// Peak memory of a fresh process that decodes one file; the decoding happens
// in a child so that the parent's own allocations do not count.
[[maybe_unused]] long ChildPeakKiB(const fs::path& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const Bytes bytes = ReadAll(path);
        TImage image;
        bool failed = false;
        try {
            DecodeImageBytes(image, bytes.data(), bytes.size());
        } catch (const Error&) {
            failed = true;
        }
        ::_exit(failed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// A kilobyte that claims 20000 x 20000 pixels must fail without the 1.2 GB
// such a picture needs, even where the claim is valid (a flat WebP of 16384 x
// 16384 in 32 bytes decodes, but to 800 MB in seconds). The child inherits the test's own memory, so the
// bound is on the growth over it.
TEST(HostileSourceBomb, TinyFilesClaimingHugePicturesFailSmall) {
#ifdef PM_SANITIZED
    GTEST_SKIP() << "peak memory means nothing under a sanitizer";
#else
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    for (const char* name : {"jpeg-bomb-eoi.jpg", "png-bomb-idat.png", "tiff-bomb-strip.tif", "gif-bomb-screen.gif",
                             "webp-flat-16384.webp", "jpeg-huge-sof.jpg", "png-huge-ihdr.png", "bmp-rle8-bomb.bmp",
                             "bmp-rgb-bomb.bmp", "jpeg-progressive-padded.jpg", "jpeg-progressive-cut.jpg",
                             "psd-bomb-raw.psd", "gif-bomb-padded.gif", "webp-flat-padded.webp"}) {
        const fs::path path = fs::path(PM_TEST_DATA) / "crashers" / name;
        const auto start = std::chrono::steady_clock::now();
        const long peak = ChildPeakKiB(path);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ASSERT_GE(peak, 0) << name << " decoded or crashed";
        // Reported, not asserted: the machine is shared.
        std::printf("%s: %.1f ms, peak %ld KiB (test process %ld KiB)\n", name, ms, peak, self.ru_maxrss);
        EXPECT_LT(peak - self.ru_maxrss, 100L * 1024) << name;
    }
#endif
}

// Claims of two decodes share what the machine has: one that fits alone waits
// for the other, one that can never fit fails at once.
TEST(DecodeMemory, ClaimsShareTheMachine) {
    const uint64_t capacity = DecodeMemoryCapacity();
    ASSERT_GT(capacity, 0u);
    TMemoryClaim tooMuch;
    EXPECT_FALSE(tooMuch.Claim(capacity + (uint64_t(1) << 30)));
    EXPECT_EQ(tooMuch.Bytes(), 0u);

    TMemoryClaim first;
    ASSERT_TRUE(first.Claim(capacity / 4 * 3));
    std::atomic<bool> granted{false};
    std::atomic<bool> returned{false};
    std::thread second([&] {
        TMemoryClaim claim;
        granted = claim.Claim(capacity / 2);
        returned = true;
    });
    // The claim either returns at once or blocks, whichever comes first.
    while (!returned && WaitingMemoryClaims() == 0) std::this_thread::yield();
    EXPECT_FALSE(granted.load()) << "both together would exceed the machine";
    first.Release();
    second.join();
    EXPECT_TRUE(granted.load());
}

// Waiting claims are served in the order they came: a small claim that would
// fit beside the held one still waits behind a large one that came first.
TEST(DecodeMemory, WaitingClaimsAreServedInOrder) {
    const uint64_t capacity = DecodeMemoryCapacity();
    ASSERT_GT(capacity, 0u);
    // A large claim waits behind the first; a small one that would fit beside
    // the first must wait behind the large one. Once the first goes, only the
    // large one fits, and the small one follows when the large one is given
    // back, so the order of the grants is the order the test sees.
    TMemoryClaim first;
    ASSERT_TRUE(first.Claim(capacity / 4 * 3));
    std::mutex lock;
    std::string order;
    std::atomic<bool> smallDone{false};
    const auto claimer = [&](char name, uint64_t bytes, std::atomic<bool>* done) {
        TMemoryClaim claim;
        const bool granted = claim.Claim(bytes);
        {
            const std::lock_guard<std::mutex> hold(lock);
            order.push_back(granted ? name : '-');
        }
        if (done) *done = true;
    };
    std::thread large(claimer, 'L', capacity / 8 * 7, nullptr);
    while (WaitingMemoryClaims() == 0) std::this_thread::yield();
    std::thread small(claimer, 'S', capacity / 5, &smallDone);
    while (!smallDone && WaitingMemoryClaims() < 2) std::this_thread::yield();
    EXPECT_FALSE(smallDone.load()) << "the small claim overtook the large one";
    first.Release();
    large.join();
    small.join();
    EXPECT_EQ(order, "LS");
}

} // namespace
} // namespace pm::test
