#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures and builds
# the dev preset (Debug with AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libssl-dev liblzma-dev libgtest-dev libbenchmark-dev
  clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

preset="${1:-dev}"
cmake --preset "$preset"
cmake --build --preset "$preset"
