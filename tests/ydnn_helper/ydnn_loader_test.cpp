// The runtime library record in a process of its own, built once per stand-in variant:
//  ZELO_YDNN_CASE 0: no libydnn.so to open; 1: a library without the optional entry point (and no
//  share-buffer library); 2: a library without a required one; 3: the complete library with the
//  share-buffer library.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "ydnn_test_support.h"

namespace {

using qmr::kYDNNBuffInput;
using qmr::kYDNNBuffOutput;
using qmr::YDNNBuff;
using qmr::YDNNHelper;

#if ZELO_YDNN_CASE == 0
TEST(YdnnLoader, MissingLibraryLeavesTheBindingUnloaded) {
    // A bare name makes the dynamic linker search its usual paths. If a real library turned up
    // there, the binding could load it and the expected code 4 would not hold, so the test skips,
    // after dropping the reference its probe took.
    void* h = dlopen("libydnn.so", RTLD_NOW);
    if (h != nullptr) {
        dlclose(h);
        GTEST_SKIP() << "this machine has a libydnn.so";
    }
    ytest::TempDir dir;
    const auto p = ytest::makeParam(dir.write("m.txt", ytest::identityModel()), 1, {"img"}, {"out"});
    YDNNHelper helper;
    {
        testlog::LogCapture cap;
        EXPECT_EQ(helper.init(p), 4);
        const auto lines = cap.lines();
        // One failed load gives two lines: the first comes from the loader at priority 6, the
        // second says that the library is not loaded.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].prio, 6);
        EXPECT_EQ(lines[0].tag, "QMR_ALGO_BASE");
        EXPECT_EQ(lines[0].text.rfind("[ydnn_symbols.h:", 0), 0u) << lines[0].text;
        EXPECT_NE(lines[0].text.find("] dlopen(libydnn.so) failed!"), std::string::npos);
        EXPECT_NE(lines[1].text.find("libydnn.so is not loaded!"), std::string::npos);
    }
    // A fresh capture starts empty, so the zero count of dlopen failures below covers just the
    // calls made after the first load attempt.
    testlog::LogCapture cap;
    // Argument checks come first; the load is not retried.
    EXPECT_EQ(helper.init(ytest::makeParam("", 1, {"img"}, {"out"})), 3);
    EXPECT_EQ(helper.init(p), 4);
    // A null handle pointer gives 3 even with no library, because arguments are judged before the
    // load state. The same call with a valid pointer gives 4.
    EXPECT_EQ(YDNNHelper::platformInit(nullptr, 0, false), 3);
    void* handle = nullptr;
    EXPECT_EQ(YDNNHelper::platformInit(&handle, 0, false), 4);
    EXPECT_EQ(YDNNHelper::platformUninit(&handle), 4);
    EXPECT_EQ(YDNNHelper::buildOpenclKernels(true), 4);
    EXPECT_EQ(cap.count("dlopen(libydnn.so) failed!"), 0u);
    // The helper never got through init, so run and deinit report 6, the wrong-state code, and not
    // the 4 of a missing library.
    EXPECT_EQ(helper.run(), 6);
    EXPECT_EQ(helper.deinit(), 6);
}
#endif

#if ZELO_YDNN_CASE == 1
TEST(YdnnLoader, MissingOptionalEntryPointLoadsWithOneWarning) {
    ASSERT_TRUE(ytest::standin().ok());
    ytest::TempDir dir;
    const auto p = ytest::makeParam(dir.write("m.txt", ytest::identityModel()), 1, {"img"}, {"out"});
    ytest::BoundNet net;
    {
        testlog::LogCapture cap;
        // This open must be the process's first use of the binding, since the warning comes with
        // the load. It also binds both tensors, which adds no further line to the log.
        ASSERT_EQ(net.open(p), 0);
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].prio, 5);
        EXPECT_EQ(lines[0].text.rfind("[ydnn_symbols.h:", 0), 0u) << lines[0].text;
        EXPECT_NE(lines[0].text.find("] dlsym(ydnnTensorSetOffsetedHostBuffer) failed! "), std::string::npos);
    }
    // The tensor takes 2 x 2 x 3 = 12 bytes, so at offset 8 it ends at byte 20, inside these 32.
    std::vector<uint8_t> mem(32, 0);
    YDNNBuff b = net.inBuff[0];
    b.data = mem.data();
    b.size = 32;
    // An arbitrary descriptor number; the test opens no file for it.
    b.fd = 5;
    b.offset = 8;
    {
        testlog::LogCapture cap;
        EXPECT_EQ(net.helper.setBuff(b, kYDNNBuffInput, -1, "img"), 4);
        EXPECT_TRUE(cap.contains("ydnnTensorSetOffsetedHostBuffer load failed!"));
    }
    // With the same memory, size and descriptor but no offset the bind succeeds, so the absent
    // entry point matters for offset buffers alone. The run shows that the refused bind did no
    // lasting harm.
    b.offset = 0;
    EXPECT_EQ(net.helper.setBuff(b, kYDNNBuffInput, -1, "img"), 0);
    EXPECT_EQ(net.helper.run(), 0);
}

