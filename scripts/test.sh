#!/usr/bin/env bash
# Runs every test: native unit tests, page tests in headless Chromium, the
# fuzz target for a bounded time, the Windows program under Wine with
# Xvfb, and the Linux program in WebKitGTK under Xvfb. Installs and starts what the tests need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/build.sh" test
jobs=${MIROVELA_JOBS:-$(nproc)}
status=0
# Without libFuzzer at configure time the native tree has no fuzz target,
# and ctest would quietly run the others only. The list is read whole
# first: grep -q stops reading at its match, and under pipefail the
# SIGPIPE that ctest may then take would read as a missing target.
native_tests=$(ctest --test-dir build/native -N)
if ! grep -q ' fuzz\.bridge$' <<<"$native_tests"; then
  echo "test: the fuzz target fuzz.bridge is missing from build/native: libFuzzer did not link when the tree was configured (see 'fuzz targets skipped' in: cmake --preset native; apt-get install libclang-rt-14-dev)" >&2
  exit 1
fi
echo "== native tests =="
ctest --test-dir build/native --output-on-failure -j "$jobs" || status=1
echo "== Windows tests under Wine =="
"$root/scripts/with-wine.sh" ctest --test-dir build/windows --output-on-failure -j "$jobs" || status=1
echo "== the Linux program end to end, in WebKitGTK under Xvfb =="
"$root/tests/linux/run.sh" dist/mirovela || status=1
echo "== layout (.clang-format) =="
"$root/scripts/check-format.sh" || status=1
exit $status
