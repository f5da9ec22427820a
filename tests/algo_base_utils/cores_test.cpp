// CPU binding of the calling thread.
#include <sched.h>

#include <thread>

#include "utils/qmr_utils.h"
#include "utils_test_support.h"

namespace {

cpu_set_t currentMask() {
    cpu_set_t m;
    CPU_ZERO(&m);
    sched_getaffinity(0, sizeof(m), &m);
    return m;
}

// The CPUs a thread may be bound to: what the kernel grants a thread that asks for every CPU (the
// online CPUs within the process's cpuset). A mask set with taskset alone is narrower than that, and
// a thread may leave it.
cpu_set_t grantableMask() {
    cpu_set_t granted;
    std::thread([&] {
        cpu_set_t every;
        CPU_ZERO(&every);
        for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &every);
        sched_setaffinity(0, sizeof(every), &every);
        granted = currentMask();
    }).join();
    return granted;
}

TEST(BindingCores, MaskIsTheRangeWithinTheAllowedCpus) {
    const cpu_set_t start = currentMask();
    const cpu_set_t allowed = grantableMask();
    int lowest = -1;
    for (int c = 0; c < CPU_SETSIZE && lowest < 0; ++c) {
        if (CPU_ISSET(c, &allowed)) lowest = c;
    }
    ASSERT_GE(lowest, 0);
    struct Range {
        int beg, end;
    };
    const Range ranges[] = {{4, 7}, {7, 4}, {-2, 1}, {lowest, lowest}, {-5, -1}, {1023, 4000}, {0, 1023}};
    for (const auto& r : ranges) {
        cpu_set_t expect;
        CPU_ZERO(&expect);
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (c >= r.beg && c <= r.end && CPU_ISSET(c, &allowed)) CPU_SET(c, &expect);
        }
        // A fresh thread per case starts from the process's mask.
        std::thread([&] {
            const int ret = qmr::bindingCores(r.beg, r.end);
            const cpu_set_t now = currentMask();
            if (CPU_COUNT(&expect) == 0) {
                EXPECT_EQ(ret, -1) << r.beg << ".." << r.end;  // refused: the mask stays as it was
                EXPECT_TRUE(CPU_EQUAL(&now, &start)) << r.beg << ".." << r.end;
            } else {
                EXPECT_EQ(ret, 0) << r.beg << ".." << r.end;
                EXPECT_TRUE(CPU_EQUAL(&now, &expect)) << r.beg << ".." << r.end;
            }
        }).join();
    }
}

TEST(BindingCores, LogsTheRangeWhenInfoIsOn) {
    std::thread([] {
        utest::LogCapture cap;
        {
            utest::LogLevel lv(2);
            qmr::bindingCores(0, 1023);
            EXPECT_FALSE(cap.contains("bindingCores"));
        }
        utest::LogLevel lv(3);
        qmr::bindingCores(0, 1023);
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].prio, 4);
        EXPECT_NE(lines[0].text.find("[qmr_utils.cpp:"), std::string::npos);
        EXPECT_NE(lines[0].text.find("bindingCores beg 0 end 1023 result 0x"), std::string::npos);
    }).join();
}

}  // namespace
