#!/bin/sh
# Whether formatting through the DLL asks for sparse member images, which Wine accepts and
# ignores (its files report no sparse attribute either way). Runs the module's not-sparse test
# with Wine's file channel traced and counts the sparse requests: the test makes exactly one
# itself, on a scratch file, so one means the trace names such requests and the format made none.
# Usage: sparse_requests.sh <wine-run.sh> <test_module.exe>
set -e
run="$1"
program="$2"
trace="$(mktemp)"
trap 'rm -f "$trace"' EXIT
KORVEN_WINEDEBUG=-all,trace+file "$run" "$program" \
  --gtest_filter=ModuleOnWindows.FormattedImagesAreNotSparse >"$trace" 2>&1 || {
  grep -v ':trace:' "$trace"
  exit 1
}
requests="$(grep -c 'FSCTL_SET_SPARSE' "$trace" || true)"
echo "sparse requests traced: $requests (the test's own: 1)"
[ "$requests" -eq 1 ]
