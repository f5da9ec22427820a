/*
 * Sets up an OpenCL device, context and queue, obtains compiled binaries of the registered
 * programs, and creates and runs kernels from them. The constructor does the set-up and then fills
 * a process-wide binary store, from the cache file if that is valid, otherwise by compiling the
 * sources. The store's built flag is set after the last insertion and lets readers do without the
 * mutex. An engine keeps its own cl::Program objects in mPrograms, because they belong to its
 * context; createKernel looks there first, then in the store, and compiles as a last resort.
 */
#include "OpenCLEngine.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "OclBinaryCache.h"
#include "opencl_sources.h"
#include "log/xlog.h"
#include "utils/qmr_log.h"

#define OCL_LOGD(fmt, ...) QMR_LOGD("PH4XRELIGHT", fmt, ##__VA_ARGS__)
#define OCL_LOGE(fmt, ...) QMR_LOGE("PH4XRELIGHT", fmt, ##__VA_ARGS__)
#define OCL_LOG(prio, fmt, ...) QMR_LOG(prio, "PH4XRELIGHT", fmt, ##__VA_ARGS__)

namespace {

// Log priorities passed down to compileSource and programFromBinary: the paths that work with the
// cache file use kError, the others kDebug.
constexpr int kDebug = 3;
constexpr int kError = 6;
// Has to stay the first text in mBuildOptions when it is used: buildWithOptions looks for it at
// position 0 and replaces it by its length.
constexpr const char* kStdOption = "-cl-std=CL2.0";

// The platform and device, discovered once per process before any engine uses OpenCL: several
// threads making their first platform and device queries at once can be refused by the runtime.
struct DeviceChoice {
    cl_int platformStatus = CL_SUCCESS;
    cl_int deviceStatus = CL_SUCCESS;
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    // "-cl-std=CL<major>.<minor>" of the device's own OpenCL C version when it is not 2.0, else empty.
    std::string deviceStdOption;
    // Set once the device compiler has refused kStdOption and accepted deviceStdOption.
    mutable std::atomic<bool> useDeviceStd{false};
};

// The lambda runs at the first call, and threads arriving meanwhile wait for it. Its outcome holds
// for the whole process, failures included: a later engine does not query again. The object is not
// deleted, so it stays usable while static objects are destroyed at exit.
const DeviceChoice& deviceChoice() {
    static DeviceChoice* const choice = [] {
        auto* c = new DeviceChoice;
        cl_uint count = 0;
        c->platformStatus = clGetPlatformIDs(1, &c->platform, &count);
        // Success with zero platforms is turned into an error, so that setUp can go by the status
        // alone.
        if (c->platformStatus == CL_SUCCESS && count == 0) c->platformStatus = CL_PLATFORM_NOT_FOUND_KHR;
        if (c->platformStatus != CL_SUCCESS) return c;
        c->deviceStatus = clGetDeviceIDs(c->platform, CL_DEVICE_TYPE_GPU, 1, &c->device, &count);
        if (c->deviceStatus != CL_SUCCESS || count == 0) {
            // No GPU on the platform (a CPU-only runtime, for one): any device type will do.
            c->device = nullptr;
            c->deviceStatus = clGetDeviceIDs(c->platform, CL_DEVICE_TYPE_ALL, 1, &c->device, &count);
            if (c->deviceStatus == CL_SUCCESS && count == 0) c->deviceStatus = CL_DEVICE_NOT_FOUND;
            if (c->deviceStatus == CL_SUCCESS) {
                OCL_LOGD("No GPU device on the platform, using its first device of any type\n");
            }
        }
        if (c->deviceStatus != CL_SUCCESS) {
            c->device = nullptr;
            return c;
        }
        // The query is offered one byte less than the buffer, so the zero fill leaves a NUL at the
        // end whatever is written. If the query fails, deviceStdOption stays empty, which
        // buildWithOptions takes as having no fallback.
        char version[256] = {};
        if (clGetDeviceInfo(c->device, CL_DEVICE_OPENCL_C_VERSION, sizeof version - 1, version, nullptr) ==
            CL_SUCCESS) {
            c->deviceStdOption = OpenCLEngine::stdOptionFor(version);
        }
        return c;
    }();
    return *choice;
}

// Turns "OpenCL 3.0 build: 1.2" into "OpenCL_3_0_build__1_2". The result becomes part of the cache
// file's header, so changing the mapping can make existing cache files fail the header check and
// be rebuilt.
std::string sanitise(std::string text) {
    for (char from : {' ', ':', '.'}) {
        for (char& ch : text) {
            if (ch == from) ch = '_';
        }
    }
    return text;
}

// decode wants exactly these names in the file, so adding a source makes an older cache file fail
// with kProgramMissing. The file format takes at most 10 programs; with more, encode refuses and
// no file is written.
std::vector<std::string> registeredPrograms() {
    std::vector<std::string> names;
    for (const OpenCLSource& source : kOpenCLSources) names.emplace_back(source.name);
    return names;
}

}  // namespace

