#include <gtest/gtest.h>

#include "platform/ChildProcess.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

using namespace pm::platform;
using namespace std::chrono_literals;

TEST(ChildProcess, OutcomeOfTheHandOver) {
    const struct {
        TChildStart start;
        std::chrono::milliseconds wait;
        TChildResult::TState state;
        int exitCode;
    } cases[] = {
        {{{"sh", "-c", "exit 3"}}, 5000ms, TChildResult::csEnded, 3},
        {{{"/bin/sh", "-c", "kill -9 $$"}}, 5000ms, TChildResult::csEnded, 128 + 9},
        {{{"sh", "-c", "read line || exit 7"}, true}, 5000ms, TChildResult::csEnded, 7}, // input at its end at once
        {{{"sh", "-c", "sleep 2"}}, 50ms, TChildResult::csRunning, 0},
        {{{"pm-no-such-program"}}, 50ms, TChildResult::csNotStarted, 0},
    };
    for (const auto& c : cases) {
        const TChildResult r = StartAndWait(c.start, c.wait);
        EXPECT_EQ(r.State, c.state) << c.start.Arguments.back();
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.start.Arguments.back();
        if (c.state == TChildResult::csNotStarted) {
            EXPECT_EQ(r.Error, std::errc::no_such_file_or_directory);
        } else {
            EXPECT_FALSE(r.Error);
        }
    }
}

// Watched without waiting: the end descriptor turns readable with the status;
// a watcher that closes it early leaves the program running to its end.
TEST(ChildProcess, WatchedStartReportsItsEnd) {
    const TChildWatch ended = StartChild({{"sh", "-c", "exit 5"}});
    ASSERT_EQ(ended.Start.State, TChildResult::csRunning);
    pollfd p{ended.EndFd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    EXPECT_EQ(ReadChildEnd(ended.EndFd), std::optional<int>(5));
    ::close(ended.EndFd);

    const std::string marker = ::testing::TempDir() + "pm-child-" + std::to_string(::getpid());
    std::remove(marker.c_str());
    const TChildWatch left = StartChild({{"sh", "-c", "read line; : > \"$0\"", marker}, true});
    ASSERT_EQ(left.Start.State, TChildResult::csRunning);
    ::close(left.EndFd);
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = ::access(marker.c_str(), F_OK) == 0;
        if (!seen) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen);
    std::remove(marker.c_str());

    const TChildWatch missing = StartChild({{"pm-no-such-program"}});
    EXPECT_EQ(missing.Start.State, TChildResult::csNotStarted);
    EXPECT_EQ(missing.EndFd, -1);
}
