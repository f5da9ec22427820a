#!/usr/bin/env bash
# ThreadSanitizer build; runs the tests labelled "tsan" (thread pools, trace scopes and the code that
# runs on them). Any report fails the stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/ci.d/common.inc"
zelo_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELO_SANITIZE=thread -DZELO_BUILD_BENCH=OFF
zelo_sanitizer_env build/tsan thread
zelo_ctest build/tsan -L tsan --no-tests=error
