# Compiler settings shared by every target of the project.

# Source paths in log lines are relative to the project root.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(ZELO_SANITIZE)
  add_compile_options(-fsanitize=${ZELO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZELO_SANITIZE})
endif()

# Floating point: no fused multiply-add contraction anywhere (GCC contracts by default on arm64, also in
# ISO mode), so that scalar float formulas (index and weight tables, conversion tails, the tests'
# reference models) and GCC's vmla intrinsics round the same on x86 and arm64.
add_compile_options(-ffp-contract=off)

# NEON: real intrinsics on arm64, SIMDe translation elsewhere. ZELO_SIMD=OFF builds the scalar code only.
# On x86 the translation is built for x86-64-v2 (SSSE3/SSE4 shuffles for the de-interleaving loads, but no
# FMA, so SIMDe's vmla stays a multiply and an add, as arm64 compiles it under -ffp-contract=off); with
# x86-64-v3 SIMDe calls the FMA instruction itself, whatever -ffp-contract says, and would no longer match
# the arm64 build (tests/ozi_image checks this). An empty ZELO_X86_ARCH keeps the compiler default.
set(ZELO_X86_ARCH "x86-64-v2" CACHE STRING "-march for the SIMDe build on x86 (empty: compiler default)")
if(ZELO_SIMD)
  add_compile_definitions(ZELO_USE_NEON=1)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_compile_definitions(ZELO_NEON_VIA_SIMDE=1)
    if(ZELO_X86_ARCH AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
      add_compile_options(-march=${ZELO_X86_ARCH})
    endif()
  endif()
endif()

# Helper: a static library made of every source below a folder.
function(zelo_glob_library name)
  set(options)
  set(multi DIRS)
  cmake_parse_arguments(Z "${options}" "" "${multi}" ${ARGN})
  set(srcs)
  foreach(d ${Z_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # A layer whose sources are not written yet still gives a linkable target.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt, in name order.
function(zelo_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
