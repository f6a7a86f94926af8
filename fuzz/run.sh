#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz preset's build: first every input of a target's corpus once
# (fuzz/corpus/<target>), then the target for a fixed time on a scratch copy of that corpus. A
# find fails the run and prints the input that found it (hex and base64) with the target's
# report, so it survives in a CI log; the repository's corpus is never written.
#
#   fuzz/run.sh [seconds [target...]]   default: 20 seconds, every target
#
# Named targets run `seconds` each. Every target together shares the time twelve targets took at
# `seconds` each, counting about 2 s per target for its start and corpus replay (some 4.4
# minutes at CI's 20 s), so adding a target does not lengthen CI: each runs for its share,
# rounded down, at least 5 s.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
shift || true
bin=build/fuzz/fuzz
if (($#)); then
  targets=("$@")
else
  targets=()
  for folder in fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
  seconds=$(((seconds + 2) * 12 / ${#targets[@]} - 2))
  ((seconds >= 5)) || seconds=5
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

show_finds() {
  local target="$1" found=0
  for artifact in "$work/$target"-*; do
    [ -e "$artifact" ] || continue
    found=1
    echo "fuzz: $target found a fault with this input ($artifact):"
    od -A x -t x1z -v "$artifact" | head -n 256
    echo "base64: $(base64 -w 0 "$artifact")"
  done
  return "$found"
}

failed=()
for target in "${targets[@]}"; do
  program="$bin/fuzz_$target"
  corpus="fuzz/corpus/$target"
  log="$work/$target.log"
  start=$SECONDS
  # Every input of the corpus once: the seeds and every input that once found a fault.
  if ! "$program" -runs=0 "-artifact_prefix=$work/$target-" "$corpus" >"$log" 2>&1; then
    cat "$log"
    show_finds "$target" || true
    failed+=("$target (corpus replay)")
    continue
  fi
  mkdir -p "$work/$target"
  if ! "$program" "$work/$target" "$corpus" "-max_total_time=$seconds" -print_final_stats=1 \
      -timeout=30 -rss_limit_mb=4096 "-artifact_prefix=$work/$target-" >"$log" 2>&1; then
    tail -n 80 "$log"
    show_finds "$target" || true
    failed+=("$target")
    continue
  fi
  stats="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
  echo "fuzz: $target: ${stats:-done} ($((SECONDS - start)) s)"
done

if ((${#failed[@]})); then
  echo "fuzz: faults found by: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets replayed their corpus and ran ${seconds} s each without a find ($SECONDS s)"
