// The OpenCL loader over stand-in libraries. The loader opens its libraries once per process, so
// ctest runs each case in a process of its own with LD_LIBRARY_PATH at the case's folder
// (ZELO_OCL_STANDIN_CASE names the case); see CMakeLists.txt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ocl_base/OpenCLLibrary.h"
#include "log_capture.h"

namespace {

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would go on. The null check comes first
// because a std::string can't be built from a null pointer.
#define REQUIRE_CASE(name)                                                                   \
    do {                                                                                     \
        const char* c = std::getenv("ZELO_OCL_STANDIN_CASE");                                \
        if (c == nullptr || std::string(c) != (name)) GTEST_SKIP() << "runs under ctest only"; \
    } while (0)

// The loader's lines, in the order they were logged.
std::vector<std::string> loaderLines(const testlog::LogCapture& log) {
    // Other code may log during a test, so only lines with the loader's tag are kept. The tests
    // compare the whole list, which makes an extra, absent or reordered line a failure.
    std::vector<std::string> lines;
    for (const auto& r : log.lines()) {
        if (r.tag == "QMR_LOG_DBG") lines.push_back(r.text);
    }
    return lines;
}

// Gives one failure line per path, in the order of the paths, matching a loader that tries its
// candidates one after another.
std::vector<std::string> failedLines(const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (const auto& p : paths) lines.push_back("Failed to dlopen " + p + "\n");
    return lines;
}

// The lines that the Arm import logs when no Mali library exists.
const std::vector<std::string> kNoMaliImportLines = {
    "dlopen libGLES_mali.so\n",
    "qualcomm platform ignore this error! Failed to dlopen libGLES_mali.so\n",
    "dlopen /system/vendor/lib64/egl/libGLES_mali.so\n",
    "qualcomm platform ignore this error! Failed to dlopen /system/vendor/lib64/egl/libGLES_mali.so\n",
};

// The first list is taken by value, so appending to it leaves the caller's list alone and calls
// can be nested.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A path containing a slash is opened as it stands, without a search through LD_LIBRARY_PATH. The
// case folders can't supply these four, so every test expects them to fail.
const std::vector<std::string> kAbsoluteCandidates = {
    "/system/vendor/lib64/libOpenCL.so", "/system/lib64/libOpenCL.so",
    "/system/vendor/lib64/egl/libGLES_mali.so", "/system/lib64/egl/libGLES_mali.so"};

TEST(OclLoaderFirstOnly, OnlyLibOpenCLLoads) {
    REQUIRE_CASE("first_only");
    // The capture must be running before the first OpenCL call, since the libraries are opened
    // once and their lines would not be logged again.
    testlog::LogCapture log;
    cl_uint platforms = 0;
    // The returned values tell which library answered: the hundreds digit is the library and the
    // last digit the entry point. Here 101 is entry point 1 of library 1, and the handle 0x1002
    // below follows the same scheme.
    EXPECT_EQ(clGetPlatformIDs(0, nullptr, &platforms), 101);
    EXPECT_EQ(platforms, 1u);
    EXPECT_EQ(clFlush(nullptr), 103);
    EXPECT_EQ(clReleaseKernel(nullptr), 104);
    cl_int err = 0;
    EXPECT_EQ(clCreateKernel(nullptr, "k", &err), reinterpret_cast<cl_kernel>(0x1002));
    EXPECT_EQ(err, 102);
    // Entry points the library lacks.
    err = 0;
    // The error variable is set back to 0 just before, so the code found in it can only come from
    // this call. A create function reports through that variable and returns null; a status
    // function returns the code itself.
    EXPECT_EQ(clCreateBuffer(nullptr, CL_MEM_READ_WRITE, 16, nullptr, &err), nullptr);
    EXPECT_EQ(err, kOclMissingEntryPoint);
    EXPECT_EQ(clGetDeviceInfo(nullptr, CL_DEVICE_NAME, 0, nullptr, nullptr), kOclMissingEntryPoint);

    const OpenCLLibrary& lib = OpenCLLibrary::get();
    // The library counts as loaded although it lacks some entry points. Callers therefore still
    // have to check the result of each call.
    EXPECT_TRUE(lib.loaded());
    EXPECT_FALSE(lib.armImportLoaded());
    EXPECT_EQ(lib.clImportMemoryARM, nullptr);
    EXPECT_EQ(lib.clGetDeviceImageInfoQCOM, nullptr);
    // A candidate that opens leaves no line, so libOpenCL.so doesn't appear. The other six are
    // reported as failed, followed by the four lines of the separate Mali import.
    EXPECT_EQ(loaderLines(log),
              concat(failedLines(concat({"libGLES_mali.so", "libmali.so"}, kAbsoluteCandidates)), kNoMaliImportLines));
}

// The loader doesn't stop at the first library it can open. It goes through all the candidates,
// and each one that loads replaces the entry points of the one before.
TEST(OclLoaderLastWins, EntryPointsOfTheLastLibraryThatLoads) {
    REQUIRE_CASE("last_wins");
    testlog::LogCapture log;
    // libOpenCL.so (1), libGLES_mali.so (2) and libmali.so (3) load; libmali.so comes last.
    EXPECT_EQ(clGetPlatformIDs(0, nullptr, nullptr), 301);
    cl_int err = 0;
    // Both the handle 0x3002 and the error 302 carry the 3 of libmali.so, so the call and its
    // error argument went to the same library.
    EXPECT_EQ(clCreateKernel(nullptr, "k", &err), reinterpret_cast<cl_kernel>(0x3002));
    EXPECT_EQ(err, 302);
    // libOpenCL.so has clFlush, but the entry points in force are libmali.so's, which lacks it.
    EXPECT_EQ(clFlush(nullptr), kOclMissingEntryPoint);
    // Entry points are replaced as a set. A function that the last library lacks is not filled in
    // from an earlier one, which would mix handles of two OpenCL implementations.
    EXPECT_EQ(clReleaseKernel(nullptr), kOclMissingEntryPoint);

    const OpenCLLibrary& lib = OpenCLLibrary::get();
    EXPECT_TRUE(lib.loaded());
    EXPECT_TRUE(lib.armImportLoaded());
    ASSERT_NE(lib.clImportMemoryARM, nullptr);
    err = 0;
    // The import function comes from libGLES_mali.so, hence 0x2005 and 205, while the ordinary
    // entry points come from library 3. The two lookups are independent of each other.
    EXPECT_EQ(lib.clImportMemoryARM(nullptr, 0, nullptr, nullptr, 0, &err), reinterpret_cast<cl_mem>(0x2005));
    EXPECT_EQ(err, 205);
    // The import tries its second path even after the first one has opened, and the failure there
    // doesn't discard the function already found.
    EXPECT_EQ(loaderLines(log),
              concat(failedLines(kAbsoluteCandidates),
                     {"dlopen libGLES_mali.so\n", "success to dlopen libGLES_mali.so\n",
                      "dlopen /system/vendor/lib64/egl/libGLES_mali.so\n",
                      "qualcomm platform ignore this error! Failed to dlopen "
                      "/system/vendor/lib64/egl/libGLES_mali.so\n"}));
}

TEST(OclLoaderNone, EveryForwarderFailsCleanly) {
    REQUIRE_CASE("none");
    testlog::LogCapture log;
    const cl_int missing = kOclMissingEntryPoint;
    // Every forwarder with null arguments: a status function returns the code, a create function
    // returns null and stores the code.
    const std::vector<std::function<cl_int()>> status = {
        [] { return clReleaseDevice(nullptr); },
        [] { return clReleaseContext(nullptr); },
        [] { return clReleaseCommandQueue(nullptr); },
        [] { return clReleaseMemObject(nullptr); },
        [] { return clRetainDevice(nullptr); },
        [] { return clGetDeviceInfo(nullptr, 0, 0, nullptr, nullptr); },
        [] { return clGetPlatformIDs(0, nullptr, nullptr); },
        [] { return clGetDeviceIDs(nullptr, 0, 0, nullptr, nullptr); },
        [] { return clReleaseProgram(nullptr); },
        [] { return clGetProgramBuildInfo(nullptr, nullptr, 0, 0, nullptr, nullptr); },
        [] { return clGetKernelWorkGroupInfo(nullptr, nullptr, 0, 0, nullptr, nullptr); },
        [] { return clEnqueueNDRangeKernel(nullptr, nullptr, 2, nullptr, nullptr, nullptr, 0, nullptr, nullptr); },
        [] { return clWaitForEvents(0, nullptr); },
        [] { return clReleaseEvent(nullptr); },
        [] { return clBuildProgram(nullptr, 0, nullptr, nullptr, nullptr, nullptr); },
        [] { return clRetainProgram(nullptr); },
        [] { return clReleaseKernel(nullptr); },
        [] { return clGetProgramInfo(nullptr, 0, 0, nullptr, nullptr); },
        [] { return clSetKernelArg(nullptr, 0, 0, nullptr); },
        [] { return clRetainKernel(nullptr); },
        [] { return clRetainContext(nullptr); },
        [] { return clRetainCommandQueue(nullptr); },
        [] { return clRetainEvent(nullptr); },
        [] { return clCreateKernelsInProgram(nullptr, 0, nullptr, nullptr); },
        [] { return clFlush(nullptr); },
        [] { return clEnqueueUnmapMemObject(nullptr, nullptr, nullptr, 0, nullptr, nullptr); },
        [] { return clEnqueueWriteImage(nullptr, nullptr, CL_TRUE, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                                        nullptr); },
        [] { return clEnqueueReadImage(nullptr, nullptr, CL_TRUE, nullptr, nullptr, 0, 0, nullptr, 0, nullptr,
                                       nullptr); },
    };
    // The index in the message counts from 0 through the list above, so a failure can be traced to
    // its forwarder.
    for (size_t i = 0; i < status.size(); ++i) EXPECT_EQ(status[i](), missing) << "status forwarder " << i;

    // The create functions return different handle types. Casting each result to const void* lets
    // them share one signature and one loop.
    const std::vector<std::function<const void*(cl_int*)>> create = {
        [](cl_int* e) { return static_cast<const void*>(clCreateImage(nullptr, 0, nullptr, nullptr, nullptr, e)); },
        [](cl_int* e) { return static_cast<const void*>(clCreateContext(nullptr, 0, nullptr, nullptr, nullptr, e)); },
        [](cl_int* e) { return static_cast<const void*>(clCreateCommandQueueWithProperties(nullptr, nullptr, nullptr, e)); },
        [](cl_int* e) { return static_cast<const void*>(clCreateProgramWithSource(nullptr, 0, nullptr, nullptr, e)); },
        [](cl_int* e) {
            return static_cast<const void*>(clCreateProgramWithBinary(nullptr, 0, nullptr, nullptr, nullptr, nullptr, e));
        },
        [](cl_int* e) { return static_cast<const void*>(clCreateKernel(nullptr, "k", e)); },
        [](cl_int* e) { return static_cast<const void*>(clCreateBuffer(nullptr, 0, 0, nullptr, e)); },
        [](cl_int* e) {
            return static_cast<const void*>(clEnqueueMapBuffer(nullptr, nullptr, CL_TRUE, 0, 0, 0, 0, nullptr, nullptr, e));
        },
    };
    for (size_t i = 0; i < create.size(); ++i) {
        // Starts at 0, which is CL_SUCCESS, so a forwarder that returned null without storing a
        // code would be caught.
        cl_int err = 0;
        EXPECT_EQ(create[i](&err), nullptr) << "create forwarder " << i;
        EXPECT_EQ(err, missing) << "create forwarder " << i;
        // OpenCL lets callers pass null for the error argument, so a forwarder must not write
        // through it unchecked.
        EXPECT_EQ(create[i](nullptr), nullptr) << "create forwarder " << i << " without an error argument";
    }

    const OpenCLLibrary& lib = OpenCLLibrary::get();
    EXPECT_FALSE(lib.loaded());
    std::vector<std::string> all(OpenCLLibrary::kCandidates, OpenCLLibrary::kCandidates + OpenCLLibrary::kCandidateCount);
    // The expected order is written out because it decides the outcome: the last candidate that
    // loads wins, so moving an entry can change which library is used.
    EXPECT_EQ(all, concat({"libOpenCL.so", "libGLES_mali.so", "libmali.so"}, kAbsoluteCandidates));
    // The seven candidates in order, then the two Mali libraries for the import; loaded once.
    EXPECT_EQ(loaderLines(log), concat(failedLines(all), kNoMaliImportLines));
}

}  // namespace
