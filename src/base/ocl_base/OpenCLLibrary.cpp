// The OpenCL loader and the system's own definitions of the OpenCL functions it calls.
#include "OpenCLLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

#include "utils/qmr_log.h"

namespace {
// Tag and priority shared by the loader's log lines. On Android's log scale 3 is debug, so a
// candidate library that does not open is logged at debug level: most devices have some of the
// paths and not the others.
constexpr const char* kLoaderModule = "LOG_DBG";
constexpr int kLoaderPriority = 3;

// Every entry point, counted: the loader's table holds exactly 52.
#define ZELO_OCL_COUNT_ENTRY(name) +1
// The macro drops the name it is given and leaves only "+1", so the list becomes one constant
// expression: a list of three names would give 0 +1 +1 +1 = 3. The leading 0 keeps the expression
// valid for an empty list too.
constexpr int kEntryPointCount = 0 ZELO_OCL_ENTRY_POINTS(ZELO_OCL_COUNT_ENTRY);
#undef ZELO_OCL_COUNT_ENTRY
// Stops the build when a name is added to or removed from the list without the number being
// changed here. It checks only the list's length: the forwarders at the end of the file are
// written out one by one, so a new entry point needs its own forwarder as well.
static_assert(kEntryPointCount == 52, "the loader resolves 52 OpenCL entry points");
}  // namespace

// Order is precedence, lowest first: loadSymbols goes through the whole list and a later success
// overrides an earlier one. If libOpenCL.so and /system/lib64/libOpenCL.so both open and nothing
// after them does, the entry points come from the second. Bare names go through the dynamic
// linker's search, names with a slash are opened as paths. The count must match the list: a
// missing initialiser would be a null pointer, and dlopen of null does not fail but gives a handle
// to the running program.
const char* const OpenCLLibrary::kCandidates[OpenCLLibrary::kCandidateCount] = {
    "libOpenCL.so",
    "libGLES_mali.so",
    "libmali.so",
    "/system/vendor/lib64/libOpenCL.so",
    "/system/lib64/libOpenCL.so",
    "/system/vendor/lib64/egl/libGLES_mali.so",
    "/system/lib64/egl/libGLES_mali.so",
};

// Both names also stand in kCandidates. Opening a library that is already loaded gives the same
// handle and raises its reference count, so this second search does not map another copy.
const char* const OpenCLLibrary::kArmImportCandidates[OpenCLLibrary::kArmImportCandidateCount] = {
    "libGLES_mali.so",
    "/system/vendor/lib64/egl/libGLES_mali.so",
};

// Every forwarder below comes through here, so the first OpenCL call made anywhere runs the whole
// library search, and later calls pay only for the check that the static exists. Nothing that the
// constructor runs, logging included, may call this function or a forwarder: entering the
// initialisation of a static again from within itself is undefined behaviour.
OpenCLLibrary& OpenCLLibrary::get() {
    // Constructed once, also when the first calls come from several threads; the exit handler is
    // registered right after, so it runs after the objects made later are torn down.
    static OpenCLLibrary* const library = [] {
        // Being complete before the handler is registered, the instance is still intact when
        // closeAtExit uses it, since exit work runs in reverse order of registration.
        static OpenCLLibrary instance;
        // The order matters to static objects that release OpenCL handles in their destructors.
        // One whose constructor finishes after the first get() is destroyed before the library is
        // closed. One that is complete before the first get() is destroyed after the close, so
        // such an object should make its first OpenCL call, or call get(), in its constructor.
        std::atexit(&OpenCLLibrary::closeAtExit);
        return &instance;
    }();
    return *library;
}

// Neither step reports failure to the caller. What could not be loaded shows only in the loaded
// flags and in null entry pointers, which the forwarders test at each call.
OpenCLLibrary::OpenCLLibrary() {
    loadSymbols();
    loadArmImport();
}

