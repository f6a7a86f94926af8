#!/bin/sh
# System calls per export call of the Linux build's module, for one build or two side by side
# (an older build's module in the second column): each case runs bench/export_calls under
# `strace -c -f` with R and with 0 repeats, and prints (calls(R) - calls(0)) / R per build. The
# inventory is also timed without strace: (time(R) - time(0)) / R in milliseconds.
#   bench/export_calls.sh <build> [<older build>] [repeats, default 20] [disks, default 50]
# A build is a release or bench build folder (it needs bridge/libkorven-gui-native.so and the
# watcher); the first build's bench/export_calls runs every module.
set -eu
new=$1 old=${2:-} repeats=${3:-20} disks=${4:-50}
runner="$new/bench/export_calls"
dir=$(mktemp -d "${TMPDIR:-/tmp}/korven-calls-XXXXXX")
trap 'rm -rf "$dir"' EXIT
win() { printf 'Z:%s' "$1" | tr / '\\'; }

# A copy of a build's module with its watcher and a stand-in tool beside it, so a discover
# call starts a child as a caller's would.
place() {
  mkdir -p "$dir/$1" && chmod 755 "$dir/$1"
  cp "$(find "$2" -name 'libkorven-gui-native.so*' -type f | head -n 1)" "$dir/$1/module.so"
  watch=$(find "$2" -name korven-watch -type f -perm -u+x | head -n 1)
  [ -z "$watch" ] || cp "$watch" "$dir/$1/korven-watch"  # older builds start children without
  printf '#!/bin/sh\nexit 0\n' >"$dir/$1/korvenctl.exe" && chmod 755 "$dir/$1/korvenctl.exe"
}
place new "$new"
[ -z "$old" ] || place old "$old"

# Host roots: a shallow one, one twenty folders deep, and one holding a stand-in machine of
# $disks disks (each a sparse node and its sysfs folder; "/" mounted on the first).
mkdir -m 700 "$dir/host" "$dir/deep" "$dir/machine"
deep="$dir/deep"
for i in $(seq 1 20); do deep="$deep/d$i"; done
mkdir -p "$deep/host" && chmod -R go-w "$dir/deep"
m="$dir/machine"
mkdir -p "$m/sys/block" "$m/dev" "$m/proc/self" && chmod -R 700 "$m"
for i in $(seq 0 $((disks - 1))); do
  mkdir -p "$m/sys/block/vd$i/queue"
  echo 2097152 >"$m/sys/block/vd$i/size"
  echo "253:$i" >"$m/sys/block/vd$i/dev"
  echo 0 >"$m/sys/block/vd$i/removable"
  truncate -s 1G "$m/dev/vd$i"
done
echo "1 0 253:0 / / rw - ext4 /dev/vd0 rw" >"$m/proc/self/mountinfo"

# A pool of one member, its config, and a folder of 1,000 files with the member among them.
mkdir -m 700 "$dir/scan"
export KORVEN_HOST_ROOT="$dir/host"
"$runner" "$dir/new/module.so" format "$(win "$dir/scan/m0.img")" 1073741824 >/dev/null
"$runner" "$dir/new/module.so" save 1 "$(win "$dir/pool.json")" "$(win "$dir/scan/m0.img")"
for i in $(seq 1 999); do truncate -s 4096 "$dir/scan/f$i.bin"; done

# System calls of one run: strace's total of calls.
count() {
  strace -f -c -o "$dir/trace" "$runner" "$@" >/dev/null
  awk '$NF == "total" { print $4 }' "$dir/trace"
}
# Wall time of one run in microseconds.
elapsed() {
  start=$(date +%s%N)
  "$runner" "$@" >/dev/null
  echo $((($(date +%s%N) - start) / 1000))
}
# What R repeats of a case add to 0 repeats, by `count` (system calls) or `elapsed`.
added() {  # <count|elapsed> <module> <host root> <mode> [<path>]
  export KORVEN_HOST_ROOT="$3"
  run=$1 module=$2 mode=$4
  shift 4
  base=$($run "$module" "$mode" 0 "$@")
  full=$($run "$module" "$mode" "$repeats" "$@")
  echo $((full - base))
}
per_call() { echo $(($(added count "$@") / repeats)); }
ms_per_call() { awk -v d="$(added elapsed "$@")" -v r="$repeats" 'BEGIN { printf "%.2f", d / r / 1000 }'; }
# One line: a case measured by `per_call` (system calls) or `ms_per_call`, older build first.
measured_row() {  # <measure> <label> <host root> <mode> [<path>]
  measure=$1 label=$2
  shift 2
  n=$($measure "$dir/new/module.so" "$@")
  o=
  [ -z "$old" ] || o=$($measure "$dir/old/module.so" "$@")
  printf '%-34s %10s %10s\n' "$label" "$o" "$n"
}
row() { measured_row per_call "$@"; }
time_row() { measured_row ms_per_call "$@"; }
printf '%-34s %10s %10s\n' "system calls per call" "older" "this"
row "scan of 1,000 files" "$dir/host" scan "$(win "$dir/scan")"
row "scan, host root 20 folders deeper" "$deep/host" scan "$(win "$dir/scan")"
row "load_config" "$dir/host" load "$(win "$dir/pool.json")"
row "config_is_encrypted" "$dir/host" encrypted "$(win "$dir/pool.json")"
row "save_config" "$dir/host" save "$(win "$dir/saved.json")" "$(win "$dir/scan/m0.img")"
row "verify_config" "$dir/host" verify "$(win "$dir/pool.json")"
row "inventory, $disks disks" "$m" inventory
time_row "inventory, $disks disks (ms)" "$m" inventory
row "discover_config (a child start)" "$dir/host" discover "$(win "$dir/pool.json")"
