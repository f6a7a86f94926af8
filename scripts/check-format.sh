#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format not found; style not checked"
  exit 0
fi
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror
echo "style: every C++ file is clang-format clean"
