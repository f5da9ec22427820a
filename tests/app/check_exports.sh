#!/usr/bin/env bash
# The product library exports the eleven zeloPH4XRelight* functions (demangled names) and nothing else.
set -euo pipefail
lib="$1"
expected="zeloPH4XRelightAbort
zeloPH4XRelightCreate
zeloPH4XRelightDestroy
zeloPH4XRelightGetLastError
zeloPH4XRelightGetParam
zeloPH4XRelightGetVersion
zeloPH4XRelightInit
zeloPH4XRelightProcess
zeloPH4XRelightSetDebugLevel
zeloPH4XRelightSetParam
zeloPH4XRelightUninit"
actual="$(nm -D --defined-only -C "$lib" | awk '{print $NF}' | sort)"
if [ "$actual" != "$expected" ]; then
  echo "exported symbols of $lib differ from the eleven functions:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
# Each of them is a function.
[ "$(nm -D --defined-only "$lib" | awk '$2 == "T"' | wc -l)" -eq 11 ]
echo "ok: $lib exports exactly the eleven functions"