// Each library that opens rewrites the whole table, so the pointers are never a mix of lookups
// through two handles. A name that the last opened library lacks ends up null, even when an
// earlier one had it, and its forwarder then answers with kOclMissingEntryPoint.
void OpenCLLibrary::loadSymbols() {
    for (const char* path : kCandidates) {
        // RTLD_NOW binds the library's undefined symbols at once, so one with missing dependencies
        // is refused here and not at some later call. Without RTLD_GLOBAL its cl* symbols stay out
        // of the global scope, apart from the functions of the same names defined in this file.
        void* handle = dlopen(path, RTLD_NOW);
        if (handle == nullptr) {
            qmrAndroidLogPrint(kLoaderPriority, kLoaderModule, "Failed to dlopen %s\n", path);
            continue;
        }
        // The last library that loads supplies the entry points; one it replaces stays loaded.
        mHandle = handle;
        // Means that some library opened, not that every entry point was found in it.
        mLoaded = true;
// One name serves as the member to fill, as the source of its type and, through #name, as the
// symbol to look up. For clFlush this gives clFlush =
// reinterpret_cast<decltype(clFlush)>(dlsym(handle, "clFlush")). Within a member function the
// plain name means the class member, not the global function.
#define ZELO_OCL_RESOLVE_ENTRY(name) name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
        ZELO_OCL_ENTRY_POINTS(ZELO_OCL_RESOLVE_ENTRY)
#undef ZELO_OCL_RESOLVE_ENTRY
    }
}

// The same kind of search for a single extension function, kept apart from the main table because
// a device may well lack it. Here too the loop does not stop at the first success, so the full
// vendor path wins over the bare name when both open.
void OpenCLLibrary::loadArmImport() {
    for (const char* path : kArmImportCandidates) {
        qmrAndroidLogPrint(kLoaderPriority, kLoaderModule, "dlopen %s\n", path);
        void* handle = dlopen(path, RTLD_NOW);
        if (handle == nullptr) {
            qmrAndroidLogPrint(kLoaderPriority, kLoaderModule,
                               "qualcomm platform ignore this error! Failed to dlopen %s\n", path);
            continue;
        }
        mArmImportHandle = handle;
        qmrAndroidLogPrint(kLoaderPriority, kLoaderModule, "success to dlopen %s\n", path);
        // Set before the symbol is looked up: the flag can be true while clImportMemoryARM is
        // null, so a caller has to test the pointer itself.
        mArmImportLoaded = true;
        clImportMemoryARM = reinterpret_cast<decltype(clImportMemoryARM)>(dlsym(handle, "clImportMemoryARM"));
    }
}

// Static and without parameters because std::atexit takes a plain function. The handler is
// registered only once the instance exists, so get() returns that instance and starts no new
// search. The entry pointers keep their values, so no forwarder may be called after this has run.
void OpenCLLibrary::closeAtExit() {
    OpenCLLibrary& library = get();
    if (library.mHandle != nullptr) {
        // Gives back one reference, that of the last library loadSymbols opened. The library is
        // unmapped only when no other reference to it remains, such as the one loadArmImport may
        // hold.
        dlclose(library.mHandle);
        library.mHandle = nullptr;
    }
}

// ---- Forwarders: each passes its arguments unchanged to the loaded entry point of its name. ----

// A function that returns a status.
#define ZELO_OCL_FORWARD_STATUS(name, params, args)                                 \
    cl_int CL_API_CALL name params {                                                \
        const auto entry = OpenCLLibrary::get().name;                               \
        return entry != nullptr ? entry args : kOclMissingEntryPoint;               \
    }

// A function that creates an object (or maps memory): null and the code through errcode_ret.
#define ZELO_OCL_FORWARD_CREATE(type, name, params, args)                           \
    type CL_API_CALL name params {                                                  \
        const auto entry = OpenCLLibrary::get().name;                               \
        if (entry != nullptr) return entry args;                                    \
        if (errcode_ret != nullptr) *errcode_ret = kOclMissingEntryPoint;           \
        return nullptr;                                                             \
    }

// The parameter and argument lists are passed in parentheses so that their commas do not split the
// macro's arguments; "entry args" then reads as a call, here entry (device). The return type
// decides the macro: a cl_int status uses STATUS, a returned object or mapped pointer uses CREATE.
// CREATE's body names errcode_ret, so that parameter must keep this spelling. With a missing entry
// point, a caller that passed a null errcode_ret sees only the null result.
ZELO_OCL_FORWARD_STATUS(clReleaseDevice, (cl_device_id device), (device))
ZELO_OCL_FORWARD_STATUS(clReleaseContext, (cl_context context), (context))
ZELO_OCL_FORWARD_STATUS(clReleaseCommandQueue, (cl_command_queue command_queue), (command_queue))
ZELO_OCL_FORWARD_CREATE(cl_mem, clCreateImage,
                        (cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                         const cl_image_desc* image_desc, void* host_ptr, cl_int* errcode_ret),
                        (context, flags, image_format, image_desc, host_ptr, errcode_ret))
