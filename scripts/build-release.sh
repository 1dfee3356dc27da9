#!/usr/bin/env bash
# Installs what building and running need, then builds one target of the optimised tree (build/release)
# quietly, showing the compiler's own output when something fails.
#
#   scripts/build-release.sh TARGET
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/release
target=$1

"$repo/scripts/install-deps.sh"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ ! -f "$build/build.ninja" ]; then
  echo "building $target (the first time takes a few minutes)..." >&2
fi
if ! { cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF &&
  cmake --build "$build" --target "$target"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "the build of $target failed (the output above says why)" >&2
  exit 1
fi