// Keeps the digits and dots after the prefix: "OpenCL C 3.0 build" yields "3.0" and so
// "-cl-std=CL3.0". An empty result means there is nothing else to try: the prefix is absent, the
// number is missing or has no dot, or it is 2.0, which kStdOption already asks for.
std::string OpenCLEngine::stdOptionFor(const std::string& cVersion) {
    const char* prefix = "OpenCL C ";
    if (cVersion.compare(0, std::strlen(prefix), prefix) != 0) return "";
    size_t end = std::strlen(prefix);
    while (end < cVersion.size() && (cVersion[end] == '.' || (cVersion[end] >= '0' && cVersion[end] <= '9'))) {
        ++end;
    }
    const std::string number = cVersion.substr(std::strlen(prefix), end - std::strlen(prefix));
    if (number.empty() || number.find('.') == std::string::npos || number == "2.0") return "";
    return "-cl-std=CL" + number;
}

// One store serves the engines of the process. It holds plain binaries rather than cl::Program
// objects, so an engine with a different context can use what another one compiled.
ProgramBinaryStore& OpenCLEngine::getProgramBinaryStore() {
    static ProgramBinaryStore store;
    return store;
}

OpenCLEngine::OpenCLEngine(void* glContext, void* eglDisplay, bool wantFP16, const char* cacheFolder,
                           int32_t reserved)
    : mReserved(reserved) {
    // The order matters: fillStore compiles in the context that setUp creates and puts
    // mDriverVersion into the cache header. When setUp fails the object still exists but has no
    // queue, and enqueue2DKernel returns false.
    if (setUp(glContext, eglDisplay, wantFP16)) fillStore(cacheFolder);
}