// Without the share-buffer library a tensor that asks for a share buffer fails init with 5.
TEST(YdnnLoader, MissingShareBufferLibrary) {
    ASSERT_TRUE(ytest::standin().ok());
    ytest::TempDir dir;
    auto p = ytest::makeParam(dir.write("m.txt", ytest::identityModel()), 1, {"img"}, {"out"});
    // One tensor asking for a share buffer is enough to need the second library; the input stays
    // an ordinary one.
    p.oNodeCfgs[0].alloc = true;
    p.oNodeCfgs[0].memType = 1;
    YDNNHelper h;
    testlog::LogCapture cap;
    EXPECT_EQ(h.init(p), 5);
    EXPECT_TRUE(cap.contains("] dlopen(libzelo_platform_common.so) failed!"));
    EXPECT_TRUE(cap.contains("zeloCreateShareBufAllocHandler failed!"));
    EXPECT_EQ(ytest::standin().live(), 0);
    // After this failure deinit answers 0, unlike the 6 it gives when the runtime library itself
    // could not be loaded.
    EXPECT_EQ(h.deinit(), 0);
}
#endif

#if ZELO_YDNN_CASE == 2
TEST(YdnnLoader, MissingRequiredEntryPointIsNotUsedAtAll) {
    ASSERT_TRUE(ytest::standin().ok());
    ytest::TempDir dir;
    const auto p = ytest::makeParam(dir.write("m.txt", ytest::identityModel()), 1, {"img"}, {"out"});
    // Tracing starts before init, so the empty trace below proves that no traced runtime function
    // was called once a required symbol was found missing.
    ytest::standin().traceCalls(true);
    YDNNHelper h;
    testlog::LogCapture cap;
    EXPECT_EQ(h.init(p), 4);
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    // A missing required symbol is logged at priority 6, where the missing optional one in the
    // other variant gets 5.
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[0].text.rfind("[ydnn_symbols.h:", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find("] dlsym(ydnnSessionClone) failed! "), std::string::npos);
    EXPECT_EQ(ytest::standin().takeCalls(), "");
    EXPECT_EQ(ytest::standin().live(), 0);
    EXPECT_EQ(YDNNHelper::buildOpenclKernels(false), 4);
}
#endif

#if ZELO_YDNN_CASE == 3
struct ShareStandin {
    ShareStandin() {
        // RTLD_NODELETE keeps the library mapped even after the binding closes its own handle, so
        // the two function pointers stay valid. If the open fails both stay null, and the test
        // asserts on live before calling it.
        void* h = dlopen(ZELO_SHARE_BUF_STANDIN, RTLD_NOW | RTLD_NODELETE);
        if (h == nullptr) return;
        live = reinterpret_cast<int64_t (*)()>(dlsym(h, "zeloShareBufStandinLiveObjects"));
        failNext = reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(h, "zeloShareBufStandinFailNext"));
    }
    int64_t (*live)() = nullptr;
    void (*failNext)(const char*, int32_t) = nullptr;
};
ShareStandin& share() {
    static ShareStandin s;
    return s;
}

