#!/usr/bin/env bash
# The long soak run: 2,000 lifecycles (create, init, a passed-through frame, a relit frame, uninit,
# destroy) of the whole-pipeline soak test, in the optimised build (build/release), or with
# "--asan" in the AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan, leaks checked at
# exit). ZELO_SOAK_CYCLES overrides the count; CI runs the test's own 50.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/ci.d/common.inc"
export ZELO_SOAK_CYCLES="${ZELO_SOAK_CYCLES:-2000}"
if [ "${1:-}" = "--asan" ]; then
  dir=build/asan
  zelo_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DZELO_SANITIZE=address,undefined -DZELO_BUILD_BENCH=OFF
  zelo_sanitizer_env "$dir" address
else
  dir=build/release
  zelo_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
echo "soak: $ZELO_SOAK_CYCLES cycles in $dir"
# The long run takes minutes (about 0.35 s a cycle in the optimised build).
(cd "$root/$dir" && ctest --output-on-failure -V -R '^Soak\.' --timeout 7200) | grep -E 'soak:|tests passed|Failed|FAILED|Failure'
