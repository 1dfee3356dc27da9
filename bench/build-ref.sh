#!/usr/bin/env bash
# Builds the scan driver of a git ref (such as main) in an optimised build of its own, for benchmarks
# that run an old build beside the working tree's in the same run, and prints the driver's path.
#
#   bench/build-ref.sh REF
#
# The ref's tree is exported (git archive) to build/ref-SHA/src and built in build/ref-SHA/build; a
# second call for the same commit reuses both.
set -euo pipefail
cd "$(dirname "$0")/.."

sha=$(git rev-parse --verify "$1^{commit}")
root=build/ref-${sha:0:12}
if [ ! -x "$root/build/tools/belkor-scan" ]; then
  rm -rf "$root/src"
  mkdir -p "$root/src"
  git archive "$sha" | tar -x -C "$root/src"
  cmake -S "$root/src" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
    -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
  cmake --build "$root/build" --target belkor-scan >/dev/null
fi
realpath "$root/build/tools/belkor-scan"
