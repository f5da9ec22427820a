#!/usr/bin/env bash
# libzelo_algo_utils.so exports its interface and nothing else. Each exported symbol (demangled) is
# reduced to what it belongs to: a class of namespace qmr for its members, else the function or data
# name; that set must be the interface, and every data symbol data, every function code.
#   check_utils_exports.sh <library> <utility source folder>
set -euo pipefail
lib="$1"
src="$2"
expected="g_algo_base_version
g_qmr_log_level
qmr::Debug
qmr::FileOps
qmr::FileReader
qmr::ScopeTrace
qmr::TimeCounter
qmr::TimeStamp
qmr::XmlReader
qmr::bindingCores
qmr::getFloatProperty
qmr::getIntProperty
qmr::getLongProperty
qmr::getStringProperty
qmr::setFloatProperty
qmr::setIntProperty
qmr::setLongProperty
qmr::setStringProperty
qmrAndroidLogPrint"
# The network runtime binding belongs to the interface once its class is in the sources.
if grep -rqE 'class +(QMR_EXPORT +)?YDNNHelper\b' "$src"; then
  expected="$(printf '%s\nqmr::YDNNHelper' "$expected")"
fi
expected="$(echo "$expected" | LC_ALL=C sort)"

symbols="$(nm -D --defined-only -C "$lib" | cut -d' ' -f2-)"
entities="$(echo "$symbols" | cut -d' ' -f2- | sed -E 's/\[abi:[^]]*\]//g; s/\(.*$//' \
  | sed -E 's/^(qmr::[A-Z][A-Za-z0-9_]*)::.*$/\1/' | LC_ALL=C sort -u)"
if [ "$entities" != "$expected" ]; then
  echo "exported symbols of $lib differ from the utility interface (< interface, > exported):"
  diff <(echo "$expected") <(echo "$entities") || true
  echo "$symbols"
  exit 1
fi
# Data symbols are data (initialised, read-only or zeroed), everything else is a function.
bad="$(echo "$symbols" | awk '{ kind = $1; $1 = ""; name = substr($0, 2)
  data = (name == "g_algo_base_version" || name == "g_qmr_log_level")
  if (data && kind !~ /^[DRB]$/) print; if (!data && kind != "T") print }')"
if [ -n "$bad" ]; then
  echo "symbols of the wrong kind:"
  echo "$bad"
  exit 1
fi
echo "ok: $lib exports exactly the utility interface ($(echo "$symbols" | wc -l) symbols)"
