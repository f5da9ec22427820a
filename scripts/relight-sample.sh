#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and the host tool, and relights the
# bundled sample portrait. The result is out/astronaut_relit.png (open it with any image viewer).
# Extra arguments go to the host tool (see: build/sample/tools/relight_sample/relight_sample --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="${ZELO_JOBS:-$(nproc)}"
mkdir -p build/sample out
cmake -S . -B build/sample -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DZELO_BUILD_TESTS=OFF \
  -DZELO_BUILD_BENCH=OFF > build/sample/configure.log 2>&1 || { cat build/sample/configure.log; exit 1; }
cmake --build build/sample -j "$jobs" --target relight_sample > build/sample/build.log 2>&1 \
  || { cat build/sample/build.log; exit 1; }

# The shipped configuration files (the first effect and model file under data/config/).
effect="$(ls data/config/*effect*.xml 2>/dev/null | head -n 1 || true)"
model="$(ls data/config/*model*.xml 2>/dev/null | head -n 1 || true)"
build/sample/tools/relight_sample/relight_sample \
  --input data/astronaut.png --output out/astronaut_relit.png \
  --effect "${effect:-data/config/ph4x_relight_effect.xml}" --model "${model:-data/config/ph4x_relight_models.xml}" \
  --dump out/dump --cache out/cache "$@"
echo "relight-sample: open $root/out/astronaut_relit.png"
