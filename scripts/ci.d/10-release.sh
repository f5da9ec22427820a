#!/usr/bin/env bash
# Optimised build with every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/ci.d/common.inc"
zelo_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
zelo_ctest build/release