ZELO_OCL_FORWARD_STATUS(clReleaseMemObject, (cl_mem memobj), (memobj))
ZELO_OCL_FORWARD_STATUS(clRetainDevice, (cl_device_id device), (device))
ZELO_OCL_FORWARD_STATUS(clGetDeviceInfo,
                        (cl_device_id device, cl_device_info param_name, size_t param_value_size,
                         void* param_value, size_t* param_value_size_ret),
                        (device, param_name, param_value_size, param_value, param_value_size_ret))
ZELO_OCL_FORWARD_CREATE(cl_context, clCreateContext,
                        (const cl_context_properties* properties, cl_uint num_devices,
                         const cl_device_id* devices,
                         void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*),
                         void* user_data, cl_int* errcode_ret),
                        (properties, num_devices, devices, pfn_notify, user_data, errcode_ret))
ZELO_OCL_FORWARD_CREATE(cl_command_queue, clCreateCommandQueueWithProperties,
                        (cl_context context, cl_device_id device, const cl_queue_properties* properties,
                         cl_int* errcode_ret),
                        (context, device, properties, errcode_ret))
ZELO_OCL_FORWARD_STATUS(clGetPlatformIDs,
                        (cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms),
                        (num_entries, platforms, num_platforms))
ZELO_OCL_FORWARD_STATUS(clGetDeviceIDs,
                        (cl_platform_id platform, cl_device_type device_type, cl_uint num_entries,
                         cl_device_id* devices, cl_uint* num_devices),
                        (platform, device_type, num_entries, devices, num_devices))
ZELO_OCL_FORWARD_STATUS(clReleaseProgram, (cl_program program), (program))
ZELO_OCL_FORWARD_STATUS(clGetProgramBuildInfo,
                        (cl_program program, cl_device_id device, cl_program_build_info param_name,
                         size_t param_value_size, void* param_value, size_t* param_value_size_ret),
                        (program, device, param_name, param_value_size, param_value, param_value_size_ret))
ZELO_OCL_FORWARD_STATUS(clGetKernelWorkGroupInfo,
                        (cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info param_name,
                         size_t param_value_size, void* param_value, size_t* param_value_size_ret),
                        (kernel, device, param_name, param_value_size, param_value, param_value_size_ret))
ZELO_OCL_FORWARD_STATUS(clEnqueueNDRangeKernel,
                        (cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                         const size_t* global_work_offset, const size_t* global_work_size,
                         const size_t* local_work_size, cl_uint num_events_in_wait_list,
                         const cl_event* event_wait_list, cl_event* event),
                        (command_queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size,
                         num_events_in_wait_list, event_wait_list, event))
ZELO_OCL_FORWARD_STATUS(clWaitForEvents, (cl_uint num_events, const cl_event* event_list),
                        (num_events, event_list))
ZELO_OCL_FORWARD_STATUS(clReleaseEvent, (cl_event event), (event))
ZELO_OCL_FORWARD_CREATE(cl_program, clCreateProgramWithSource,
                        (cl_context context, cl_uint count, const char** strings, const size_t* lengths,
                         cl_int* errcode_ret),
                        (context, count, strings, lengths, errcode_ret))
ZELO_OCL_FORWARD_STATUS(clBuildProgram,
                        (cl_program program, cl_uint num_devices, const cl_device_id* device_list,
                         const char* options, void(CL_CALLBACK* pfn_notify)(cl_program, void*),
                         void* user_data),
                        (program, num_devices, device_list, options, pfn_notify, user_data))
ZELO_OCL_FORWARD_CREATE(cl_program, clCreateProgramWithBinary,
                        (cl_context context, cl_uint num_devices, const cl_device_id* device_list,
                         const size_t* lengths, const unsigned char** binaries, cl_int* binary_status,
                         cl_int* errcode_ret),
                        (context, num_devices, device_list, lengths, binaries, binary_status, errcode_ret))