bool OpenCLEngine::setUp(void* glContext, void* eglDisplay, bool wantFP16) {
    const DeviceChoice& choice = deviceChoice();
    if (choice.platformStatus != CL_SUCCESS) {
        OCL_LOGD("Failed to get platforms \n");
        return false;
    }
    if (choice.deviceStatus != CL_SUCCESS) {
        OCL_LOGD("Failed to get devices\n");
        return false;
    }
    mDevice = cl::Device(choice.device);

    cl_int err = CL_SUCCESS;
    cl_int e = CL_SUCCESS;
    mComputeUnits = mDevice.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>(&e);
    // CL_SUCCESS is 0, so OR-ing the codes leaves a nonzero value if one of the three queries
    // fails. The combined number is good for that test and is not itself a meaningful error code.
    err |= e;
    mImageMaxWidth = mDevice.getInfo<CL_DEVICE_IMAGE2D_MAX_WIDTH>(&e);
    err |= e;
    mImageMaxHeight = mDevice.getInfo<CL_DEVICE_IMAGE2D_MAX_HEIGHT>(&e);
    err |= e;
    if (err != CL_SUCCESS) {
        OCL_LOGD("Failed to get device info\n");
        return false;
    }

    // wantFP16 is a wish: a device without half support, or one that fails the query, gets the
    // float build, and this is not treated as an error.
    const cl_device_fp_config half = mDevice.getInfo<CL_DEVICE_HALF_FP_CONFIG>(&e);
    mFP16 = e == CL_SUCCESS && half != 0 && wantFP16;
    // An engine created after another one had to fall back starts with the device's own version
    // and is spared the failing first build.
    mBuildOptions = choice.useDeviceStd.load() ? choice.deviceStdOption : kStdOption;
    mBuildOptions += " -cl-mad-enable";
    // These macros fix the precision at compile time: FLOAT4 becomes half4 or float4, and the
    // image macros switch to the matching read and write functions.
    mBuildOptions += mFP16 ? " -DUSE_FP16 -DFLOAT=half -DFLOAT4=half4 -DREAD_IMAGEF=read_imageh"
                             " -DWRITE_IMAGEF=write_imageh"
                           : " -DFLOAT=float -DFLOAT4=float4 -DREAD_IMAGEF=read_imagef -DWRITE_IMAGEF=write_imagef";

    mDeviceName = mDevice.getInfo<CL_DEVICE_NAME>(&e);
    if (e != CL_SUCCESS) {
        OCL_LOGD("Failed to get device name\n");
        return false;
    }
    OCL_LOGD("device name:%s \n", mDeviceName.c_str());

    const std::string driver = mDevice.getInfo<CL_DRIVER_VERSION>(&e);
    if (e != CL_SUCCESS) {
        OCL_LOGE("Failed to get device version\n");
        return false;
    }
    mDriverVersion = sanitise(driver);
    OCL_LOGD("device version: %s \n", mDriverVersion.c_str());

    mFamily = mDeviceName.find("Adreno") != std::string::npos ? kFamilyAdreno
              : mDeviceName.find("Mali") != std::string::npos ? kFamilyMali
                                                              : kFamilyOther;

    const cl_context_properties plain[] = {CL_CONTEXT_PLATFORM,
                                           reinterpret_cast<cl_context_properties>(choice.platform), 0};
    const cl_context_properties shared[] = {CL_CONTEXT_PLATFORM,
                                            reinterpret_cast<cl_context_properties>(choice.platform),
                                            CL_GL_CONTEXT_KHR,
                                            reinterpret_cast<cl_context_properties>(glContext),
                                            CL_EGL_DISPLAY_KHR,
                                            reinterpret_cast<cl_context_properties>(eglDisplay),
                                            0};
    // Sharing needs both handles. If either is null the plain list is used, and the context cannot
    // share objects with GL.
    mContext = cl::Context(mDevice, glContext != nullptr && eglDisplay != nullptr ? shared : plain, nullptr,
                           nullptr, &err);
    if (err != CL_SUCCESS || mContext() == nullptr) {
        // Resetting to an empty context lets the null checks in compileSource and
        // programFromBinary stop later calls before they reach the runtime.
        mContext = cl::Context();
        OCL_LOGD("Failed to new cl::Context\n");
        return false;
    }

    // Properties of 0 ask for an in-order queue without profiling: kernels execute in the order
    // they were enqueued, and their events give no timing information.
    mQueue = cl::CommandQueue(mContext, mDevice, 0, &err);
    if (err != CL_SUCCESS || mQueue() == nullptr) {
        mQueue = cl::CommandQueue();
        OCL_LOGD("Failed to new cl::CommandQueue\n");
        return false;
    }
    return true;
}

