#!/usr/bin/env bash
# The program's recovery of every file of a FAT32 volume of 100,300 small files (in 1,003 folders,
# labelled CORV100K) against the scan driver's export of the same volume (--volume --export), rounds taken
# in turn, both onto the same file system: the program through the scan page, the progress dialog and the
# result (program_recovery_bench, offscreen), timed from Recover to the result; the driver as a whole
# (its tree build included). Prints each round's wall and processor times, the window thread's, the
# medians and their ratios program / driver; checks that both wrote the same files. The program should stay
# within 1.5 x of the driver in wall and processor time.
#
#   bench/program_recovery_vs_export.sh [ROUNDS] [IMAGE]
#
# Measured on 2026-12-17 (8-core VM shared with other engineers' builds and tests, ext4, 3 rounds): the
# program 7.8-9.4 s wall and 8.7-9.5 s of processor time (the window's thread 0.5-0.7 s), the driver
# 7.0-9.6 s and 6.9-7.7 s; medians 7.9 s / 9.3 s wall, 8.8 s / 7.7 s processor: ratios 0.85 and 1.14.
# Before the progress dialog showed its snapshots at most every 100 ms it redrew for every file: 16.2 s of
# processor time (4.4 s on the window's thread and about 2.7 s on the toolkit's painting pool) for the
# driver's 7 s.
#
# IMAGE defaults to one made under TMPDIR with mkfs.fat and mtools, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-program-recovery-XXXXXX")
trap 'rm -rf "$work"' EXIT
image=${2:-}
if [ -z "$image" ]; then
  image=$work/fat100k.img
  python3 - "$work/src" <<'PY'
import os, sys
root, n = sys.argv[1], 0
for d in range(1003):
    folder = f"{root}/dir{d:04d}"
    os.makedirs(folder)
    for i in range(100):
        with open(f"{folder}/file{i:03d}.dat", "wb") as f:
            f.write(b"x" * ((n * 7919) % 5800 + 1))
        n += 1
PY
  truncate -s 600M "$image"
  mkfs.fat -F 32 -n CORV100K "$image" >/dev/null
  (cd "$work/src" && ls | xargs -n 50 sh -c 'mcopy -i "$0" -s -m "$@" ::' "$image")
  rm -rf "$work/src"
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target belkor-scan program_recovery_bench >/dev/null
driver=build/bench/tools/belkor-scan
program=build/bench/bench/program_recovery_bench
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config HOME=$work

cat "$image" >/dev/null  # both read from the page cache
: >"$work/rounds.txt"
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/program" && mkdir "$work/program" && sync -f "$work"
  # The summary is read from its file once written: the program's end may wait on a disk of this machine
  # that does not answer (its listing of the places), which is no part of the recovery.
  "$program" "$image" "$work/program" >"$work/program.txt" 2>"$work/program.err" &
  pid=$!
  while ! grep -q '^failed' "$work/program.txt" && kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
  grep -q '^failed' "$work/program.txt" || { cat "$work/program.err" >&2; exit 1; }
  p_wall=$(awk '$1 == "recovery_seconds" { print $2 }' "$work/program.txt")
  p_cpu=$(awk '$1 == "cpu_seconds" { print $2 }' "$work/program.txt")
  p_ui=$(awk '$1 == "window_thread_cpu_seconds" { print $2 }' "$work/program.txt")
  rm -rf "$work/driver" && sync -f "$work"
  /usr/bin/time -f '%e %U %S' -o "$work/driver.time" "$driver" --volume --export "$work/driver" "$image" \
    >/dev/null 2>"$work/driver.err"
  read -r d_wall d_user d_sys <"$work/driver.time"
  d_cpu=$(awk -v u="$d_user" -v s="$d_sys" 'BEGIN { print u + s }')
  printf 'round %d: program %s s wall, %s s processor (window thread %s s); driver %s s wall, %s s processor\n' \
    "$r" "$p_wall" "$p_cpu" "$p_ui" "$d_wall" "$d_cpu"
  echo "$p_wall $p_cpu $d_wall $d_cpu" >>"$work/rounds.txt"
done
grep -h '^recovered\|^failed' "$work/program.txt"
grep -h '^exported' "$work/driver.err"
# The program puts the volume's files in a folder named after it below its own; the driver in 0_LABEL.
# The driver also makes the volume's folder for files whose path is lost, empty here; the program leaves
# no empty folder behind.
find "$work/driver" -mindepth 2 -type d -empty -delete
diff -rq "$(find "$work/program" -mindepth 2 -maxdepth 2 -type d | head -1)" "$work/driver/0_CORV100K" >/dev/null ||
  { echo "the two outputs differ" >&2; exit 1; }
python3 - "$work/rounds.txt" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
med = [statistics.median(col) for col in zip(*rows)]
print(f"median: program {med[0]:.3f} s wall, {med[1]:.3f} s processor; driver {med[2]:.3f} s wall, {med[3]:.3f} s processor")
print(f"ratio program / driver: wall {med[0] / med[2]:.2f}, processor {med[1] / med[3]:.2f} (target at most 1.5)")
PY
