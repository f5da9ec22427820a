#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test stage (scripts/ci.d/*.sh, in name order).
# ZELO_STAGES="10 20" runs only the stages whose names start with those numbers.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
export ZELO_JOBS="${ZELO_JOBS:-$(nproc)}"
for stage in scripts/ci.d/*.sh; do
  name="$(basename "$stage")"
  if [ -n "${ZELO_STAGES:-}" ]; then
    keep=0
    for s in $ZELO_STAGES; do case "$name" in "$s"*) keep=1 ;; esac; done
    [ "$keep" -eq 1 ] || continue
  fi
  echo "=== stage $name ==="
  start=$(date +%s)
  bash "$stage"
  echo "=== stage $name done in $(( $(date +%s) - start )) s ==="
done
