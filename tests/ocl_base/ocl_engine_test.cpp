// OpenCLEngine on PoCL: set-up, the program-binary store, kernels, 2-D enqueues and the cache file.
// Each test runs in a process of its own under ctest (the store and the device are process-wide);
// starts with a cache file run in child processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ocl_base/framework/OpenCLEngine.h"
#include "log_capture.h"
#include "ocl_test_util.h"

namespace {

using ocltest::TempDir;
using ocltest::VerboseLog;

// Asks for the length first and then for the text, as clGetDeviceInfo requires for strings of
// unknown length. A failed or empty query gives "", so a caller compares against an empty string
// instead of reading an unset buffer.
std::string deviceString(cl_device_id device, cl_device_info what) {
    size_t size = 0;
    if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return "";
    std::string text(size, '\0');
    clGetDeviceInfo(device, what, size, &text[0], nullptr);
    // The size reported by OpenCL counts the terminating NUL. Going through c_str() drops it: a
    // reported size of 5 for "pocl" gives a string of length 4. Returning text itself would keep
    // the NUL and make every comparison with the engine's strings fail.
    return text.c_str();
}

// The driver version as the cache key: spaces, colons and dots become underscores.
std::string keyOf(std::string driver) {
    // A driver version "3.1 a:b" becomes "3_1_a_b". Neighbouring separators are not merged, so the
    // length stays the same.
    for (char& c : driver) {
        if (c == ' ' || c == ':' || c == '.') c = '_';
    }
    return driver;
}

// Joins driver key and version tag with an underscore and cuts the result at 255 characters. With
// its NUL it then fills at most 256 bytes, which is where expectRebuilt reads the record count.
std::string expectedHeader(const std::string& driverKey) {
    return (driverKey + "_" + ocltest::kVersionTag).substr(0, 255);
}

// Starts the engine without a cache folder and checks each thing it derives from the device
// against the same value queried straight from OpenCL, so the test doesn't depend on one PoCL
// release.
TEST(OclEngine, SetsUpThroughTheDeviceFallbackAndBuildsBothPrograms) {
    VerboseLog verbose;
    testlog::LogCapture log;
    // The log capture is set up before this line because the lines checked below are logged while
    // the constructor runs.
    OpenCLEngine engine(nullptr, nullptr, true, nullptr, 7);
    ASSERT_NE(engine.getDevice()(), nullptr);
    ASSERT_NE(engine.getContext()(), nullptr);
    ASSERT_NE(engine.getQueue()(), nullptr);

    const cl_device_id device = engine.getDevice()();
    cl_device_type type = 0;
    ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
    // PoCL offers a CPU device only: the engine took it, and said so once.
    EXPECT_EQ(type & CL_DEVICE_TYPE_GPU, 0u);
    EXPECT_EQ(log.count("No GPU device on the platform, using its first device of any type"), 1u);

    const std::string name = deviceString(device, CL_DEVICE_NAME);
    EXPECT_EQ(engine.getDeviceName(), name);
    EXPECT_TRUE(log.contains("device name:" + name + " \n"));
    // The key is worked out here from the raw driver string. Cache headers are built from this
    // form, so a change to the replacement rules makes existing cache files stale.
    const std::string key = keyOf(deviceString(device, CL_DRIVER_VERSION));
    EXPECT_EQ(engine.getDriverVersion(), key);
    EXPECT_TRUE(log.contains("device version: " + key + " \n"));
    // Family is 0 for a name containing "Adreno", 1 for "Mali" and 2 for anything else. Adreno is
    // looked for first.
    EXPECT_EQ(engine.getFamily(), name.find("Adreno") != std::string::npos ? 0
                                  : name.find("Mali") != std::string::npos ? 1
                                                                           : 2);

    // The result of this query is not checked: a device that doesn't know the half-precision
    // property leaves half at 0, which selects the float macros below.
    cl_device_fp_config half = 0;
    clGetDeviceInfo(device, CL_DEVICE_HALF_FP_CONFIG, sizeof half, &half, nullptr);
    EXPECT_EQ(engine.isFP16(), half != 0);
    const std::string macros = half != 0 ? " -DUSE_FP16 -DFLOAT=half -DFLOAT4=half4 -DREAD_IMAGEF=read_imageh"
                                           " -DWRITE_IMAGEF=write_imageh"
                                         : " -DFLOAT=float -DFLOAT4=float4 -DREAD_IMAGEF=read_imagef"
                                           " -DWRITE_IMAGEF=write_imagef";
    // The whole option string is compared, so the order of the options and the leading space of
    // the macros count. Kernel sources are written against FLOAT, FLOAT4, READ_IMAGEF and
    // WRITE_IMAGEF, and these must switch together between half and float.
    EXPECT_EQ(engine.getBuildOptions(), "-cl-std=CL2.0 -cl-mad-enable" + macros);

    // No cache folder: both programs built from their sources.
    EXPECT_TRUE(log.contains("...... Error: file path is invalid! \n"));
    EXPECT_EQ(log.count("buildProgramBinariesFromSources success"), 1u);
    const ProgramBinaryStore& store = OpenCLEngine::getProgramBinaryStore();
    EXPECT_TRUE(store.built.load());
    // An ASSERT, because at() below throws when a program is absent. Exactly two entries are
    // expected, keyed by the program names that createKernel takes.
    ASSERT_EQ(store.binaries.size(), 2u);
    EXPECT_FALSE(store.binaries.at("relight").empty());
    EXPECT_FALSE(store.binaries.at("rotate_rgb").empty());
}

// Two handles initialised at once on two threads: one discovery, one build, two working engines.
TEST(OclEngine, TwoEnginesOnTwoThreadsShareTheStoreBuiltOnce) {
    VerboseLog verbose;
    testlog::LogCapture log;
    // Each thread writes only its own element and the main thread reads them after the joins, so
    // no lock is needed. A vector<bool> would not do here, since its elements may share a byte.
    bool ok[2] = {false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run. The array is captured by reference and outlives them.
        threads.emplace_back([&ok, i] {
            // The engine is declared before the kernels, so the kernels are released first when
            // the thread's function ends.
            OpenCLEngine engine(nullptr, nullptr, true, nullptr, 7);
            cl::Kernel rotate;
            cl::Kernel relight;
            ok[i] = engine.getQueue()() != nullptr && engine.createKernel("rotate_rgb", "rotate_0", &rotate) &&
                    engine.createKernel("relight", "box_blur", &relight) && rotate() != nullptr &&
                    relight() != nullptr;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    // With two engines starting together, a count of 1 shows that the second one waited for or
    // reused the first one's discovery. Without that sharing the line would appear twice.
    EXPECT_EQ(log.count("No GPU device on the platform"), 1u);
    EXPECT_EQ(log.count("buildProgramBinariesFromSources success"), 1u);

    // A later engine finds the store built.
    OpenCLEngine third(nullptr, nullptr, true, nullptr, 7);
    cl::Kernel kernel;
    EXPECT_TRUE(third.createKernel("relight", "box_blur", &kernel));
    // The capture has run since the start of the test, so the total must still be 1. A third
    // engine that compiled again would bring it to 2.
    EXPECT_EQ(log.count("buildProgramBinariesFromSources success"), 1u);
}

TEST(OclEngine, CreateKernel) {
    VerboseLog verbose;
    OpenCLEngine engine(nullptr, nullptr, true, nullptr, 7);
    struct Case {
        const char* program;
        const char* kernel;
        bool ok;
        bool madeKernel;
        const char* line;  // logged when not empty
    };
    // An empty kernel name asks for the program alone: it succeeds for "relight" and leaves the
    // kernel null. With an unknown program the empty name fails as well, but with a different
    // message than a named kernel gives.
    const std::vector<Case> cases = {
        {"relight", "box_blur", true, true, ""},
        {"rotate_rgb", "rotate_0", true, true, ""},
        {"relight", "", true, false, ""},
        {"relight", "no_such_kernel", false, false, "Failed to create kernel no_such_kernel (program relight)\n"},
        {"no_such_program", "box_blur", false, false, "Failed to find program binary no_such_program\n"},
        {"no_such_program", "", false, false, "Failed to recreate program sources\n"},
    };
    for (const Case& c : cases) {
        // A fresh capture and a fresh kernel for each case, so that neither a line nor a handle
        // from an earlier case can satisfy the checks of a later one.
        testlog::LogCapture log;
        cl::Kernel kernel;
        EXPECT_EQ(engine.createKernel(c.program, c.kernel, &kernel), c.ok) << c.program << "/" << c.kernel;
        EXPECT_EQ(kernel() != nullptr, c.madeKernel) << c.program << "/" << c.kernel;
        if (*c.line != '\0') {
            EXPECT_TRUE(log.contains(c.line)) << c.line;
        }
    }
    testlog::LogCapture log;
    // The program and kernel names are valid here, so the null output pointer is the only reason
    // to fail.
    EXPECT_FALSE(engine.createKernel("relight", "box_blur", nullptr));
    EXPECT_TRUE(log.contains("ERROR: kernel is nullptr! \n"));
}

// Counts its work items and notes the global size it was given.
const char* kCountSource = R"CLC(
__kernel void count_items(__global int* out) {
    if (get_global_id(0) == 0 && get_global_id(1) == 0) {
        out[0] = (int)get_global_size(0);
        out[1] = (int)get_global_size(1);
    }
    atomic_inc(&out[2]);
}
)CLC";

// The kernel reports the size it really ran with, so the test sees the rounding from the device's
// side. Its counter is raised with atomic_inc because work items run concurrently and a plain
// increment could lose counts.
TEST(OclEngine, Enqueue2DKernelRoundsGlobalSizesUpToWholeGroups) {
    VerboseLog verbose;
    OpenCLEngine engine(nullptr, nullptr, true, nullptr, 7);
    cl_int err = CL_SUCCESS;
    // The false argument stops the constructor from building, so creation and build errors are
    // checked separately.
    cl::Program program(engine.getContext(), std::string(kCountSource), false, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(program.build(std::vector<cl::Device>{engine.getDevice()}), CL_SUCCESS);
    cl::Kernel kernel(program, "count_items", &err);
    ASSERT_EQ(err, CL_SUCCESS);

    struct Case {
        std::vector<int32_t> global;
        std::vector<int32_t> local;
        int32_t runX, runY;
    };
    // Each global size is raised to the next multiple of the local size: 1000 with 32 needs 32
    // groups and becomes 1024, 10 with 4 needs 3 groups and becomes 12. Sizes that are already
    // multiples, such as 64 with 32, stay as they are.
    const std::vector<Case> cases = {
        {{1000, 3}, {32, 1}, 1024, 3},
        {{64, 10}, {32, 4}, 64, 12},
        {{1, 1}, {1, 1}, 1, 1},
    };
    for (const Case& c : cases) {
        // The buffer starts from these zeros because the kernel only adds to the third element. A
        // new buffer per case keeps the counts of one case out of the next.
        int zeros[3] = {0, 0, 0};
        const cl_mem out = clCreateBuffer(engine.getContext()(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                          sizeof zeros, zeros, &err);
        ASSERT_EQ(err, CL_SUCCESS);
        // The same kernel object serves all the cases, so its argument has to be set again to the
        // new buffer each time.
        ASSERT_EQ(clSetKernelArg(kernel(), 0, sizeof out, &out), CL_SUCCESS);
        cl::Event event;
        ASSERT_TRUE(engine.enqueue2DKernel(kernel, c.global, c.local, &event)) << c.global[0];
        // Waiting for the event first means the mapped values are final, whichever order the queue
        // runs its commands in. It also shows that the engine filled in the event.
        ASSERT_EQ(event.wait(), CL_SUCCESS);
        // The map is blocking, so the pointer can be read at once. It is valid only until the
        // unmap below, which is why the three checks stand in between.
        int* seen = static_cast<int*>(clEnqueueMapBuffer(engine.getQueue()(), out, CL_TRUE, CL_MAP_READ, 0,
                                                         3 * sizeof(int), 0, nullptr, nullptr, &err));
        ASSERT_EQ(err, CL_SUCCESS);
        EXPECT_EQ(seen[0], c.runX);
        EXPECT_EQ(seen[1], c.runY);
        // The item count must match the rounded range: 1024 * 3 = 3072 in the first case, and 64 *
        // 12 = 768 in the second.
        EXPECT_EQ(seen[2], c.runX * c.runY);
        clEnqueueUnmapMemObject(engine.getQueue()(), out, seen, 0, nullptr, nullptr);
        clReleaseMemObject(out);
    }

    // Refused before anything is enqueued.
    const std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> refused = {
        {{1000}, {32, 1}}, {{1000, 1}, {32}}, {{1000, 1, 1}, {32, 1, 1}}, {{}, {}},
        {{1000, 1}, {0, 1}}, {{1000, 1}, {32, 0}}, {{0, 1}, {32, 1}}, {{1000, -1}, {32, 1}}, {{1000, 1}, {-32, 1}},
    };
    // The pairs cover size lists that don't hold exactly two entries, and zero or negative values
    // on either side. A zero local size matters most, as rounding up to a multiple of it has no
    // meaning.
    for (const auto& r : refused) EXPECT_FALSE(engine.enqueue2DKernel(kernel, r.first, r.second, nullptr));
    // A default cl::Kernel holds a null handle. The sizes are valid here, so only the handle can
    // cause the refusal.
    EXPECT_FALSE(engine.enqueue2DKernel(cl::Kernel(), {1000, 1}, {32, 1}, nullptr));
}

TEST(OclEngine, UpdateDeviceNameFollowsTheDeviceNameRules) {
    OpenCLEngine engine(nullptr, nullptr, true, nullptr, 7);
    ASSERT_TRUE(engine.updateDeviceName());
    const cl_device_id device = engine.getDevice()();
    const std::string name = deviceString(device, CL_DEVICE_NAME);
    const std::string version = deviceString(device, CL_DEVICE_VERSION);
    // A Mali name is kept whatever its length, an Adreno name only when it is longer than 19
    // characters. Other devices, PoCL's included, take their name from the version string.
    const bool keep = name.find("Mali") != std::string::npos ||
                      (name.find("Adreno") != std::string::npos && name.size() > 19);
    // OpenCL fixes the start of the version string as "OpenCL", a space, major.minor and a space.
    // For "OpenCL 3.0 PoCL" that is 7 + 3 + 1 = 11 characters, so the name becomes "PoCL".
    EXPECT_EQ(engine.getDeviceName(), keep ? name : version.substr(11));
}

TEST(OclEngine, OpenCLCVersionGivesTheFallbackStandard) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"OpenCL C 1.2 pocl", "-cl-std=CL1.2"}, {"OpenCL C 1.1", "-cl-std=CL1.1"},
        {"OpenCL C 3.0 ", "-cl-std=CL3.0"},     {"OpenCL C 2.0 Adreno(TM) 640", ""},
        {"OpenCL C ", ""},                      {"OpenCL C 3", ""},
        {"OpenCL 1.2", ""},                     {"", ""},
    };
    // Only the text "OpenCL C " followed by a full major.minor yields an option, and text after
    // the number is ignored. Version 2.0 yields none, as the normal build options already ask for
    // CL2.0.
    for (const auto& c : cases) EXPECT_EQ(OpenCLEngine::stdOptionFor(c.first), c.second) << c.first;
}

// ---- Starts with a cache folder, each in a child process of its own. ----

struct ChildRun {
    // Stays at -1 when the child could not be started, so a check for status 0 fails instead of
    // passing on empty output.
    int status = -1;
    std::string out;
    bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
    size_t count(const std::string& text) const {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches would count too.
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
};

ChildRun runChild(const std::string& folder, const std::string& kernels = "relight box_blur rotate_rgb rotate_0") {
    ChildRun run;
    // The folder is quoted to stay one argument, while the kernel list is left bare so that the
    // shell splits it into the program and kernel pairs the child reads.
    FILE* pipe = popen((std::string(ZELO_OCL_ENGINE_CHILD) + " '" + folder + "' " + kernels).c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
    // The pipe is read to its end before this call, which waits for the child. Waiting first could
    // hang once the child's output had filled the pipe.
    const int status = pclose(pipe);
    // A child ended by a signal gives 128 plus its number, as a shell does: signal 11 becomes 139
    // and can't be taken for one of the child's own exit codes.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The device's cache key and the binaries of two small programs, compiled in this process.
struct DeviceFacts {
    std::string key;
    std::vector<unsigned char> relight;
    std::vector<unsigned char> rotate;
};

// Both small programs define the kernel names that the child asks for, box_blur and rotate_0, so a
// kernel can be created from them once they are loaded under the real program names.
const char* kSmallRelight =
    "__kernel void box_blur(__global int* p) { p[get_global_id(0)] = 1; }\n";
const char* kSmallRotate =
    "__kernel void rotate_0(__global int* p) { p[get_global_id(0)] = 2; }\n";

DeviceFacts deviceFacts() {
    DeviceFacts facts;
    OpenCLEngine engine(nullptr, nullptr, true, nullptr, 7);
    facts.key = engine.getDriverVersion();
    for (auto* pair : {&facts.relight, &facts.rotate}) {
        cl_int err = CL_SUCCESS;
        cl::Program program(engine.getContext(), std::string(pair == &facts.relight ? kSmallRelight : kSmallRotate),
                            false, &err);
        // Built with the engine's own options. On failure the vector stays empty and the loop goes
        // on; the test that needs the binaries asserts that they aren't empty, the others use only
        // the key.
        if (err != CL_SUCCESS || program.build(std::vector<cl::Device>{engine.getDevice()},
                                               engine.getBuildOptions().c_str()) != CL_SUCCESS) {
            continue;
        }
        auto binaries = program.getInfo<CL_PROGRAM_BINARIES>(&err);
        // The program was built for one device, so one binary is expected. Any other number leaves
        // the vector empty.
        if (err == CL_SUCCESS && binaries.size() == 1) *pair = binaries[0];
    }
    return facts;
}

TEST(OclEngineCache, ValidFileLoadsWithoutCompiling) {
    const DeviceFacts facts = deviceFacts();
    ASSERT_FALSE(facts.relight.empty());
    ASSERT_FALSE(facts.rotate.empty());
    TempDir dir("engine_valid");
    const auto file = ocltest::cacheFile(expectedHeader(facts.key), 2,
                                         {ocltest::record("relight", facts.relight),
                                          ocltest::record("rotate_rgb", facts.rotate)});
    ASSERT_TRUE(ocltest::writeBytes(dir.file(ocltest::kCacheName), file));

    const ChildRun run = runChild(dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.has("file is valid, binary version is " + expectedHeader(facts.key) + "! ")) << run.out;
    EXPECT_TRUE(run.has("buildProgramBinaries from bin files success! ")) << run.out;
    // The kernels would also work after a rebuild, so this zero is what shows that they came from
    // the file.
    EXPECT_EQ(run.count("buildProgramBinariesFromSources success"), 0u) << run.out;
    EXPECT_TRUE(run.has("KERNEL relight box_blur ok")) << run.out;
    EXPECT_TRUE(run.has("KERNEL rotate_rgb rotate_0 ok")) << run.out;
    // Two lines through the pipeline log per record.
    EXPECT_TRUE(run.has("binaryOcl.path = relight")) << run.out;
    EXPECT_TRUE(run.has("binaryOcl.size = " + std::to_string(facts.rotate.size()) + " Byte")) << run.out;
    // A start that loads the file must leave it byte for byte as it was.
    EXPECT_EQ(ocltest::readBytes(dir.file(ocltest::kCacheName)), file);
}

// A start that rebuilds: the programs come from the sources, and the file is rewritten when the
// binaries fit into it; otherwise the engine says once why it was not written.
void expectRebuilt(const ChildRun& run, const TempDir& dir, const std::string& key,
                   const std::vector<unsigned char>& before) {
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.has("KERNEL relight box_blur ok")) << run.out;
    EXPECT_TRUE(run.has("KERNEL rotate_rgb rotate_0 ok")) << run.out;
    const size_t at = run.out.find("mBinParamsSize: ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Skips the 16 characters of "mBinParamsSize: " and reads the number after them. The real
    // binary size depends on the device, so the branch to check is chosen from what the child
    // reports.
    const long binaries = std::stol(run.out.substr(at + 16));
    const auto after = ocltest::readBytes(dir.file(ocltest::kCacheName));
    // Each of the two records costs 260 bytes on top of its binary, 520 together. Binaries of
    // 100000 bytes need 100520 and fit into 119740; 119300 bytes would need 119820 and don't.
    if (binaries + 2 * 260 <= 119740) {
        ASSERT_EQ(after.size(), ocltest::kCacheFileSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data())), expectedHeader(key));
        // The record count sits right after the 256-byte header, low byte first. The first record
        // starts at 260 and its name four bytes later, at 264.
        EXPECT_EQ(after[256] | after[257] << 8 | after[258] << 16 | after[259] << 24, 2);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + 264)), "relight");
        EXPECT_TRUE(run.has("write files to ")) << run.out;
        // The next start loads it.
        const ChildRun next = runChild(dir.path());
        // Loading the rewritten file in another process checks the writer against the reader,
        // beyond the few bytes looked at above.
        EXPECT_TRUE(next.has("buildProgramBinaries from bin files success! ")) << next.out;
        EXPECT_TRUE(next.has("KERNEL rotate_rgb rotate_0 ok")) << next.out;
    } else {
        // When the binaries don't fit, the old file must stay untouched. For a start without a
        // file, before is empty and the read must come back empty as well.
        EXPECT_EQ(after, before);
        EXPECT_EQ(run.count("cache file not written: 2 programs need " + std::to_string(binaries + 520) +
                            " bytes, the file holds 119740"),
                  1u)
            << run.out;
    }
    // No temporary file is left behind.
    for (const std::string& name : dir.listing()) EXPECT_EQ(name, ocltest::kCacheName);
}

