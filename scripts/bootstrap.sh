#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures and builds
# the dev preset (Debug with AddressSanitizer and UndefinedBehaviorSanitizer), or the preset
# named as the argument (windows: the cross-built DLL and its tests, with what they need; clang
# and fuzz: the dev build with clang and the fuzz targets, with clang's runtimes).
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-dev}"

packages=(cmake ninja-build g++ pkg-config libssl-dev liblzma-dev libgtest-dev libbenchmark-dev
  clang-format)
if [ "$preset" = windows ]; then
  # The Windows module: the mingw-w64 cross compiler, 64-bit Wine with its launchers and the
  # TLS library its CNG uses (both only recommended by the Wine packages), GoogleTest's sources;
  # LLVM's tools for the import library Microsoft's linker takes, and gdb, for the ZIP's test.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 libgnutls30 googletest llvm lld clang
    gdb)
fi
if [ "$preset" = windows ]; then
  # The locale sources from which the code-page test builds a locale of another ANSI code page.
  packages+=(locales)
fi
if [ "$preset" = bench ]; then
  # strace, with which bench/export_calls.sh counts the system calls of an export call.
  packages+=(strace)
fi
if [ "$preset" = clang ] || [ "$preset" = fuzz ]; then
  # clang with its sanitizer and libFuzzer runtimes.
  packages+=(clang libclang-rt-14-dev)
fi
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

cmake --preset "$preset"
cmake --build --preset "$preset"