// Result 0 of the check means the file is valid and can be loaded; 2 means the check has already
// filled the store, so nothing is left to do. For an engine created after the store was built,
// both file builders return false and the path ends in buildProgramBinariesFromSources, which
// returns true without compiling. That engine's programs are then loaded on demand by
// createKernel.
void OpenCLEngine::fillStore(const char* cacheFolder) {
    bool fromSources = false;
    if (cacheFolder != nullptr) {
        const int r = checkProgramBinaries(cacheFolder);
        if (r == 0) {
            if (!buildProgramBinariesFromFiles(cacheFolder)) {
                OCL_LOGD("...... Error: buildProgramBinariesFromFiles failed! \n");
                // Binaries the driver refuses: rebuild them and rewrite the file for the next start.
                fromSources = !buildProgramBinariesToFiles(cacheFolder);
            }
        } else if (r == 1) {
            OCL_LOGD("...... checkProgramBinaries: no binary file or failed to create binary file! \n");
            fromSources = true;
        }
    } else {
        OCL_LOGD("...... Error: file path is invalid! \n");
        OCL_LOGD("...... buildProgramBinariesFromSources! \n");
        fromSources = true;
    }
    if (fromSources && !buildProgramBinariesFromSources()) OCL_LOGE("Failed to build program sources\n");
}

// Does more than check: a missing or refused file leads straight to a rebuild. Returns 0 for a
// valid file, 2 when the rebuild filled the store, 1 when it did not, and 3 without a folder. A 2
// does not promise a file on disk, since buildProgramBinariesToFiles also succeeds when the write
// fails.
int OpenCLEngine::checkProgramBinaries(const char* cacheFolder) {
    if (cacheFolder == nullptr) {
        OCL_LOGE("binariesFilePath is invalid! \n");
        return 3;
    }
    const std::string path = oclcache::cachePath(cacheFolder);
    std::vector<unsigned char> image;
    oclcache::Error error = oclcache::readFile(path, &image);
    if (error == oclcache::Error::kOpenFailed) {
        OCL_LOGE("Error: failed to open %s \n", path.c_str());
        OCL_LOGE("Error: %s file is invalid!! Need to recreate binaries file!! \n", path.c_str());
    } else {
        std::vector<oclcache::Record> records;
        // Replaces the result of readFile without losing a size error: image keeps the bytes that
        // were read, and decode compares their number with kFileSize again.
        error = oclcache::decode(image.data(), image.size(), oclcache::makeHeader(mDriverVersion),
                                 registeredPrograms(), &records);
        if (error == oclcache::Error::kNone) {
            OCL_LOGD("%s file is valid, binary version is %s! \n", path.c_str(),
                     oclcache::headerText(image.data(), image.size()).c_str());
            return 0;
        }
        if (error == oclcache::Error::kHeader) {
            OCL_LOGE("binary version: %s is invalid!! \n", oclcache::headerText(image.data(), image.size()).c_str());
        } else {
            OCL_LOGE("%s file is damaged: %s \n", path.c_str(), oclcache::errorText(error));
        }
        OCL_LOGE("%s file is invalid!! Need to recreate ocl binaries file!! \n", path.c_str());
    }
    OCL_LOGD("version=%s\n", oclcache::kVersionTag);
    if (buildProgramBinariesToFiles(cacheFolder)) {
        OCL_LOGD("... buildProgramBinariesToFiles \n");
        return 2;
    }
    OCL_LOGD("Failed to build Program Binaries to files! \n");
    return 1;
}