TEST(OclEngineCache, FileOfAnotherDriverIsRebuilt) {
    const std::string key = deviceFacts().key;
    TempDir dir("engine_stale");
    // The version tag is the current one, so only the driver part of the header differs.
    const std::string stale = "0_9_old_driver_" + ocltest::kVersionTag;
    const auto file = ocltest::cacheFile(stale, 2, {ocltest::record("relight", 100, 1),
                                                    ocltest::record("rotate_rgb", 100, 2)});
    ASSERT_TRUE(ocltest::writeBytes(dir.file(ocltest::kCacheName), file));
    const ChildRun run = runChild(dir.path());
    EXPECT_TRUE(run.has("binary version: " + stale + " is invalid!! ")) << run.out;
    EXPECT_TRUE(run.has("file is invalid!! Need to recreate ocl binaries file!! ")) << run.out;
    expectRebuilt(run, dir, key, file);
}

TEST(OclEngineCache, DamagedOrMissingFilesAreRebuilt) {
    const std::string key = deviceFacts().key;
    const std::string header = expectedHeader(key);
    struct Case {
        const char* what;
        std::vector<unsigned char> file;  // empty: no file
        const char* line;
    };
    // Every file here carries the right header, so the start gets past the version check and
    // reaches the check named in the case. The size 200000 is more than the whole file can hold,
    // and "rotate" shows that a program name must match in full.
    const std::vector<Case> cases = {
        {"no file", {}, "Error: failed to open "},
        {"short file", ocltest::cacheFile(header, 2, {ocltest::record("relight", 10, 1),
                                                      ocltest::record("rotate_rgb", 10, 2)}, 5000),
         "file is damaged: wrong file size"},
        {"count 0", ocltest::cacheFile(header, 0, {}), "file is damaged: record count out of range"},
        {"negative size", ocltest::cacheFile(header, 2, {ocltest::record("relight", 10, 1), {-5, "rotate_rgb", {}}}),
         "file is damaged: record size out of range"},
        {"size past the end", ocltest::cacheFile(header, 2, {ocltest::record("relight", 10, 1), {200000, "rotate_rgb", {}}}),
         "file is damaged: record size out of range"},
        {"unknown program", ocltest::cacheFile(header, 2, {ocltest::record("relight", 10, 1),
                                                           ocltest::record("rotate", 10, 2)}),
         "file is damaged: record of an unknown program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, because a rebuild may leave a valid cache file that would
        // hide the next case's fault.
        TempDir dir("engine_damaged");
        if (!c.file.empty()) {
            ASSERT_TRUE(ocltest::writeBytes(dir.file(ocltest::kCacheName), c.file));
        }
        const ChildRun run = runChild(dir.path());
        EXPECT_TRUE(run.has(c.line)) << run.out;
        expectRebuilt(run, dir, key, c.file);
    }
}

// Binaries that pass every check of the file but that the device refuses: built from the sources,
// and the file rewritten, on this start already.
TEST(OclEngineCache, BinariesTheDeviceRefusesAreRebuilt) {
    const std::string key = deviceFacts().key;
    TempDir dir("engine_refused");
    // Header, count, names and sizes are all in order, so only the OpenCL driver can tell that
    // these 64 bytes are no program.
    const std::vector<unsigned char> junk(64, 0x5a);
    const auto file = ocltest::cacheFile(expectedHeader(key), 2, {ocltest::record("relight", junk),
                                                                   ocltest::record("rotate_rgb", junk)});
    ASSERT_TRUE(ocltest::writeBytes(dir.file(ocltest::kCacheName), file));
    const ChildRun run = runChild(dir.path());
    EXPECT_TRUE(run.has("file is valid")) << run.out;
    // Drivers differ in when they reject a bad binary, at creation or at build, so either message
    // is accepted.
    EXPECT_TRUE(run.has("Failed to create program relight from binaries") ||
                run.has("Failed to build program binary relight"))
        << run.out;
    EXPECT_TRUE(run.has("...... Error: buildProgramBinariesFromFiles failed! ")) << run.out;
    expectRebuilt(run, dir, key, file);
}

}  // namespace
