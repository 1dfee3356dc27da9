#!/usr/bin/env bash
# Builds a program of a git ref (such as main) in an optimised build of its own, for benchmarks that run
# an old build beside the working tree's in the same run, and prints the program's path.
#
#   bench/build-ref.sh REF [TARGET]
#
# TARGET is the scan driver belkor-scan (the default) or a benchmark program of bench/; a benchmark is
# built from the working tree's source of it, put over the ref's, so that both builds run the same
# measurement (its source must compile against the ref's interfaces). The ref's tree is exported (git
# archive) to build/ref-SHA/src and built in build/ref-SHA/build; a second call for the same commit
# reuses both.
set -euo pipefail
cd "$(dirname "$0")/.."

sha=$(git rev-parse --verify "$1^{commit}")
target=${2:-belkor-scan}
root=build/ref-${sha:0:12}
case $target in
  belkor-scan) program=$root/build/tools/belkor-scan ;;
  *) program=$root/build/bench/$target ;;
esac
if [ ! -f "$root/src/CMakeLists.txt" ]; then
  rm -rf "$root/src"
  mkdir -p "$root/src"
  git archive "$sha" | tar -x -C "$root/src"
fi
if [ "$target" != belkor-scan ]; then
  cmp -s "bench/$target.cpp" "$root/src/bench/$target.cpp" || cp "bench/$target.cpp" "$root/src/bench/$target.cpp"
fi
if [ ! -x "$program" ] || [ "$target" != belkor-scan ]; then
  cmake -S "$root/src" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
    -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
  cmake --build "$root/build" --target "$target" >/dev/null
fi
realpath "$program"
