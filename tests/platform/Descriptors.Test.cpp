// Pipes as the clipboard uses them: what the writer sends arrives, a silent
// or slow writer costs at most the wait, a reader that leaves early does not
// end the writing process.
#include "platform/Descriptors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace pm::platform;

TEST(Descriptors, PipeCarriesDataUntilWriterCloses) {
    const TPipe pipe = OpenPipe();
    ASSERT_GE(pipe.Read, 0);
    const std::string big(300000, 'x'); // more than a pipe holds at once
    std::thread writer([&] {
        WriteAll(pipe.Write, big.data(), big.size());
        CloseDescriptor(pipe.Write);
    });
    EXPECT_EQ(ReadWithin(pipe.Read, big.size() + 1, 10000), big);
    writer.join();
    CloseDescriptor(pipe.Read);
}

TEST(Descriptors, ReadStopsAtTheLimitAndAtTheWait) {
    const TPipe pipe = OpenPipe();
    ASSERT_GE(pipe.Read, 0);
    WriteAll(pipe.Write, "abcdef", 6);
    // The writer stays open and silent: the wait ends the read.
    EXPECT_EQ(ReadWithin(pipe.Read, 100, 50), "abcdef");
    WriteAll(pipe.Write, "ghij", 4);
    EXPECT_EQ(ReadWithin(pipe.Read, 2, 50).substr(0, 2), "gh");
    CloseDescriptor(pipe.Write);
    CloseDescriptor(pipe.Read);
}

TEST(Descriptors, ReaderLeavingEarlyDoesNotEndTheWriter) {
    const TPipe pipe = OpenPipe();
    ASSERT_GE(pipe.Read, 0);
    CloseDescriptor(pipe.Read);
    const std::string data(1000, 'y');
    WriteAll(pipe.Write, data.data(), data.size()); // EPIPE, not SIGPIPE
    CloseDescriptor(pipe.Write);
    SUCCEED();
}
