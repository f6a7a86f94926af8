#!/bin/sh
# Crosses the two builds over v6 pools on member images, plain and encrypted: pools formatted
# through the Windows module under Wine open, list and scrub clean with the Linux build, and
# pools formatted and filled by the Linux build verify clean through the module under Wine.
#   cross_builds.sh <Linux pool_tool> <module_tool.exe> <wine-run.sh>
# Exits 77 (skipped) when the Linux build's pool_tool has not been built.
set -eu
linux_tool=$1 module_tool=$2 wine_run=$3
if [ ! -x "$linux_tool" ]; then
  echo "no Linux build of pool_tool at $linux_tool; build the dev preset first"
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/korven-cross-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -m 755 "$dir/host-root"  # a host root others may write is refused
export KORVEN_HOST_ROOT="$dir/host-root"

# The Windows name Wine gives a host path.
win() { printf 'Z:%s' "$1" | tr / '\\'; }

for password in - "correct horse battery staple"; do
  kind=plain
  [ "$password" = - ] || kind=encrypted
  echo "== $kind pool formatted through the module under Wine, checked on Linux"
  "$wine_run" "$module_tool" format "$password" "$(win "$dir/w-$kind-0.img")" \
    "$(win "$dir/w-$kind-1.img")"
  "$linux_tool" check "$password" "$dir/w-$kind-0.img" "$dir/w-$kind-1.img"

  echo "== $kind pool formatted and filled on Linux, verified through the module under Wine"
  "$linux_tool" format "$password" 8 "$dir/l-$kind-0.img" "$dir/l-$kind-1.img"
  "$wine_run" "$module_tool" verify "$(win "$dir/l-$kind.json")" "$password" \
    "$(win "$dir/l-$kind-0.img")" "$(win "$dir/l-$kind-1.img")"
done
