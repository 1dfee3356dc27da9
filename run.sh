#!/usr/bin/env bash
# The program's main job, from the command line: scans a disk image or a device and lists what it found.
#
#   ./run.sh                  makes (once) and scans the sample disk image
#   ./run.sh IMAGE-OR-DEVICE  scans that image or device (a device needs read access: run as root)
#   ./run.sh ARGS...          anything else is handed to belkor-scan as it stands (see belkor-scan --help)
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/release --target belkor-scan >/dev/null
scan=build/release/tools/belkor-scan

if [ $# -eq 0 ]; then
  sample=build/sample/sample-disk.img
  if [ ! -f "$sample" ]; then
    mkdir -p build/sample
    scripts/make-sample-disk.sh "$sample"
  fi
  exec "$scan" --list - "$sample"
elif [ $# -eq 1 ]; then
  exec "$scan" --list - "$1"
else
  exec "$scan" "$@"
fi
