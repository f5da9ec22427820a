#!/usr/bin/env bash
# libFuzzer (clang) with AddressSanitizer and UndefinedBehaviorSanitizer on the effect and model configuration parsers, for a bounded
# time each (ZELO_FUZZ_SECONDS, default 60). Any crash, leak or sanitizer report fails the stage.
# The stand-in neural-network runtime's text model parser is fuzzed the same way, from its own seeds and tokens.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$root/build/fuzz"
seconds="${ZELO_FUZZ_SECONDS:-60}"
jobs="${ZELO_JOBS:-$(nproc)}"
mkdir -p "$dir"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELO_BUILD_FUZZ=ON -DZELO_SANITIZE=address,undefined -DZELO_BUILD_TESTS=OFF -DZELO_BUILD_BENCH=OFF \
  > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -j "$jobs" --target fuzz_effect_config fuzz_model_config fuzz_ydnn_model > "$dir/build.log" 2>&1 \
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