// Tries the options as they are, then once more with the device's own version if they still begin
// with kStdOption and the device reports another one. "-cl-std=CL2.0 -cl-mad-enable" becomes
// "-cl-std=CL3.0 -cl-mad-enable" on a 3.0 device. A successful retry changes mBuildOptions for
// this engine and useDeviceStd for engines created later. After a failed retry, the build log the
// callers fetch is that of the second build.
cl_int OpenCLEngine::buildWithOptions(cl::Program& program) {
    const cl_int err = program.build(std::vector<cl::Device>{mDevice}, mBuildOptions.c_str());
    const DeviceChoice& choice = deviceChoice();
    const size_t at = mBuildOptions.find(kStdOption);
    if (err == CL_SUCCESS || choice.deviceStdOption.empty() || at != 0) return err;
    // The device compiler may not take OpenCL C 2.0: build with the version the device reports.
    std::string fallback = mBuildOptions;
    fallback.replace(0, std::strlen(kStdOption), choice.deviceStdOption);
    const cl_int retry = program.build(std::vector<cl::Device>{mDevice}, fallback.c_str());
    if (retry != CL_SUCCESS) return retry;
    // exchange returns the previous value, so the message appears once per process even if several
    // engines fall back at the same time.
    if (!choice.useDeviceStd.exchange(true)) {
        OCL_LOGD("The device compiler refused %s, building with %s\n", kStdOption, choice.deviceStdOption.c_str());
    }
    mBuildOptions = std::move(fallback);
    return CL_SUCCESS;
}

bool OpenCLEngine::compileSource(const char* name, const char* text, int priority,
                                 std::vector<unsigned char>* binary) {
    // Starting from an error code makes an engine without a context fail at the test below,
    // without a call to the runtime.
    cl_int err = CL_INVALID_CONTEXT;
    cl::Program program;
    if (mContext() != nullptr) program = cl::Program(mContext, std::string(text), false, &err);
    if (err != CL_SUCCESS || program() == nullptr) {
        OCL_LOG(priority, "Failed to create program from sources\n");
        return false;
    }
    if (buildWithOptions(program) != CL_SUCCESS) {
        const std::string log = program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(mDevice);
        OCL_LOG(priority, "Failed to build program source %s, build log: %s\n", name, log.c_str());
        return false;
    }
    // The kernels are released on return. Creating them confirms that the program yields usable
    // kernels before its binary is saved.
    std::vector<cl::Kernel> kernels;
    if (program.createKernels(&kernels) != CL_SUCCESS) {
        OCL_LOG(priority, "Failed to createKernels \n");
        return false;
    }
    std::vector<std::vector<unsigned char>> binaries = program.getInfo<CL_PROGRAM_BINARIES>(&err);
    // The query gives one binary per device, and the context was created for a single device, so
    // exactly one is expected. An empty entry would leave nothing to store.
    if (err != CL_SUCCESS || binaries.size() != 1 || binaries[0].empty()) {
        OCL_LOG(priority, "Failed to get program binaries\n");
        return false;
    }
    *binary = std::move(binaries[0]);
    return true;
}

// Loading a binary takes two steps, because OpenCL wants a program built before kernels are made
// from it, even when it was created from a device binary. After a failed build *program can hold
// an unbuilt program, so callers have to go by the return value.
bool OpenCLEngine::programFromBinary(const std::string& name, const std::vector<unsigned char>& binary,
                                     int priority, cl::Program* program) {
    cl_int err = CL_INVALID_CONTEXT;
    if (mContext() != nullptr && mDevice() != nullptr) {
        std::vector<cl_int> status;
        *program = cl::Program(mContext, std::vector<cl::Device>{mDevice}, cl::Program::Binaries{binary}, &status,
                               &err);
    }
    if (err != CL_SUCCESS || (*program)() == nullptr) {
        OCL_LOG(priority, "Failed to create program %s from binaries\n", name.c_str());
        return false;
    }
    if (buildWithOptions(*program) != CL_SUCCESS) {
        const std::string log = program->getBuildInfo<CL_PROGRAM_BUILD_LOG>(mDevice);
        OCL_LOG(priority, "Failed to build program binary %s, build log: %s\n", name.c_str(), log.c_str());
        return false;
    }
    return true;
}

