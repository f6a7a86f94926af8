#!/bin/sh
# The member image scan over a folder of every case spelling of one name against a folder of as
# many different names, side by side: the Linux build and the Windows build under Wine each scan
# the same two host folders of one-byte files (Wine keeps the host's case twins apart, as a
# case-sensitive Windows folder does), and print both times and their ratio.
#   bench/scan_speed.sh <Linux release build> <Windows build> [bits of the name, 1 to 8] [repeats]
# Both builds need bench/scan_speed. 8 bits: the 256 spellings of "abcdefgh".
set -eu
linux=$1 windows=$2 bits=${3:-8} repeats=${4:-3}
dir=$(mktemp -d "${TMPDIR:-/tmp}/korven-scan-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -m 755 "$dir/host-root"  # a host root others may write is refused
export KORVEN_HOST_ROOT="$dir/host-root"
win() { printf 'Z:%s' "$1" | tr / '\\'; }

mkdir "$dir/distinct" "$dir/spellings"
n=0
while [ "$n" -lt $((1 << bits)) ]; do
  name="" i=0
  for letter in a b c d e f g h; do
    if [ "$i" -lt "$bits" ] && [ $((n >> i & 1)) -eq 1 ]; then
      letter=$(printf '%s' "$letter" | tr a-z A-Z)
    fi
    name="$name$letter" i=$((i + 1))
  done
  printf x >"$dir/spellings/$name"
  printf x >"$dir/distinct/f$(printf '%07d' "$n")"
  n=$((n + 1))
done

set -- "$repeats" "$(win "$dir/distinct")" "$(win "$dir/spellings")"
echo "== Linux build"
"$linux/bench/scan_speed" "$@"
echo "== Windows build under Wine"
"$windows/wine-run" "$windows/bench/scan_speed.exe" "$@"
