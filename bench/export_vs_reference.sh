#!/usr/bin/env bash
# Times the scan driver's export of every file of an NTFS volume of 100,000 small files (--volume --export)
# against the driver of a reference commit (bench/build-ref.sh) in the same run, rounds taken in turn;
# checks that both wrote the same files and prints the best times and their ratio. The working tree's
# driver should stay within 1.2 x of the reference.
#
#   bench/export_vs_reference.sh [IMAGE] [ROUNDS] [REF]
#
# Measured on 2026-12-17 (8-core VM, ext4, taskset -c 2-7, quiet machine): 10 rounds, b999613 3.607 s,
# working tree 4.035 s for 100,000 files: ratio 1.12 (the rounds' own ratios 1.01 to 1.24, median 1.18);
# two runs of 5 rounds gave 1.21 and 1.22, and with the output on tmpfs 1.19. A file is made without a
# name and linked under its own once whole, where b999613 made it under its own name at once: the link,
# one call per file more than b999613 made, is what the export pays for a file that never stands under its
# name before it is whole. A working name renamed per file cost 1.55 (the rename looks the
# folder up several times: 33,333 files in one folder), a file made ahead on a thread of its own did not
# gain. strace -c per file: openat, the source read, write, futimens, linkat and close.
#
# IMAGE defaults to /tmp/corvane-bench-ntfs-results-100k.img, made when missing (root: ntfs-3g mount) by
# bench/make_ntfs_results_image.sh; REF to b999613, or the path of a driver built from it before.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${1:-/tmp/corvane-bench-ntfs-results-100k.img}
rounds=${2:-3}
ref=${3:-b999613}
[ -f "$image" ] || bench/make_ntfs_results_image.sh "$image" 100000

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan >/dev/null
ours=build/bench/tools/belkor-scan
if [ -x "$ref" ] && [ -f "$ref" ]; then
  reference=$ref
  ref=reference
else
  reference=$(bench/build-ref.sh "$ref")
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-export-XXXXXX")
trap 'rm -rf "$out"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }
# export DRIVER FOLDER: the export's time; its status and the summary's last lines go to FOLDER.txt.
export_with() {
  rm -rf "$2"
  sync
  local t0 t1 status=0
  t0=$(now)
  "$1" --volume --export "$2" "$image" 2>"$2.txt" || status=$?
  t1=$(now)
  echo "status $status" >>"$2.txt"
  elapsed "$t0" "$t1"
}

cat "$image" >/dev/null  # both read from the page cache
best_ref= best_ours=
for ((r = 1; r <= rounds; r++)); do
  t_ref=$(export_with "$reference" "$out/ref")
  t_ours=$(export_with "$ours" "$out/ours")
  printf 'round %d: %s %s s, working tree %s s\n' "$r" "$ref" "$t_ref" "$t_ours"
  best_ref=$(best "$t_ref" "$best_ref")
  best_ours=$(best "$t_ours" "$best_ours")
done
files=$(find "$out/ours" -type f | wc -l)
grep -h '^exported\|^status' "$out/ref.txt" "$out/ours.txt"
diff -rq "$out/ref" "$out/ours" >/dev/null || { echo "the two exports differ" >&2; exit 1; }
awk -v r="$best_ref" -v o="$best_ours" -v n="$files" -v ref="$ref" 'BEGIN {
  printf "%s: %.3f s, working tree: %.3f s for %d files\n", ref, r, o, n
  printf "ratio working tree / %s: %.2f (target at most 1.2)\n", ref, o / r
}'
