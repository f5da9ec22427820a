# Environment of the tests that run on the GPU stack (PoCL for OpenCL, Mesa for EGL/GLES).
#
#   zelo_gpu_test_env(TARGETS <gtest target>... TESTS <test name>...)
#
# TARGETS: programs added with zelo_add_test (their discovered tests get the settings, and the
# program links zelo_gpu_test_support: drivers kept loaded until exit, sanitizer options);
# TESTS: tests added with add_test. Every test gets ZELO_GPU_TEST_ENV:
#   - POCL_CACHE_DIR: PoCL's kernel cache in a folder of the build tree, shared by the run's tests;
#     with ZELO_POCL_CACHE_PRIVATE=1 a program linking zelo_gpu_test_support works on a private
#     copy of it and adds what it compiled at exit (PoCL cannot share one folder between processes
#     that compile and serialise binaries at once);
#   - ZELO_DEVICE_CPUS=all: the support code starts PoCL's device threads at load time, before a test
#     binds its thread to the library's cores, so that the emulated GPU runs on every CPU (a
#     device's GPU does not share the host thread's binding; platform/device_cpus.h);
#   - under AddressSanitizer, LSAN_OPTIONS with the suppressions of the leaks that PoCL and its LLVM
#     report inside themselves when they compile (nothing of ours is suppressed);
#   - under ThreadSanitizer, TSAN_OPTIONS with the suppressions of the races inside Mesa's driver and
#     its LLVM (nothing of ours, nothing of PoCL's).
# A further driver setting is one more list(APPEND ZELO_GPU_TEST_ENV ...) below.
set(ZELO_GPU_TEST_DIR ${CMAKE_BINARY_DIR}/gpu_test_env)
file(MAKE_DIRECTORY ${ZELO_GPU_TEST_DIR}/pocl_cache ${ZELO_GPU_TEST_DIR}/mesa_shader_cache)

set(ZELO_GPU_TEST_ENV "POCL_CACHE_DIR=${ZELO_GPU_TEST_DIR}/pocl_cache" "ZELO_POCL_CACHE_PRIVATE=1"
    "MESA_SHADER_CACHE_DIR=${ZELO_GPU_TEST_DIR}/mesa_shader_cache" "ZELO_DEVICE_CPUS=all")
if(ZELO_SANITIZE MATCHES "address")
  set(ZELO_GPU_LSAN_SUPPRESSIONS ${ZELO_GPU_TEST_DIR}/lsan_gpu.supp)
  file(WRITE ${ZELO_GPU_LSAN_SUPPRESSIONS} "leak:libpocl\nleak:libLLVM\n")
  list(APPEND ZELO_GPU_TEST_ENV "LSAN_OPTIONS=suppressions=${ZELO_GPU_LSAN_SUPPRESSIONS}")
endif()

# Under ThreadSanitizer, Mesa's driver and its LLVM report races inside themselves when several threads
# make contexts at once; the options of the ThreadSanitizer stage are kept.
if(ZELO_SANITIZE MATCHES "thread")
  set(ZELO_GPU_TSAN_SUPPRESSIONS ${ZELO_GPU_TEST_DIR}/tsan_gpu.supp)
  file(WRITE ${ZELO_GPU_TSAN_SUPPRESSIONS} "race:swrast_dri.so\nrace:libLLVM-15.so\n")
  list(APPEND ZELO_GPU_TEST_ENV
       "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${ZELO_GPU_TSAN_SUPPRESSIONS}")
endif()

function(zelo_gpu_test_env)
  cmake_parse_arguments(G "" "" "TARGETS;TESTS" ${ARGN})
  foreach(test ${G_TESTS})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${ZELO_GPU_TEST_ENV})
  endforeach()
  foreach(target ${G_TARGETS})
    target_link_libraries(${target} PRIVATE zelo_gpu_test_support)
    # Discovered tests exist only when ctest runs: a script of their own sets the property then.
    set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_gpu_env.cmake)
    file(WRITE ${env_file}
         "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${ZELO_GPU_TEST_ENV}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
  endforeach()
endfunction()