// The flag is tested twice: first without the lock, to return cheaply once the store is built,
// then under it, because another thread may have finished the work while this one waited. A
// failure half way leaves some entries behind, but built stays false, so readers ignore them and
// the next attempt clears them.
bool OpenCLEngine::buildProgramBinariesFromSources() {
    ProgramBinaryStore& store = getProgramBinaryStore();
    if (store.built.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.built.load(std::memory_order_acquire)) return true;
    store.binaries.clear();
    for (const OpenCLSource& source : kOpenCLSources) {
        std::vector<unsigned char> binary;
        if (!compileSource(source.name, source.text, kDebug, &binary)) return false;
        if (!store.binaries.emplace(source.name, std::move(binary)).second) {
            OCL_LOGD("Failed to save program binaries\n");
            return false;
        }
    }
    // The release store pairs with the acquire loads: a thread that sees true also sees the
    // complete map.
    store.built.store(true, std::memory_order_release);
    OCL_LOGD("buildProgramBinariesFromSources success \n");
    return true;
}

// Reads and decodes the file afresh, as checkProgramBinaries keeps nothing of it. Unlike
// buildProgramBinariesFromSources, it returns false when the store is already built, so false does
// not by itself mean a bad file.
bool OpenCLEngine::buildProgramBinariesFromFiles(const char* cacheFolder) {
    const std::string path = oclcache::cachePath(cacheFolder != nullptr ? cacheFolder : "");
    std::vector<unsigned char> image;
    if (cacheFolder == nullptr || oclcache::readFile(path, &image) == oclcache::Error::kOpenFailed) {
        OCL_LOGD("Error: failed to open %s \n", path.c_str());
        return false;
    }
    ProgramBinaryStore& store = getProgramBinaryStore();
    if (store.built.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.built.load(std::memory_order_acquire)) return false;

    // Nothing of the file reaches the runtime before the whole file has been checked.
    std::vector<oclcache::Record> records;
    const oclcache::Error error = oclcache::decode(image.data(), image.size(), oclcache::makeHeader(mDriverVersion),
                                                   registeredPrograms(), &records);
    if (error != oclcache::Error::kNone) {
        OCL_LOGE("%s file is damaged: %s \n", path.c_str(), oclcache::errorText(error));
        return false;
    }
    store.binaries.clear();
    // Programs are collected here and moved to mPrograms after the last binary has been accepted,
    // so a refused binary leaves mPrograms as it was.
    std::map<std::string, cl::Program> programs;
    for (oclcache::Record& record : records) {
        XLOGD("%s binaryOcl.path = %s", path.c_str(), record.name.c_str());
        XLOGD("%s binaryOcl.size = %d Byte", path.c_str(), static_cast<int>(record.binary.size()));
        // The store counts as built only when the device takes every binary.
        cl::Program program;
        if (!programFromBinary(record.name, record.binary, kError, &program)) {
            store.binaries.clear();
            return false;
        }
        programs[record.name] = std::move(program);
        if (!store.binaries.emplace(record.name, std::move(record.binary)).second) {
            OCL_LOGD("Failed to save program binaries\n");
            store.binaries.clear();
            return false;
        }
    }
    for (auto& entry : programs) mPrograms.emplace(entry.first, std::move(entry.second));
    store.built.store(true, std::memory_order_release);
    OCL_LOGD("buildProgramBinaries from bin files success! \n");
    return true;
}

