#!/usr/bin/env bash
# AddressSanitizer + UndefinedBehaviorSanitizer build with every test; any report fails the stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/ci.d/common.inc"
zelo_build build/asan -DCMAKE_BUILD_TYPE=Debug -DZELO_SANITIZE=address,undefined -DZELO_BUILD_BENCH=OFF
zelo_sanitizer_env build/asan address
zelo_ctest build/asan
