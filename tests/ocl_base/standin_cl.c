/* A stand-in OpenCL library for the loader tests: a few entry points, each returning a value that
 * names the library (STANDIN_ID). STANDIN_FULL adds clFlush and clReleaseKernel; STANDIN_ARM adds
 * clImportMemoryARM. */
#define CL_TARGET_OPENCL_VERSION 200
#include <CL/cl.h>
#include <CL/cl_ext.h>

#define STANDIN_EXPORT __attribute__((visibility("default")))

STANDIN_EXPORT cl_int clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms) {
    (void)num_entries;
    (void)platforms;
    if (num_platforms) *num_platforms = STANDIN_ID;
    return STANDIN_ID * 100 + 1;
}

STANDIN_EXPORT cl_kernel clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret) {
    (void)program;
    (void)kernel_name;
    if (errcode_ret) *errcode_ret = STANDIN_ID * 100 + 2;
    return (cl_kernel)(unsigned long)(STANDIN_ID * 0x1000 + 2);
}

#ifdef STANDIN_FULL
STANDIN_EXPORT cl_int clFlush(cl_command_queue command_queue) {
    (void)command_queue;
    return STANDIN_ID * 100 + 3;
}

STANDIN_EXPORT cl_int clReleaseKernel(cl_kernel kernel) {
    (void)kernel;
    return STANDIN_ID * 100 + 4;
}
#endif

#ifdef STANDIN_ARM
STANDIN_EXPORT cl_mem clImportMemoryARM(cl_context context, cl_mem_flags flags,
                                        const cl_import_properties_arm* properties, void* memory, size_t size,
                                        cl_int* errcode_ret) {
    (void)context;
    (void)flags;
    (void)properties;
    (void)memory;
    (void)size;
    if (errcode_ret) *errcode_ret = STANDIN_ID * 100 + 5;
    return (cl_mem)(unsigned long)(STANDIN_ID * 0x1000 + 5);
}
#endif