// Compiles the sources, fills the store and then tries to write the cache file. True means that
// this call filled the store; a store that was already built gives false and leaves the file
// alone.
bool OpenCLEngine::buildProgramBinariesToFiles(const char* cacheFolder) {
    if (cacheFolder == nullptr) {
        OCL_LOGE("...... Error: file path is invalid! \n");
        return false;
    }
    ProgramBinaryStore& store = getProgramBinaryStore();
    if (store.built.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.built.load(std::memory_order_acquire)) return false;

    store.binaries.clear();
    mBinParamsSize = 0;
    std::vector<oclcache::Record> records;
    for (const OpenCLSource& source : kOpenCLSources) {
        oclcache::Record record;
        record.name = source.name;
        if (!compileSource(source.name, source.text, kError, &record.binary)) return false;
        // Adds up the binaries alone. The figure encode returns in needed is larger by 260 bytes
        // per program, for the record heads.
        mBinParamsSize += static_cast<int32_t>(record.binary.size());
        if (!store.binaries.emplace(source.name, record.binary).second) {
            OCL_LOGE("Failed to save program binaries\n");
            return false;
        }
        records.push_back(std::move(record));
    }
    // Readers may use the store from here on, while this thread is still writing the file. A
    // failed write therefore does not change the result: the binaries in memory are complete, and
    // the file matters to later starts.
    store.built.store(true, std::memory_order_release);
    OCL_LOGD("mBinParamsSize: %d \n", mBinParamsSize);

    const std::string path = oclcache::cachePath(cacheFolder);
    std::vector<unsigned char> image;
    std::uint64_t needed = 0;
    if (!oclcache::encode(oclcache::makeHeader(mDriverVersion), records, &image, &needed)) {
        OCL_LOGD("Failed to write files to %s! \n", path.c_str());
        OCL_LOGE("cache file not written: %d programs need %llu bytes, the file holds %zu\n",
                 static_cast<int>(records.size()), static_cast<unsigned long long>(needed),
                 oclcache::kRecordsCapacity);
    } else if (oclcache::writeFileAtomically(path, image)) {
        OCL_LOGD("write files to %s! \n", path.c_str());
    } else {
        OCL_LOGD("Failed to write files to %s! \n", path.c_str());
    }
    OCL_LOGD("buildProgramBinaries to %s File success! \n", path.c_str());
    return true;
}

bool OpenCLEngine::buildProgramFromBinary(const std::string& programName, cl::Program* program) {
    if (program == nullptr) {
        OCL_LOGD("ERROR: cl::Program is nullptr!  \n");
        return false;
    }
    // The store is read without its lock, and only once it is built.
    const ProgramBinaryStore& store = getProgramBinaryStore();
    // Until built is set, another thread may be filling the map, so end() stands for "not found"
    // without searching. Afterwards the three builders return before touching the map, which is
    // what makes a search without the lock valid.
    const auto found = store.built.load(std::memory_order_acquire) ? store.binaries.find(programName)
                                                                    : store.binaries.end();
    if (found == store.binaries.end()) {
        OCL_LOGD("Failed to find program binary %s\n", programName.c_str());
        return false;
    }
    if (!programFromBinary(programName, found->second, kDebug, program)) return false;
    // cl::Program is a reference-counted handle, so the map and the caller share one program.
    // emplace does not replace an entry: calling this for a program the engine already has returns
    // false, which createKernel avoids by looking in mPrograms first.
    if (!mPrograms.emplace(programName, *program).second) {
        OCL_LOGD("Failed to save cl::Program\n");
        return false;
    }
    return true;
}

// Finds the program in three stages: among those this engine has loaded, then from the store's
// binary, then after compiling the sources. mPrograms is read and extended here without a lock, so
// calls on one engine must not overlap.
bool OpenCLEngine::createKernel(const std::string& programName, const std::string& kernelName, cl::Kernel* kernel) {
    if (kernel == nullptr) {
        OCL_LOGD("ERROR: kernel is nullptr! \n");
        return false;
    }
    cl::Program program;
    const auto found = mPrograms.find(programName);
    if (found != mPrograms.end()) {
        program = found->second;
    } else if (!buildProgramFromBinary(programName, &program)) {
        OCL_LOGD("Failed to create program sources from binary files\n");
        OCL_LOGD("Rebuild program sources\n");
        // Helps when the store is not built yet, for instance because the builds in the
        // constructor failed; the sources are then compiled again and the binary is looked up a
        // second time.
        if (!buildProgramBinariesFromSources()) {
            OCL_LOGD("Failed to rebuild program sources\n");
            return false;
        }
        if (!buildProgramFromBinary(programName, &program)) {
            OCL_LOGD("Failed to recreate program sources\n");
            return false;
        }
    }
    // An empty kernel name loads the program ahead of use: the call succeeds and *kernel is left
    // untouched.
    if (kernelName.empty()) return true;
    cl_int err = CL_SUCCESS;
    *kernel = cl::Kernel(program, kernelName.c_str(), &err);
    if (err != CL_SUCCESS) {
        *kernel = cl::Kernel();
        OCL_LOGD("Failed to create kernel %s (program %s)\n", kernelName.c_str(), programName.c_str());
        return false;
    }
    return true;
}

