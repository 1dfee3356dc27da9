#!/usr/bin/env bash
# Times recovering files through the recovery's planner, runner and file writer (recovery_bench: the
# files of a folder stand for a scanned volume's) against cp of the same files, in the same run, for
# 1 GiB in eight large files and for 100,000 files of 4 KiB (both into the page cache, each timed from
# its start to its end); checks the copies are equal; prints both times and the ratio. cp copies inside
# the kernel (copy_file_range), which a recovery cannot, since its data comes from the engine; for the
# large files cat, which copies through user space as the recovery does, is timed as well. The data is made under TMPDIR and removed at the end.
#
#   bench/recovery_vs_cp.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-recovery-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target recovery_bench >/dev/null

mkdir -p "$work/large" "$work/small"
for i in 1 2 3 4 5 6 7 8; do head -c $((128 << 20)) /dev/urandom > "$work/large/part$i.bin"; done
python3 - "$work/small" <<'PY'
import os, sys
block = os.urandom(4096 * 64)
for i in range(100000):
    with open(os.path.join(sys.argv[1], "f%06d.dat" % i), "wb") as f:
        f.write(block[(i % 64) * 4096:(i % 64 + 1) * 4096])
PY

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

for set in large small; do
  find "$work/$set" -type f -exec cat {} + > /dev/null  # both read from the page cache
  best_cp= best_ours= best_cat=
  for ((r = 1; r <= rounds; r++)); do
    rm -rf "$work/cp" "$work/ours" "$work/cat"
    mkdir "$work/cp" "$work/cat"
    if [ "$set" = large ]; then
      sync -f "$work"
      t0=$(now); for f in "$work/large"/*; do cat "$f" > "$work/cat/${f##*/}"; done; t1=$(now)
      best_cat=$(best "$(elapsed "$t0" "$t1")" "$best_cat")
    fi
    sync -f "$work"
    t0=$(now); cp -r "$work/$set/." "$work/cp/"; t1=$(now)
    sync -f "$work"
    t2=$(now); read -r _ ok failed _ < <(build/bench/bench/recovery_bench "$work/$set" "$work/ours"); t3=$(now)
    [ "$failed" = 0 ] || { echo "$failed files failed" >&2; exit 1; }
    best_cp=$(best "$(elapsed "$t0" "$t1")" "$best_cp")
    best_ours=$(best "$(elapsed "$t2" "$t3")" "$best_ours")
  done
  diff -rq "$work/$set" "$work/ours/Delvora Data Recovery/"* >/dev/null || { echo "the recovered files differ" >&2; exit 1; }
  awk -v s="$set" -v c="$best_cp" -v o="$best_ours" -v n="$ok" -v k="${best_cat:-0}" \
    'BEGIN { printf "%-5s %6d files  cp %.3f s  recovery %.3f s  ratio %.2f", s, n, c, o, o / c
             if (k > 0) printf "  (cat %.3f s, ratio %.2f)", k, o / k
             printf "\n" }'
done
