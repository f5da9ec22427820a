#!/usr/bin/env bash
# libFuzzer (clang) with AddressSanitizer and UndefinedBehaviorSanitizer, for a bounded time each
# (ZELO_FUZZ_SECONDS, default 60): the effect and model configuration parsers, the stand-in
# neural-network runtime's text model parser (its own seeds and tokens), and the GL and OpenCL
# program-binary cache file readers (binary input); then the exported process call against one handle on
# llvmpipe and PoCL (its seeds first). Any crash, leak or sanitizer report fails the stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/ci.d/common.inc"
dir="$root/build/fuzz"
seconds="${ZELO_FUZZ_SECONDS:-60}"
mkdir -p "$dir"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELO_BUILD_FUZZ=ON -DZELO_SANITIZE=address,undefined -DZELO_BUILD_TESTS=OFF -DZELO_BUILD_BENCH=OFF \
  > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
targets=(effect_config model_config ydnn_model gl_binaries ocl_cache process)
cmake --build "$dir" -j "$ZELO_JOBS" --target "${targets[@]/#/fuzz_}" > "$dir/build.log" 2>&1 \
  || { cat "$dir/build.log"; exit 1; }
# The sanitizers' options of the ASan stage (scripts/ci.d/common.inc), for every target.
zelo_sanitizer_env build/fuzz address

# fuzz_one TARGET MAX_LEN [DICT [SEED_FOLDER]]: new inputs go to the build tree's corpus (the first
# folder), never to the seed folder.
fuzz_one() {
  local target="$1" maxlen="$2" dict="${3:-}" seeds="${4:-}"
  local corpus="$dir/corpus_$target"
  local extra=()
  mkdir -p "$corpus"
  [ -n "$dict" ] && extra+=("-dict=$dict")
  echo "fuzz_$target: ${seconds} s"
  (cd "$dir" && "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$maxlen" -print_final_stats=1 "${extra[@]}" "$corpus" $seeds > "$dir/fuzz_$target.log" 2>&1) \
    || { tail -n 60 "$dir/fuzz_$target.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^Done' "$dir/fuzz_$target.log" || true
}

fuzz_one effect_config 16384 "$root/fuzz/config.dict" "$root/data/config"
fuzz_one model_config 16384 "$root/fuzz/config.dict" "$root/data/config"
fuzz_one ydnn_model 16384 "$root/fuzz/ydnn_model.dict" "$root/fuzz/ydnn_models"
# Inputs up to a whole cache file and a byte (see fuzz/fuzz_gl_binaries.cpp).
fuzz_one gl_binaries 120001
fuzz_one ocl_cache 8192

# The process call: PoCL's and Mesa's caches in the folder the GPU tests use (cmake/ZeloGpuTests.cmake
# makes it), the drivers kept loaded as in the tests (fuzz/CMakeLists.txt). A deep call takes about
# a tenth of a second under the sanitizers, a fifth more with the fake stack frames of
# detect_stack_use_after_return: they are off for this target alone (the ASan stage runs the same
# pipeline with them through the whole-pipeline tests). The unit limit leaves room for a slow machine.
corpus="$dir/corpus_process"
mkdir -p "$corpus"
echo "fuzz_process: ${seconds} s"
(cd "$dir" && ASAN_OPTIONS="$ASAN_OPTIONS:detect_stack_use_after_return=0" ZELO_DEVICE_CPUS=all \
  POCL_CACHE_DIR="$dir/gpu_test_env/pocl_cache" MESA_SHADER_CACHE_DIR="$dir/gpu_test_env/mesa_shader_cache" \
  "$dir/fuzz/fuzz_process" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=3072 -max_len=4096 \
  -print_final_stats=1 "$corpus" "$root/fuzz/process_seeds" > "$dir/fuzz_process.log" 2>&1) \
  || { tail -n 60 "$dir/fuzz_process.log"; exit 1; }
grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^Done' "$dir/fuzz_process.log" || true
