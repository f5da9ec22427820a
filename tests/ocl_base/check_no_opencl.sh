#!/usr/bin/env bash
# The product library neither needs an OpenCL library nor exports or imports an OpenCL function.
set -euo pipefail
lib="$1"
if readelf -d "$lib" | grep -E 'NEEDED.*lib(OpenCL|pocl|GLES_mali|mali)' ; then
  echo "$lib depends on an OpenCL library"
  exit 1
fi
if nm -D "$lib" | awk '{print $NF}' | grep -E '^cl[A-Z]'; then
  echo "$lib exports or imports OpenCL functions"
  exit 1
fi
echo "ok: $lib links no OpenCL library"
