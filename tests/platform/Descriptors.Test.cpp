// Pipes as the clipboard uses them: what the writer sends arrives, a reader
// that stops reading costs the writer at most its deadline, a reader that
// leaves early does not end the writing process, and reading never waits.
#include "platform/Descriptors.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <thread>

using namespace pm::platform;

namespace {

// Reads with ReadAvailable, waiting for the pipe between the calls.
std::string ReadToEnd(int fd, size_t maxBytes) {
    std::string data;
    while (!ReadAvailable(fd, data, maxBytes)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
    }
    return data;
}

} // namespace

TEST(Descriptors, PipeCarriesDataUntilWriterCloses) {
    const TPipe pipe = OpenPipe();
    ASSERT_GE(pipe.Read, 0);
    const std::string big(300000, 'x'); // more than a pipe holds at once
    bool complete = false;
    std::thread writer([&] {
        complete = WriteWithin(pipe.Write, big.data(), big.size(), 10000, 20000);
        CloseDescriptor(pipe.Write);
    });
    EXPECT_EQ(ReadToEnd(pipe.Read, big.size() + 1), big);
    writer.join();
    EXPECT_TRUE(complete);
    CloseDescriptor(pipe.Read);
}

TEST(Descriptors, ReadTakesWhatIsThereAndStopsAtTheLimit) {
    const TPipe pipe = OpenPipe();
    ASSERT_GE(pipe.Read, 0);
    std::string data;
    // The writer stays open and silent: nothing to read, and no wait.
    EXPECT_FALSE(ReadAvailable(pipe.Read, data, 100));
    EXPECT_TRUE(WriteWithin(pipe.Write, "abcdef", 6, 1000, 1000));
    EXPECT_FALSE(ReadAvailable(pipe.Read, data, 100));
    EXPECT_EQ(data, "abcdef");
    EXPECT_TRUE(WriteWithin(pipe.Write, "ghij", 4, 1000, 1000));
    EXPECT_TRUE(ReadAvailable(pipe.Read, data, 8));
    EXPECT_EQ(data, "abcdefgh");
    CloseDescriptor(pipe.Write);
    data.clear();
    EXPECT_TRUE(ReadAvailable(pipe.Read, data, 100));
    EXPECT_EQ(data, "ij");
    CloseDescriptor(pipe.Read);
}

// The reader keeps the pipe open and reads nothing: the writer gives up
// after the stall instead of waiting for ever.
TEST(Descriptors, StuckReaderEndsTheWriteAtItsDeadline) {
    const TPipe pipe = OpenPipe();
    ASSERT_GE(pipe.Read, 0);
    const std::string big(1 << 20, 'z');
    EXPECT_FALSE(WriteWithin(pipe.Write, big.data(), big.size(), 50, 10000));
    EXPECT_FALSE(WriteWithin(pipe.Write, big.data(), big.size(), 10000, 50));
    CloseDescriptor(pipe.Write);
    CloseDescriptor(pipe.Read);
}

TEST(Descriptors, ReaderLeavingEarlyDoesNotEndTheWriter) {
    const TPipe pipe = OpenPipe();
    ASSERT_GE(pipe.Read, 0);
    CloseDescriptor(pipe.Read);
    const std::string data(1000, 'y');
    EXPECT_FALSE(WriteWithin(pipe.Write, data.data(), data.size(), 1000, 1000)); // EPIPE, not SIGPIPE
    CloseDescriptor(pipe.Write);
}
