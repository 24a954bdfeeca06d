#include <gtest/gtest.h>

#include <sched.h>

#include "platform/Processors.h"

using namespace pm::platform;

TEST(Processors, QuotaTextsRoundUp) {
    struct Case { const char* text; int32_t processors; };
    const Case cases[] = {
        {"max 100000\n", 0},       {"100000 100000\n", 1}, {"150000 100000\n", 2}, {"50000 100000", 1},
        {"400000 100000", 4},      {"", 0},                {"garbage", 0},         {"-1 100000", 0},
        {"100000 0", 0},           {"12x 100000", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ProcessorsOfQuota(c.text), c.processors) << '"' << c.text << '"';
    EXPECT_EQ(ProcessorsOfQuota(-1, 100000), 0) << "v1: no quota";
    EXPECT_EQ(ProcessorsOfQuota(250000, 100000), 3);
}

TEST(Processors, NeverMoreThanTheAffinityMask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int32_t n = UsableProcessors();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, CPU_COUNT(&set));
}
