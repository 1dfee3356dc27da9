#!/usr/bin/env bash
# How long belkor-scan takes to end its own work after SIGTERM when the scan is saved at the stop (`--save`)
# and what the save waits on does not answer, in RUNS runs of each of two cases:
#   fuse-output   the save folder lies on an ntfs-3g mount whose daemon was stopped at a time spread over
#                 the first second of the run, 1.5 s before the SIGTERM; the scanned image is the sample
#                 disk grown to 8 GiB (sparse), on a local file system;
#   hanging-read  the scanned disk (the sample disk grown to 256 MiB, served as a loop device by
#                 faulty_image) answers every read of a 4 KiB stretch at 16 MiB after 15 s; the SIGTERM
#                 comes at a time spread over the 1.5 s after the pass first asked for the stretch.
# Prints each run (its exit status, what it printed last, and when its main thread ended after the
# SIGTERM), then per case the worst and the median time and how many runs took longer than the bound
# README gives a stop with --save: the read under way waited for to its time limit (11 s at most), then a
# few seconds (3 s here) for the save and what the run writes. Needs root, /dev/fuse, ntfs-3g and a loop
# device.
#
#   bench/stop_with_save.sh [RUNS] [CASE...]      (CASE: fuse-output, hanging-read; both by default)
# With BELKOR_SCAN and FAULTY_IMAGE set, those programs are used instead of building them.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(fuse-output hanging-read)
scan=${BELKOR_SCAN:-}
faulty=${FAULTY_IMAGE:-}
if [ -z "$scan" ] || [ -z "$faulty" ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
    -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
  cmake --build build/bench --target belkor-scan bench_faulty_image >/dev/null
  scan=build/bench/tools/belkor-scan
  faulty=build/bench/bench/bench_faulty_image
fi
work=$(mktemp -d)
daemon=
cleanup() {
  [ -n "$daemon" ] && kill -CONT "$daemon" 2>/dev/null
  umount "$work/n" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
scripts/make-sample-disk.sh "$work/sample.img" >/dev/null
mkdir "$work/out"

for case in "${cases[@]}"; do
  case $case in
    fuse-output)
      cp --sparse=always "$work/sample.img" "$work/disk.img" && truncate -s 8G "$work/disk.img"
      truncate -s 64M "$work/n.img" && mkntfs -F -Q -q "$work/n.img" >/dev/null 2>&1 && mkdir "$work/n" &&
        ntfs-3g "$work/n.img" "$work/n"
      daemon=$(pgrep -xf "ntfs-3g $work/n.img $work/n")
      ;;
    hanging-read)
      cp --sparse=always "$work/sample.img" "$work/slow.img" && truncate -s 256M "$work/slow.img"
      ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac
  python3 - "$case" "$scan" "$faulty" "$runs" "$work" "$daemon" <<'PY'
import os, random, signal, statistics, subprocess, sys, threading, time

case, scan, faulty, runs, work, daemon = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6]
bound = 11 + 3
stretch = 16 << 20
times = []


def main_thread_ended(p, since, limit):
    # The run's own work has ended when its main thread has: the process may wait for a FUSE daemon or a
    # hanging disk after that.
    while time.monotonic() < since + limit:
        try:
            with open(f"/proc/{p.pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return time.monotonic()
        except FileNotFoundError:
            return time.monotonic()
        time.sleep(0.01)
    return None


def run_scan(args):
    p = subprocess.Popen([scan] + args, stderr=subprocess.PIPE, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    lines = []

    def read():
        for raw in p.stderr:
            lines.append(raw.decode(errors="replace").rstrip())

    reader = threading.Thread(target=read)
    reader.start()
    return p, lines, reader


for run in range(runs):
    subprocess.run(["rm", "-rf", f"{work}/out/l.tsv", f"{work}/out/saves", f"{work}/n/saves"])
    server = None
    if case == "fuse-output":
        image = f"{work}/disk.img"
        p, lines, reader = run_scan(["--save", f"{work}/n/saves", "--list", f"{work}/out/l.tsv", image])
        when = random.uniform(0.0, 1.0)
        time.sleep(when)
        os.kill(int(daemon), signal.SIGSTOP)
        time.sleep(1.5)
        what = f"daemon stopped at {when:.2f} s"
    else:
        log = f"{work}/reads.log"
        if os.path.exists(log):
            os.remove(log)
        server = subprocess.Popen([faulty, "--slow", f"{stretch}:4096:15", "--log", log, f"{work}/slow.img"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        device = server.stdout.readline().strip()
        if not device:
            print(f"cannot serve the image: {server.stderr.read().strip()}")
            sys.exit(77 if server.wait() == 77 else 1)
        p, lines, reader = run_scan(["--save", f"{work}/out/saves", "--list", f"{work}/out/l.tsv", device])
        began = time.monotonic()
        asked = None
        while asked is None and p.poll() is None and time.monotonic() < began + 60:
            try:
                with open(log) as f:
                    for line in f:
                        _, offset, length = line.split()[:3]
                        if int(offset) <= stretch < int(offset) + int(length):
                            asked = time.monotonic()
                            break
            except FileNotFoundError:
                pass
            time.sleep(0.02)
        when = random.uniform(0.0, 1.5)
        time.sleep(when)
        what = ("the stretch never asked" if asked is None
                else f"stretch asked {asked - began:.2f} s in, SIGTERM {when:.2f} s after")
    termed = time.monotonic()
    p.send_signal(signal.SIGTERM)
    ended = main_thread_ended(p, termed, 60)
    if case == "fuse-output":
        os.kill(int(daemon), signal.SIGCONT)
    p.wait()
    reader.join()
    if server:
        server.send_signal(signal.SIGTERM)
        server.wait()
    after = None if ended is None else ended - termed
    times.append(after)
    last = lines[-1] if lines else "(nothing)"
    saved = next((l for l in lines if "saved the scan" in l or "could not save" in l), "no save told")
    print(f"{case} run {run}: {what}, exit {p.returncode}, own work ended "
          f"{'never' if after is None else f'{after:.2f} s'} after SIGTERM; {saved}; last line: {last}", flush=True)
done = sorted(t for t in times if t is not None)
print(f"{case}: {len(times)} runs, {len(done)} ended within 60 s; worst {max(done):.2f} s, median "
      f"{statistics.median(done):.2f} s after SIGTERM; {sum(1 for t in done if t > bound)} over the bound of "
      f"{bound} s", flush=True)
PY
  if [ "$case" = fuse-output ]; then
    umount "$work/n"
    daemon=
  fi
done
