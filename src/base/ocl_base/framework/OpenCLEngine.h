// The OpenCL device, context and command queue of one runTime, the build options of the system's
// programs, and their compiled binaries: kept in a process-wide store, loaded from and written to a
// cache file keyed by the driver version.
#ifndef OCL_BASE_FRAMEWORK_OPENCL_ENGINE_H
#define OCL_BASE_FRAMEWORK_OPENCL_ENGINE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../OpenCLHeaders.h"

// The compiled binaries of the registered programs, one set per process. `built` goes from false to
// true once; from then on the map is only read, without the lock.
struct ProgramBinaryStore {
    std::atomic<bool> built{false};
    std::mutex mutex;
    std::map<std::string, std::vector<unsigned char>> binaries;
};

class OpenCLEngine {
public:
    // Device family from the device name.
    enum Family : int32_t { kFamilyAdreno = 0, kFamilyMali = 1, kFamilyOther = 2 };

    // glContext and eglDisplay: shared with OpenGL ES only when both are given. cacheFolder: folder of
    // the program-binary cache file, or null for none. Reports nothing: a failed step leaves the later
    // members absent (null wrappers), and later calls fail.
    OpenCLEngine(void* glContext, void* eglDisplay, bool wantFP16, const char* cacheFolder, int32_t reserved);
    ~OpenCLEngine() = default;
    OpenCLEngine(const OpenCLEngine&) = delete;
    OpenCLEngine& operator=(const OpenCLEngine&) = delete;

    // 0: the cache file is valid; 1: missing or invalid and rebuilding it failed; 2: missing or
    // invalid and rebuilt (the store is built); 3: no folder given.
    int checkProgramBinaries(const char* cacheFolder);
    // Fill the process-wide store: from the program sources, from the cache file, or from the sources
    // and then into the cache file. Each returns false at once when the store is already built
    // (building from sources then returns true).
    bool buildProgramBinariesFromSources();
    bool buildProgramBinariesFromFiles(const char* cacheFolder);
    bool buildProgramBinariesToFiles(const char* cacheFolder);

    // A built program from the store's binary, also kept by the engine under its name.
    bool buildProgramFromBinary(const std::string& programName, cl::Program* program);
    // A kernel of a registered program; an empty kernel name succeeds without a kernel.
    bool createKernel(const std::string& programName, const std::string& kernelName, cl::Kernel* kernel);
    // Enqueues a 2-D range: exactly two global and two local sizes, each above 0; every global size is
    // rounded up to a multiple of its local size. Flushes the queue. event may be null.
    bool enqueue2DKernel(const cl::Kernel& kernel, const std::vector<int32_t>& globalSize,
                         const std::vector<int32_t>& localSize, cl::Event* event);
    // Settles the device name (Adreno devices with the short name take it from CL_DEVICE_VERSION).
    bool updateDeviceName();

    static ProgramBinaryStore& getProgramBinaryStore();
    // The -cl-std option of a device's CL_DEVICE_OPENCL_C_VERSION text ("OpenCL C 1.2 pocl" gives
    // "-cl-std=CL1.2"), used when the device compiler refuses OpenCL C 2.0; empty for 2.0 itself or
    // a text without a version.
    static std::string stdOptionFor(const std::string& openclCVersion);

    const cl::Device& getDevice() const { return mDevice; }
    const cl::Context& getContext() const { return mContext; }
    const cl::CommandQueue& getQueue() const { return mQueue; }
    int32_t getFamily() const { return mFamily; }
    const std::string& getDeviceName() const { return mDeviceName; }
    const std::string& getDriverVersion() const { return mDriverVersion; }
    const std::string& getBuildOptions() const { return mBuildOptions; }
    bool isFP16() const { return mFP16; }
    // Total bytes of the binaries the last cache write laid out.
    int32_t getBinParamsSize() const { return mBinParamsSize; }

private:
    bool setUp(void* glContext, void* eglDisplay, bool wantFP16);
    void fillStore(const char* cacheFolder);
    // Builds one registered program from its source and takes its binary; logs at `priority`.
    bool compileSource(const char* name, const char* text, int priority, std::vector<unsigned char>* binary);
    // Builds a program from a binary for the engine's device.
    bool programFromBinary(const std::string& name, const std::vector<unsigned char>& binary, int priority,
                           cl::Program* program);
    cl_int buildWithOptions(cl::Program& program);

    cl::Device mDevice;
    cl::Context mContext;
    cl::CommandQueue mQueue;
    std::map<std::string, cl::Program> mPrograms;
    int32_t mFamily = kFamilyOther;
    cl_uint mComputeUnits = 0;
    size_t mImageMaxWidth = 0;
    size_t mImageMaxHeight = 0;
    std::string mBuildOptions;
    std::string mDeviceName;
    std::string mDriverVersion;
    int32_t mBinParamsSize = 0;
    bool mFP16 = false;
    [[maybe_unused]] int32_t mReserved;
};

#endif
