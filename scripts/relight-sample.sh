#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and the host tool, and relights the
# bundled sample portrait with its face description and masks (data/astronaut_face.txt and
# data/astronaut_mask_*.png) and the sample's tuned effect file
# (data/config/ph4x_relight_effect_sample_tuned.xml) in each of the seven modes. For mode N it writes
# out/astronaut_modeN.png (the result) and out/astronaut_modeN_side_by_side.png (source and result),
# or says why the mode gave no picture; the tool's output for the mode is in out/astronaut_modeN.log.
# Extra arguments go to the host tool (see: build/sample/tools/relight_sample/relight_sample --help).
# With --mode among them, only that mode runs, into out/astronaut_relit.png and
# out/astronaut_relit_side_by_side.png.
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

# The network runtime on this machine: the stand-in built with the tool (build/sample/ydnn/).
export LD_LIBRARY_PATH="$root/build/sample/ydnn${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# The sample's tuned effect file (the built-in defaults but for three values that make the light plain
# to see on this portrait; its header lists them) and the shipped model file. An --effect among the
# extra arguments replaces it, e.g. --effect data/config/ph4x_relight_effect.xml for the defaults.
tool=(build/sample/tools/relight_sample/relight_sample --input data/astronaut.png
      --effect data/config/ph4x_relight_effect_sample_tuned.xml --model data/config/ph4x_relight_models.xml
      --dump out/dump --cache out/cache)
names=(DehazeAndAdaptiveRelighting DehazeAndRembrandtRelighting DehazeAndButterflyRelighting DehazeRelighting
       AdaptiveRelighting RembrandtRelighting ButterflyRelighting)

# What a failed check of the library's log says is missing.
stage_of() {
  case "$1" in
    *retInitAlbedo*|*retAlbedoProcess*) echo "the albedo-normal network stage" ;;
    *retDehaze*) echo "the dehaze stage" ;;
    *retLowlighten*) echo "the low-light stage" ;;
    *retClassify*) echo "the lighting classifier" ;;
    *retRelighting*|*retProcess*Mode*|*retMaterialMgrProcess*|*retRelighitng*) echo "the lighting style's renderer" ;;
    *retInitMaterial*) echo "the GPU set-up of the renderers" ;;
    *) echo "the stage behind: $1" ;;
  esac
}

# run_mode LABEL OUTPUT_BASE TOOL_ARGS...: one run of the tool, its log kept next to the pictures.
run_mode() {
  local label="$1" base="$2"
  shift 2
  rm -f "$base.png" "${base}_side_by_side.png"
  local rc=0
  "${tool[@]}" --output "$base.png" --side-by-side "${base}_side_by_side.png" "$@" > "$base.log" 2>&1 || rc=$?
  case "$rc" in
    0) echo "relight-sample: $label: Process succeeded -> $base.png, ${base}_side_by_side.png" ;;
    3)
      local code check
      code="$(sed -n 's/.*the library reported \(-\{0,1\}[0-9]*\).*/\1/p' "$base.log" | tail -n 1)"
      check="$(sed -n "s/.*expression: '\([^']*\)' failed!.*/\1/p" "$base.log" | head -n 1)"
      if [ -n "$check" ]; then
        echo "relight-sample: $label: no picture: Process returned $code at '$check' ($(stage_of "$check") does not relight yet)"
      else
        echo "relight-sample: $label: no picture: the library returned $code (see $base.log)"
      fi
      ;;
    *)
      echo "relight-sample: $label: the tool failed ($rc):"
      tail -n 20 "$base.log"
      return 1
      ;;
  esac
}

status=0
if printf '%s\n' "$@" | grep -qx -- '--mode'; then
  run_mode "requested mode" out/astronaut_relit "$@" || status=1
else
  for mode in 0 1 2 3 4 5 6; do
    run_mode "mode $mode (${names[$mode]})" "out/astronaut_mode$mode" --mode "$mode" "$@" || status=1
  done
fi
echo "relight-sample: pictures and logs in $root/out/"
exit "$status"
