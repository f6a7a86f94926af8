#!/bin/sh
# Encrypted read throughput through the module on this machine, side by side: the Linux build's
# module and the Windows DLL under Wine each verify (open, recover, scrub) the same encrypted v6
# pool of two members, filled by the Linux build's pool_tool.
#   bench/module_read.sh <Linux release build> <Windows build> [file MiB, at most 240] [repeats]
# Both builds need module_read; the Linux one also tests/crossing/pool_tool.
set -eu
linux=$1 windows=$2 mib=${3:-200} repeats=${4:-3}
password="correct horse battery staple"
dir=$(mktemp -d "${TMPDIR:-/tmp}/korven-read-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -m 755 "$dir/host-root"  # a host root others may write is refused
export KORVEN_HOST_ROOT="$dir/host-root"
win() { printf 'Z:%s' "$1" | tr / '\\'; }

"$linux/tests/crossing/pool_tool" format "$password" "$mib" "$dir/m0.img" "$dir/m1.img"
set -- "$(win "$dir/pool.json")" "$(win "$dir/m0.img")" "$(win "$dir/m1.img")"
echo "== Linux build"
"$linux/bench/module_read" "$password" "$mib" "$repeats" "$@"
echo "== Windows DLL under Wine"
"$windows/wine-run" "$windows/bench/module_read.exe" "$password" "$mib" "$repeats" "$@"
