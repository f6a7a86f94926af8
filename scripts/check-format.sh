#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
# A missing formatter is a failure: a check that checks nothing must not pass.
if ! command -v clang-format >/dev/null; then
  echo "clang-format not found (./scripts/bootstrap.sh installs it)" >&2
  exit 1
fi
git ls-files '*.cc' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "style: every C++ file is clang-format clean"
