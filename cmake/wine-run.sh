#!/bin/sh
# Runs one Windows program under Wine for ctest: headless, quiet, in WINEPREFIX (a prefix of
# this user under the temporary folder when unset).
#
# The first call starts a wineserver that stays a minute after the last program ends, and Wine's
# own background programs with it, so the many short test processes do not each pay for starting
# Wine. Both are started with their output detached: a background program that inherited a test's
# output would keep ctest waiting for it to end.
set -e
: "${WINEPREFIX:=${TMPDIR:-/tmp}/korven-wine-$(id -u)}"
export WINEPREFIX
# Quiet unless a test asks for Wine's trace of some channels through KORVEN_WINEDEBUG.
export WINEDEBUG="${KORVEN_WINEDEBUG:--all}"
export DISPLAY=
# A prefix folder that does not exist yet is made here, so that the first program to start in it
# creates the prefix inside the lock below, with the kept-alive server already up.
mkdir -p "$WINEPREFIX"
(
  flock 9
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
# Wine's background programs (the console host it starts beside some programs, say) inherit the
# program's standard output and error and can outlive it; were those ctest's pipes, ctest would
# wait on them for good. So the program writes into files, passed on once it has ended.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
