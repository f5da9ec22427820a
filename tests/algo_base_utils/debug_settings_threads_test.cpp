// The process-wide debug settings change under running dumps: one thread switches the dump folder
// and the log levels (as one handle's create and init do) while another dumps and logs (as another
// handle's pipeline does). Every dump path belongs to one of the folders whole, with a stamp of its
// own form; the ThreadSanitizer and AddressSanitizer builds watch the accesses.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "utils/qmr_debug.h"
#include "utils/qmr_log.h"
#include "utils/qmr_utils.h"
#include "utils_test_support.h"

namespace {

constexpr const char* kDumpKey = "vendor.zelo.test.threads.dump_enable";

}  // namespace

TEST(DebugSettingsThreads, DumpsAndLogsWhileAnotherThreadChangesTheSettings) {
    // Folders long enough to live on the heap, and missing, so that no file is written.
    const std::string folderA = ::testing::TempDir() + "missing_dump_folder_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string folderB = ::testing::TempDir() + "missing_dump_folder_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    ASSERT_EQ(qmr::setIntProperty(kDumpKey, 1), 0);
    qmr::Debug::setDumpPath(kDumpKey, folderA.c_str());
    utest::LogLevel restoreLevel(2);
    utest::LogCapture quiet;

    uint8_t pixels[4 * 2] = {};
    YImage gray{};
    gray.format = 9;
    gray.width = 4;
    gray.height = 2;
    gray.data[0] = pixels;
    gray.stride[0] = 4;

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            qmr::Debug::setDumpPath(kDumpKey, (i % 2 != 0 ? folderB : folderA).c_str());
            qmr::Debug::setLogLevel(nullptr, 1 + i % 5);
            g_qmr_log_level.store(qmr::Debug::getLogLevel());
        }
    });
    const std::regex stamp("[0-9]{14}_[0-9]{3}");
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
        paths.push_back(qmr::Debug::dumpImage("frame", gray, true));
        QMR_LOGV("ALGO_BASE", "verbose line %d", i);
    }
    stop.store(true);
    writer.join();
    qmr::Debug::setDumpPath(nullptr, nullptr);

    for (const std::string& path : paths) {
        const std::string* folder = path.rfind(folderA + "/", 0) == 0 ? &folderA
                                    : path.rfind(folderB + "/", 0) == 0 ? &folderB
                                                                        : nullptr;
        ASSERT_NE(folder, nullptr) << path;
        const std::string rest = path.substr(folder->size() + 1);
        const std::string prefix = "3rovoduvo_";
        ASSERT_EQ(rest.rfind(prefix, 0), 0u) << path;
        EXPECT_TRUE(std::regex_match(rest.substr(prefix.size(), 18), stamp)) << path;
        EXPECT_EQ(rest.substr(prefix.size() + 18), "_frame_4x2.gray") << path;
    }
}
