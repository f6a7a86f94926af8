#!/bin/sh
# CRC-64 and XTS-AES throughput of the Linux build and of the Windows build under Wine, side by
# side: the builds take turns round by round, so a change in the machine's load reaches both.
#   bench/block_speed.sh <Linux release build> <Windows build> [rounds] [CRC MiB] [XTS MiB]
# Both builds need crc64_speed and xts_speed (bench/). For the Windows build the crc64 column is
# carry-less folding where the CPU has it and the table column is what it used before; the XTS
# lines there are the AES-ECB fallback (Wine has no XTS-AES provider), unit by unit as before
# and in the runs the member I/O now passes.
set -eu
linux=$1 windows=$2 rounds=${3:-5} crc_mib=${4:-1024} xts_mib=${5:-64}
round=1
while [ "$round" -le "$rounds" ]; do
  echo "== round $round"
  printf 'Linux   '; "$linux/bench/crc64_speed" "$crc_mib" 1
  printf 'Windows '; "$windows/wine-run" "$windows/bench/crc64_speed.exe" "$crc_mib" 1
  "$linux/bench/xts_speed" "$xts_mib" 1 | sed 's/^/Linux   /'
  "$windows/wine-run" "$windows/bench/xts_speed.exe" "$xts_mib" 1 | sed 's/^/Windows /'
  round=$((round + 1))
done
