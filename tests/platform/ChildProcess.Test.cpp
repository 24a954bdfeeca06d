#include <gtest/gtest.h>

#include "platform/ChildProcess.h"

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
