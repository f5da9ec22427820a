#!/usr/bin/env bash
# arm64 cross-build (Debian's g++-aarch64-linux-gnu) of every test program labelled "image", run under
# qemu-aarch64-static, so the NEON paths run on real NEON semantics. Only those programs and what
# they link are built: the GPU, XML and OpenCL parts are configured against header-only stand-ins of
# their pkg-config packages and never compiled or linked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/ci.d/common.inc"
dir="$root/build/aarch64"
stubs="$dir/host-stubs"
mkdir -p "$stubs/pkgconfig" "$stubs/include"
cp /usr/include/tinyxml2.h "$stubs/include/"
for pc in tinyxml2 egl glesv2; do
  printf 'Name: %s\nDescription: arm64 image-test stand-in (headers only)\nVersion: 0\nCflags: -I%s\nLibs:\n' \
    "$pc" "$stubs/include" > "$stubs/pkgconfig/$pc.pc"
done
export PKG_CONFIG_LIBDIR="$stubs/pkgconfig" PKG_CONFIG_PATH=""
cmake -S "$root" -B "$dir" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELO_BUILD_BENCH=OFF > "$dir/configure.log" 2>&1 \
  || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" --target image_tests -j "$ZELO_JOBS" 2>&1 | grep -E 'error|warning:|Error' || true
cmake --build "$dir" --target image_tests -j "$ZELO_JOBS" > /dev/null
zelo_ctest build/aarch64 -L image