// The library is closed by an exit routine registered at the first use: an exit routine registered
// before it runs after it and finds no runtime left.
TEST(YdnnLoader, LibraryIsClosedAtExit) {
    ASSERT_TRUE(ytest::standin().ok());
    // The child must do its first binding call after registering its own routine. Exit routines
    // run in reverse order, so the library closes first, then the lambda sees code 4 and ends with
    // 0. Code 2 means that the load failed, 3 that the lambda never ended the process. With the
    // default fork style the child inherits the parent's state, so this test has to precede those
    // that load the binding.
    EXPECT_EXIT(
        {
            g_qmr_log_level = 0;
            std::atexit([] { _exit(YDNNHelper::buildOpenclKernels(true) == 4 ? 0 : 1); });
            if (YDNNHelper::buildOpenclKernels(true) != 0) _exit(2);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(YdnnLoader, ShareBuffersAllocatedForTheTensorsThatAskForThem) {
    ASSERT_TRUE(ytest::standin().ok());
    ASSERT_NE(share().live, nullptr);
    ytest::TempDir dir;
    auto p = ytest::makeParam(dir.write("m.txt", ytest::identityModel()), 1, {"img"}, {"out"});
    for (auto* c : {&p.iNodeCfgs[0], &p.oNodeCfgs[0]}) {
        c->alloc = true;
        c->memType = 1;
    }
    {
        YDNNHelper h;
        ASSERT_EQ(h.init(p), 0);
        EXPECT_EQ(share().live(), 3);  // the handler and two buffers
        YDNNBuff in, out;
        ASSERT_EQ(h.getBuff(in, kYDNNBuffInput, -1, "img"), 0);
        ASSERT_EQ(h.getBuff(out, kYDNNBuffOutput, -1, "out"), 0);
        ASSERT_GT(in.fd, 0);
        ASSERT_NE(in.data, nullptr);
        EXPECT_EQ(in.size, 12);
        // The largest value is 11 * 20 = 220, so no byte wraps.
        for (int i = 0; i < 12; ++i) static_cast<uint8_t*>(in.data)[i] = static_cast<uint8_t>(i * 20);
        EXPECT_EQ(h.setBuff(in, kYDNNBuffInput, -1, "img"), 6);  // allocated at creation
        ASSERT_EQ(h.run(), 0);
        // The output is read through the pointer obtained before the run, which shows that the
        // runtime wrote straight into the shared memory.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<uint8_t*>(out.data)[i], i * 20);
        EXPECT_EQ(h.deinit(), 0);
        EXPECT_EQ(share().live(), 0);
        EXPECT_EQ(ytest::standin().live(), 0);
    }
    struct Case {
        const char* entry;
        int code;
        std::string line;
    };
    const Case cases[] = {
        {"zeloCreateShareBufAllocHandler", 5, "zeloCreateShareBufAllocHandler failed!"},
        {"zeloShareBufAlloc", 2, "zeloShareBufAlloc failed! ret -3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The failure is used up by one call, which is why the second init on the same helper
        // succeeds.
        share().failNext(c.entry, -3);
        YDNNHelper h;
        testlog::LogCapture cap;
        EXPECT_EQ(h.init(p), c.code);
        EXPECT_TRUE(cap.contains(c.line));
        // When zeloShareBufAlloc fails the handler already exists, so a zero count here means that
        // init released it too.
        EXPECT_EQ(share().live(), 0);
        EXPECT_EQ(ytest::standin().live(), 0);
        ASSERT_EQ(h.init(p), 0);
        EXPECT_EQ(h.deinit(), 0);
        EXPECT_EQ(share().live(), 0);
    }
}
#endif

}  // namespace
