// The one place the OpenCL C headers and the OpenCL-CLHPP wrapper are included: OpenCL 2.0 API,
// wrapper without exceptions. Every OpenCL call of the GPU runtime goes through the forwarders of
// OpenCLLibrary.cpp; the product does not link an OpenCL library.
#ifndef OCL_BASE_OPENCL_HEADERS_H
#define OCL_BASE_OPENCL_HEADERS_H

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 200
#endif
#define CL_HPP_TARGET_OPENCL_VERSION 200
#define CL_HPP_MINIMUM_OPENCL_VERSION 200
#ifndef CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#endif

#include <CL/cl.h>
#include <CL/cl_egl.h>
#include <CL/cl_ext.h>
#include <CL/cl_gl.h>
#include <CL/opencl.hpp>

#endif
