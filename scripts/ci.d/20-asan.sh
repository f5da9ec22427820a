#!/usr/bin/env bash
# AddressSanitizer + UndefinedBehaviorSanitizer build with every test; any report fails the stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/ci.d/common.inc"
zelo_build build/asan -DCMAKE_BUILD_TYPE=Debug -DZELO_SANITIZE=address,undefined -DZELO_BUILD_BENCH=OFF
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# intercept_tls_get_addr=0: LeakSanitizer's tracer otherwise follows the dynamic thread-local blocks of
# the drivers' threads (PoCL, its LLVM, Mesa, all loaded with dlopen) and can fault on one that a thread
# frees while it exits ("Tracer caught signal 11", a known fault of this sanitizer runtime). Our own
# libraries are linked at start-up, so their thread-local data is still scanned.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0}"
# Every program that reaches the GPU (through the lifecycle calls too) gets the suppressions of the
# leaks that PoCL and its LLVM report inside themselves (cmake/ZeloGpuTests.cmake writes the file).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/build/asan/gpu_test_env/lsan_gpu.supp}"
zelo_ctest build/asan
