#!/usr/bin/env bash
# How long belkor-scan takes to end its own work after SIGTERM when the FUSE daemon serving its source
# was stopped 1.5 s before: RUNS runs of `--list --export` of the sample disk (grown to 2 GiB) kept on an
# ntfs-3g mount, the daemon stopped at a time spread over the first second of each run. Prints each run
# (what it printed last, and when, after the SIGTERM) and the largest time. Needs root, /dev/fuse and
# ntfs-3g.
#
#   bench/stop_on_stopped_fuse.sh [RUNS] [BELKOR-SCAN]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100}
scan=${2:-}
if [ -z "$scan" ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
    -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
  cmake --build build/bench --target belkor-scan >/dev/null
  scan=build/bench/tools/belkor-scan
fi
work=$(mktemp -d)
daemon=
cleanup() {
  [ -n "$daemon" ] && kill -CONT "$daemon" 2>/dev/null
  umount "$work/n" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
scripts/make-sample-disk.sh "$work/sample.img" >/dev/null
truncate -s 3G "$work/n.img" && mkntfs -F -Q -q "$work/n.img" >/dev/null 2>&1 && mkdir "$work/n" "$work/out" &&
  ntfs-3g "$work/n.img" "$work/n"
daemon=$(pgrep -xf "ntfs-3g $work/n.img $work/n")
cp --sparse=always "$work/sample.img" "$work/n/disk.img" && truncate -s 2G "$work/n/disk.img"

python3 - "$scan" "$work/n/disk.img" "$daemon" "$runs" "$work/out" <<'PY'
import os, random, signal, subprocess, sys, threading, time

scan, image, daemon, runs, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
times = []
for run in range(runs):
    fd = os.open(image, os.O_RDONLY)  # out of the page cache: the scan's reads go to the daemon
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
    p = subprocess.Popen([scan, "--list", f"{out}/l.tsv", "--export", f"{out}/e", image],
                         stderr=subprocess.PIPE, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    lines = []

    def read():
        for raw in p.stderr:
            lines.append((time.monotonic(), raw.decode(errors="replace").rstrip()))

    reader = threading.Thread(target=read)
    reader.start()
    stop_at = random.uniform(0.0, 1.0)
    time.sleep(stop_at)
    os.kill(daemon, signal.SIGSTOP)
    time.sleep(1.5)
    termed = time.monotonic()
    p.send_signal(signal.SIGTERM)
    # The run's own work has ended when its main thread has: the process waits for the daemon after that.
    ended = None
    while ended is None and time.monotonic() < termed + 30:
        try:
            with open(f"/proc/{p.pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    ended = time.monotonic()
        except FileNotFoundError:
            ended = time.monotonic()
        time.sleep(0.01)
    os.kill(daemon, signal.SIGCONT)
    p.wait()
    reader.join()
    after = None if ended is None else ended - termed
    times.append(after)
    last = lines[-1][1] if lines else "(nothing: stopped before the scan)"
    print(f"run {run}: daemon stopped at {stop_at:.2f} s, exit {p.returncode}, own work ended "
          f"{'never' if after is None else f'{after:.2f} s'} after SIGTERM; last line: {last}", flush=True)
    subprocess.run(["rm", "-rf", f"{out}/l.tsv", f"{out}/e"])
done = [t for t in times if t is not None]
print(f"{len(times)} runs: {len(done)} ended within 30 s, the slowest {max(done):.2f} s after SIGTERM, "
      f"{sum(1 for t in done if t > 3)} after more than 3 s")
PY
