#!/usr/bin/env bash
# The scan engine from the command line: scans a disk image or a device and lists what it found.
#
#   scripts/scan.sh                  makes (once) and scans the sample disk image
#   scripts/scan.sh IMAGE-OR-DEVICE  scans that image or device (a device needs read access: run as root)
#   scripts/scan.sh ARGS...          anything else is handed to belkor-scan (see scripts/scan.sh --help); the
#                                    listing goes to standard output unless --list is given
#
# Paths are taken as they would be by any command: relative to the folder it is started from.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/release

"$repo/scripts/build-release.sh" belkor-scan
scan=$build/tools/belkor-scan

if [ $# -eq 0 ]; then
  sample=$repo/build/sample/sample-disk.img
  if [ ! -f "$sample" ]; then
    echo "scan.sh: making the sample disk image..." >&2
    mkdir -p "$(dirname "$sample")"
    "$repo/scripts/make-sample-disk.sh" "$sample"
  fi
  exec "$scan" --list - "$sample"
fi

listed=false
for arg in "$@"; do
  case $arg in
    --list | --list=* | --help) listed=true ;;
  esac
done
if $listed; then
  exec "$scan" "$@"
fi
exec "$scan" --list - "$@"
