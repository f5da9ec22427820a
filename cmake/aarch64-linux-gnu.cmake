# Cross-build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; programs built here run under
# qemu-aarch64-static (ctest and the test discovery go through CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(ZELO_AARCH64_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "Target libraries of the cross toolchain")
set(CMAKE_FIND_ROOT_PATH ${ZELO_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ZELO_QEMU_AARCH64 qemu-aarch64-static)
if(ZELO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELO_QEMU_AARCH64} -L ${ZELO_AARCH64_SYSROOT})
endif()