bool OpenCLEngine::enqueue2DKernel(const cl::Kernel& kernel, const std::vector<int32_t>& globalSize,
                                   const std::vector<int32_t>& localSize, cl::Event* event) {
    // Both sizes need exactly two entries, width first, and the loop below refuses zero or
    // negative ones, which also rules out a division by zero.
    if (globalSize.size() != 2 || localSize.size() != 2) return false;
    if (kernel() == nullptr || mQueue() == nullptr) return false;
    size_t global[2];
    size_t local[2];
    for (int d = 0; d < 2; ++d) {
        if (globalSize[d] <= 0 || localSize[d] <= 0) return false;
        local[d] = static_cast<size_t>(localSize[d]);
        // Rounds up to a multiple of the local size: 1000 with a local size of 16 gives (1000 +
        // 15) / 16 = 63 groups, so 1008. The extra work-items really run, so a kernel has to cope
        // with coordinates beyond the size that was asked for.
        global[d] = local[d] * ((static_cast<size_t>(globalSize[d]) + local[d] - 1) / local[d]);
    }
    const cl_int err = mQueue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(global[0], global[1]),
                                                   cl::NDRange(local[0], local[1]), nullptr, event);
    if (err != CL_SUCCESS) {
        OCL_LOGD("enqueue 2DKernel failed, err %d\n", err);
        return false;
    }
    // flush submits the work without waiting for it. A true result means the kernel was enqueued,
    // not that it has finished; the caller has to wait on the event or the queue before relying on
    // the output.
    mQueue.flush();
    return true;
}

// Replaces mDeviceName with a more telling text when the plain device name does not identify the
// model. mFamily stays as setUp determined it.
bool OpenCLEngine::updateDeviceName() {
    cl_int err = mDevice() != nullptr ? CL_SUCCESS : CL_INVALID_DEVICE;
    std::string name;
    if (err == CL_SUCCESS) name = mDevice.getInfo<CL_DEVICE_NAME>(&err);
    if (err != CL_SUCCESS) {
        OCL_LOGD("Failed to get device name! \n");
        return false;
    }
    mDeviceName = name;
    // The text is 19 characters long. An Adreno name of that length or less is taken to lack a
    // model number, and the device version is used instead, as it is for devices that are neither
    // Adreno nor Mali.
    static const size_t kShortAdrenoName = std::strlen("QUALCOMM Adreno(TM)");
    if (name.find("Mali") != std::string::npos ||
        (name.find("Adreno") != std::string::npos && name.size() > kShortAdrenoName)) {
        return true;
    }
    // mDeviceName already holds the plain name here, so if this query fails the call returns false
    // but the name is still usable.
    const std::string version = mDevice.getInfo<CL_DEVICE_VERSION>(&err);
    if (err != CL_SUCCESS) {
        OCL_LOGD("Failed to get deviceInfo name! \n");
        return false;
    }
    // Without the "OpenCL 2.0 " prefix; a shorter text leaves an empty name.
    static const size_t kPrefix = std::strlen("OpenCL 2.0 ");
    // The 11 characters are cut off by length, without comparing them: "OpenCL 2.0 Adreno(TM) 540"
    // becomes "Adreno(TM) 540", and a text beginning with "OpenCL 3.0 " is cut at the same place.
    mDeviceName = version.size() > kPrefix ? version.substr(kPrefix) : std::string();
    return true;
}