ZELO_OCL_FORWARD_STATUS(clRetainProgram, (cl_program program), (program))
ZELO_OCL_FORWARD_CREATE(cl_kernel, clCreateKernel,
                        (cl_program program, const char* kernel_name, cl_int* errcode_ret),
                        (program, kernel_name, errcode_ret))
ZELO_OCL_FORWARD_STATUS(clReleaseKernel, (cl_kernel kernel), (kernel))
ZELO_OCL_FORWARD_CREATE(cl_mem, clCreateBuffer,
                        (cl_context context, cl_mem_flags flags, size_t size, void* host_ptr, cl_int* errcode_ret),
                        (context, flags, size, host_ptr, errcode_ret))
ZELO_OCL_FORWARD_STATUS(clGetProgramInfo,
                        (cl_program program, cl_program_info param_name, size_t param_value_size,
                         void* param_value, size_t* param_value_size_ret),
                        (program, param_name, param_value_size, param_value, param_value_size_ret))
ZELO_OCL_FORWARD_STATUS(clSetKernelArg,
                        (cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value),
                        (kernel, arg_index, arg_size, arg_value))
ZELO_OCL_FORWARD_STATUS(clRetainKernel, (cl_kernel kernel), (kernel))
ZELO_OCL_FORWARD_STATUS(clRetainContext, (cl_context context), (context))
ZELO_OCL_FORWARD_STATUS(clRetainCommandQueue, (cl_command_queue command_queue), (command_queue))
ZELO_OCL_FORWARD_STATUS(clRetainEvent, (cl_event event), (event))
ZELO_OCL_FORWARD_STATUS(clCreateKernelsInProgram,
                        (cl_program program, cl_uint num_kernels, cl_kernel* kernels, cl_uint* num_kernels_ret),
                        (program, num_kernels, kernels, num_kernels_ret))
ZELO_OCL_FORWARD_STATUS(clFlush, (cl_command_queue command_queue), (command_queue))
ZELO_OCL_FORWARD_STATUS(clFinish, (cl_command_queue command_queue), (command_queue))
ZELO_OCL_FORWARD_CREATE(void*, clEnqueueMapImage,
                        (cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags,
                         const size_t* origin, const size_t* region, size_t* image_row_pitch,
                         size_t* image_slice_pitch, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                         cl_event* event, cl_int* errcode_ret),
                        (command_queue, image, blocking_map, map_flags, origin, region, image_row_pitch,
                         image_slice_pitch, num_events_in_wait_list, event_wait_list, event, errcode_ret))
ZELO_OCL_FORWARD_STATUS(clEnqueueUnmapMemObject,
                        (cl_command_queue command_queue, cl_mem memobj, void* mapped_ptr,
                         cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event),
                        (command_queue, memobj, mapped_ptr, num_events_in_wait_list, event_wait_list, event))
ZELO_OCL_FORWARD_CREATE(void*, clEnqueueMapBuffer,
                        (cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map,
                         cl_map_flags map_flags, size_t offset, size_t size, cl_uint num_events_in_wait_list,
                         const cl_event* event_wait_list, cl_event* event, cl_int* errcode_ret),
                        (command_queue, buffer, blocking_map, map_flags, offset, size, num_events_in_wait_list,
                         event_wait_list, event, errcode_ret))
ZELO_OCL_FORWARD_STATUS(clEnqueueWriteImage,
                        (cl_command_queue command_queue, cl_mem image, cl_bool blocking_write,
                         const size_t* origin, const size_t* region, size_t input_row_pitch,
                         size_t input_slice_pitch, const void* ptr, cl_uint num_events_in_wait_list,
                         const cl_event* event_wait_list, cl_event* event),
                        (command_queue, image, blocking_write, origin, region, input_row_pitch,
                         input_slice_pitch, ptr, num_events_in_wait_list, event_wait_list, event))
ZELO_OCL_FORWARD_STATUS(clEnqueueReadImage,
                        (cl_command_queue command_queue, cl_mem image, cl_bool blocking_read,
                         const size_t* origin, const size_t* region, size_t row_pitch, size_t slice_pitch,
                         void* ptr, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                         cl_event* event),
                        (command_queue, image, blocking_read, origin, region, row_pitch, slice_pitch, ptr,
                         num_events_in_wait_list, event_wait_list, event))
