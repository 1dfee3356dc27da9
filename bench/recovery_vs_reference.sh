#!/usr/bin/env bash
# Times the recovery of 100,000 small files in 9,445 folders (the shape of a user's disk: one folder of
# 33,333 files, one of 20,000, the rest a few files each in folders two deep) through the recovery's
# planner, runner and file writer (recovery_bench: every checked file of a host folder that stands for
# the scanned volume), against the same recovery built from a reference commit (bench/build-ref.sh, which
# builds the working tree's recovery_bench against the reference's code) in the same run, rounds taken in
# turn; checks both wrote the same files; prints the best times, their ratio, and the best pause between
# the last file and the final snapshot (what the progress dialog shows as the end). The working tree
# should stay within 1.2 x of the reference, and its pause within 0.5 s.
#
#   bench/recovery_vs_reference.sh [ROUNDS] [REF]
#
# Measured on 2026-12-17 (8-core VM, ext4, taskset -c 2-5, other jobs loading the machine, 4 rounds):
# b999613 12.271 s, working tree 6.517 s: ratio 0.53; the pause between the last file and the final
# snapshot 0.097 s (b999613: 0.128 s; 1.337 s before the output tree's end ran as one watched run).
# Again with files made without a name until whole (taskset -c 2-7, quiet machine, 3 rounds): b999613
# 10.012 s, working tree 5.063 s: ratio 0.51, pause 0.092 s.
#
# REF defaults to b999613. The files (about 1 GB) are made under TMPDIR and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
ref=${2:-b999613}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-recovery-ref-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target recovery_bench >/dev/null
ours=build/bench/bench/recovery_bench
reference=$(bench/build-ref.sh "$ref" recovery_bench)

python3 - "$work/source" <<'PY'
import os, sys
root = sys.argv[1]
def fill(folder, count, prefix, first):
    os.makedirs(folder, exist_ok=True)
    for i in range(first, first + count):
        with open(f"{folder}/{prefix}-{i}.txt", "wb") as f:
            f.write(b"x" * ((i * 7919) % 20000 + 1))
fill(f"{root}/old", 33333, "old", 0)
fill(f"{root}/docs/big", 20000, "big", 0)
made = 0
folders = 9445 - 3 - 94  # besides old, docs, docs/big and 94 folders of folders: 46,667 files in these
for d in range(folders):
    n = 5 if d < 46667 - 4 * folders else 4
    fill(f"{root}/docs/d-{d // 100}/e-{d}", n, "doc", made)
    made += n
PY
echo "$(find "$work/source" -type f | wc -l) files in $(find "$work/source" -mindepth 1 -type d | wc -l) folders"

# recover PROGRAM FOLDER: "seconds pause"; the summary line goes to FOLDER.txt.
recover() {
  rm -rf "$2"
  sync -f "$work"
  local line
  line=$("$1" "$work/source" "$2") || { echo "$1: $line" >&2; exit 1; }
  echo "$line" >"$2.txt"
  awk '{ print $1, $4 }' <<<"$line"
}

find "$work/source" -type f -exec cat {} + >/dev/null  # both read from the page cache
best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }
best_ref= best_ours= pause_ref= pause_ours=
for ((r = 1; r <= rounds; r++)); do
  read -r t_ref p_ref < <(recover "$reference" "$work/ref")
  read -r t_ours p_ours < <(recover "$ours" "$work/ours")
  printf 'round %d: %s %s s (pause %s s), working tree %s s (pause %s s)\n' \
    "$r" "$ref" "$t_ref" "$p_ref" "$t_ours" "$p_ours"
  best_ref=$(best "$t_ref" "$best_ref")
  best_ours=$(best "$t_ours" "$best_ours")
  pause_ref=$(best "$p_ref" "$pause_ref")
  pause_ours=$(best "$p_ours" "$pause_ours")
done
diff -rq "$work/ref" "$work/ours" >/dev/null || { echo "the two recoveries differ" >&2; exit 1; }
diff -rq "$work/source" "$work/ours/Delvora Data Recovery/"* >/dev/null || { echo "the recovered files differ" >&2; exit 1; }
awk -v r="$best_ref" -v o="$best_ours" -v pr="$pause_ref" -v po="$pause_ours" -v ref="$ref" 'BEGIN {
  printf "%s: %.3f s (pause at the end %.3f s), working tree: %.3f s (pause %.3f s)\n", ref, r, pr, o, po
  printf "ratio working tree / %s: %.2f (target at most 1.2; pause at most 0.5 s)\n", ref, o / r
}'
