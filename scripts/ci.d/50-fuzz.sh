#!/usr/bin/env bash
# libFuzzer (clang) with AddressSanitizer and UndefinedBehaviorSanitizer on the effect and model configuration
# parsers, the stand-in neural-network runtime's text model parser (its own seeds and tokens) and the GL
# program-binary cache file reader, for a bounded time each (ZELO_FUZZ_SECONDS, default 60), then the
# exported process call against one handle on llvmpipe and PoCL (its regression seeds first). Any crash,
# leak or sanitizer report fails the stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$root/build/fuzz"
seconds="${ZELO_FUZZ_SECONDS:-60}"
jobs="${ZELO_JOBS:-$(nproc)}"
mkdir -p "$dir"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELO_BUILD_FUZZ=ON -DZELO_SANITIZE=address,undefined -DZELO_BUILD_TESTS=OFF -DZELO_BUILD_BENCH=OFF \
  > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -j "$jobs" --target fuzz_effect_config fuzz_model_config fuzz_ydnn_model fuzz_gl_binaries fuzz_process > "$dir/build.log" 2>&1 \
  || { cat "$dir/build.log"; exit 1; }
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
for target in effect_config model_config ydnn_model; do
  corpus="$dir/corpus_$target"
  mkdir -p "$corpus"
  dict="$root/fuzz/config.dict"
  seeds="$root/data/config"
  if [ "$target" = ydnn_model ]; then
    dict="$root/fuzz/ydnn_model.dict"
    seeds="$root/fuzz/ydnn_models"
  fi
  echo "fuzz_$target: ${seconds} s"
  (cd "$dir" && "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -dict="$dict" -print_final_stats=1 "$corpus" "$seeds" \
    > "$dir/fuzz_$target.log" 2>&1) || { tail -n 60 "$dir/fuzz_$target.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$dir/fuzz_$target.log" || true
done
# The cache file reader: inputs up to a whole file and a byte (see fuzz/fuzz_gl_binaries.cpp).
corpus="$dir/corpus_gl_binaries"
mkdir -p "$corpus"
echo "fuzz_gl_binaries: ${seconds} s"
(cd "$dir" && "$dir/fuzz/fuzz_gl_binaries" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=120001 -print_final_stats=1 "$corpus" > "$dir/fuzz_gl_binaries.log" 2>&1) \
  || { tail -n 60 "$dir/fuzz_gl_binaries.log"; exit 1; }
grep -E '^stat::number_of_executed_units|^Done' "$dir/fuzz_gl_binaries.log" || true
# The process call: the GPU stack's caches in the build folder, the leaks that PoCL and its LLVM report
# inside themselves when they compile suppressed by library (see cmake/ZeloGpuTests.cmake).
corpus="$dir/corpus_process"
mkdir -p "$corpus" "$dir/gpu/pocl_cache" "$dir/gpu/mesa_shader_cache"
printf 'leak:libpocl\nleak:libLLVM\n' > "$dir/gpu/lsan_gpu.supp"
echo "fuzz_process: ${seconds} s"
(cd "$dir" && POCL_CACHE_DIR="$dir/gpu/pocl_cache" MESA_SHADER_CACHE_DIR="$dir/gpu/mesa_shader_cache" \
  LSAN_OPTIONS="suppressions=$dir/gpu/lsan_gpu.supp" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  "$dir/fuzz/fuzz_process" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=3072 -max_len=4096 \
  -print_final_stats=1 "$corpus" "$root/fuzz/process_seeds" > "$dir/fuzz_process.log" 2>&1) \
  || { grep -av '^\[3ROvoduvoing\]' "$dir/fuzz_process.log" | tail -n 60; exit 1; }
grep -E '^stat::number_of_executed_units|^Done' "$dir/fuzz_process.log" || true
