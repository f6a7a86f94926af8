#!/bin/sh
# Runs one Windows program under Wine for ctest: headless, quiet, in WINEPREFIX. Programs of a
# build tree run through the tree's own `wine-run` (made from wine-run.in), which sets WINEPREFIX
# to the tree's prefix, build/windows/wine-prefix, unless a test names a prefix of its own.
#
# The first call starts a wineserver that stays a minute after the last program ends, and Wine's
# own background programs with it, so the many short test processes do not each pay for starting
# Wine. Both are started with their output detached: a background program that inherited a test's
# output would keep ctest waiting for it to end.
#
# Whatever fails on the way is said on standard error with its status: a step of this runner, the
# start of the prefix, and Wine failing to start the program (Wine's own "wine: ..." lines, or a
# failure with no output at all), so that a failed test never shows nothing.
set -u
me="wine-run.sh"
# Wine, its server and every program it starts run without address randomisation: with it, Wine
# now and then fails to map its shared user data at a child's start and CreateProcessW answers
# "Internal error." (a few in ten thousand starts; none seen without it). Turning it off removes
# that cause, so the suites need no rerun and an intermittent fault of the module fails the run.
if [ -z "${KORVEN_WINE_FIXED_LAYOUT:-}" ]; then
  KORVEN_WINE_FIXED_LAYOUT=1
  export KORVEN_WINE_FIXED_LAYOUT
  exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
fi
if [ -z "${WINEPREFIX:-}" ]; then
  echo "$me: WINEPREFIX is not set: run programs through the build tree's wine-run" >&2
  exit 125
fi
export WINEPREFIX
# Quiet unless a test asks for Wine's trace of some channels through KORVEN_WINEDEBUG.
export WINEDEBUG="${KORVEN_WINEDEBUG:--all}"
export DISPLAY=
program="${1:-}"

# fail STATUS WHAT: says which step of the runner failed and ends with its status.
fail() {
  echo "$me: $2 failed with status $1 (prefix $WINEPREFIX)" >&2
  exit "$1"
}

# A prefix folder that does not exist yet is made here, so that the first program to start in it
# creates the prefix inside the lock below, with the kept-alive server already up.
mkdir -p "$WINEPREFIX" || fail $? "making the prefix folder"
out="$(mktemp)" || fail $? "making a temporary file"
err="$(mktemp)" || { rm -f "$out"; fail 125 "making a temporary file"; }
boot="$(mktemp)" || { rm -f "$out" "$err"; fail 125 "making a temporary file"; }
trap 'rm -f "$out" "$err" "$boot"' EXIT
(
  flock 9 || exit 125
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    # A new server: the prefix is created or brought up to date before the first program.
    status=0
    wine wineboot </dev/null >"$boot" 2>&1 9>&- || status=$?
    if [ "$status" -ne 0 ]; then
      echo "$me: wineboot failed with status $status in $WINEPREFIX; it printed:" >&2
      cat "$boot" >&2
    fi
  fi
) 9>"$WINEPREFIX.lock" || fail $? "locking the prefix"

# Wine's background programs (the console host it starts beside some programs, say) inherit the
# program's standard output and error and can outlive it; were those ctest's pipes, ctest would
# wait on them for good. So the program writes into files, passed on once it has ended.
#
# A GoogleTest program (run with --gtest_*) prints before it does anything else, so one that ends
# with status 1 having printed nothing at all never ran: Wine failed to start it, which happens
# now and then on a loaded machine even in a prefix of its own. Only then is it started again, at
# most twice; a program that ran keeps its result, whatever it was.
is_gtest=false
for argument in "$@"; do
  case "$argument" in --gtest_*) is_gtest=true ;; esac
done
attempt=1
while :; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  if $is_gtest && [ "$status" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$attempt" -lt 3 ]; then
    attempt=$((attempt + 1))
    echo "$me: $program ended with status 1 under Wine and printed nothing, so it never ran:" \
      "starting it again (attempt $attempt of 3)" >&2
    sleep 1
    continue
  fi
  break
done
cat "$out"
cat "$err" >&2
if [ "$status" -ne 0 ]; then
  if grep -q -e '^wine: ' -e '^wine client error' "$err"; then
    echo "$me: Wine could not run $program: status $status, with Wine's lines above" >&2
  elif [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "$me: $program ended with status $status under Wine and printed nothing:" \
      "Wine may have failed to start it (prefix $WINEPREFIX)" >&2
  fi
fi
exit "$status"
