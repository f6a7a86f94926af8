#!/usr/bin/env bash
# Runs the pool-level power-cut sweeps (tests/engine/power_cut_sweep_test.cc) from the release
# build: a process per script and pool kind, as many at once as the machine has cores, longest
# first. Prints each sweep's tally and, for a sweep that failed, its log; exits 1 then.
#
#   scripts/power-cut-sweep.sh          every script on every kind (about 17 minutes on 8 cores)
#   scripts/power-cut-sweep.sh --quick  leaves out the two longest: a checkpoint after a torn
#                                       write and a nearly full half on the two-member v6 kinds
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
binary="$PWD/build/release/tests/engine/test_engine"
if [ ! -x "$binary" ]; then
  echo "power-cut sweep: $binary is missing; build the release preset first" >&2
  exit 2
fi

jobs=()
for kind in "v6 encrypted 2" "v6 plain 2" "v6 encrypted 1" "v6 plain 1" v4 v5; do
  for script in CheckpointAfterATornWrite HalfNearlyFull ThirdCutAfterTwoCutZeroWrites \
    CutCheckpointThenCutOpen; do
    if [ "$quick" = 1 ] && [[ "$kind" == *" 2" ]] &&
      [[ "$script" == CheckpointAfterATornWrite || "$script" == HalfNearlyFull ]]; then
      continue
    fi
    jobs+=("$script|$kind")
  done
done

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
started=$(date +%s)
printf '%s\n' "${jobs[@]}" | xargs -d '\n' -P "$(nproc)" -I{} bash -c '
  job="$1"; script="${job%%|*}"; kind="${job#*|}"; log="$2/${script}_${kind// /_}.log"
  if KORVEN_POWER_CUT_SWEEP="$kind" "$3" --gtest_filter="PowerCutSweep.$script" >"$log" 2>&1; then
    echo ok >"$log.rc"
  fi' _ {} "$logs" "$binary"

failed=0
for job in "${jobs[@]}"; do
  script="${job%%|*}"
  kind="${job#*|}"
  log="$logs/${script}_${kind// /_}.log"
  if [ -f "$log.rc" ]; then
    echo "power-cut sweep: $script [$kind] passed"
    grep '^== ' "$log" | sed 's/^/  /'
  else
    failed=1
    echo "power-cut sweep: $script [$kind] FAILED"
    sed 's/^/  | /' "$log"
  fi
done
echo "power-cut sweep: ${#jobs[@]} runs in $(($(date +%s) - started)) s"
exit "$failed"
