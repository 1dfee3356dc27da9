# Sourced by the scripts that drive the real program as a user would (bash, set -euo pipefail):
#   start_program PROGRAM WORK [FIRST-DISPLAY]  an Xvfb display of its own (1400 x 900) and the program on it,
#                                               with a home and data folders under WORK; both ended on exit
#                                               (XVFB_DISPLAY, when set, names the display to use;
#                                               ASAN_OPTIONS, when set, replaces detect_leaks=0;
#                                               WINDOW_MANAGER, when set, is started on it first)
#   scan_image IMAGE                            from the home page: "Disk image", then pick_image IMAGE
#   pick_image IMAGE                            "Start scan" with the "Disk image" tile chosen, IMAGE typed
#                                               into the file picker; the scan then runs
#   shot NAME                                   the screen into $out/NAME.png
#   click X Y [SECONDS]                         a click, then a wait (2 s unless given)
#   double X Y [SECONDS]                        a double-click, then a wait (4 s unless given)
#   rclick X Y [SECONDS]                        a right click, then a wait (2 s unless given)
#   make_clips PREFIX DAY                       six 30-second 720p MP4 clips made by ffmpeg side by side,
#                                               PREFIX1.mp4 to PREFIX6.mp4, created on DAY1 to DAY6
#                                               (DAY: "2024-06-1")
#   scatter_clips IMAGE FIRST CLIP...           each clip cut into seven pieces at 4 KiB boundaries, written
#                                               into the existing IMAGE out of order, spread evenly from byte
#                                               FIRST to 1 MiB before its end

drive_pids=()
drive_cleanup() {
  for pid in "${drive_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$drive_work"
}

start_program() {
  local program=$1 display=${XVFB_DISPLAY:-${3:-146}}
  drive_work=$2
  trap drive_cleanup EXIT
  while [ -z "${XVFB_DISPLAY:-}" ] && [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1400x900x24 -nolisten tcp & drive_pids+=($!)
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  if [ -n "${WINDOW_MANAGER:-}" ]; then
    sleep 1
    "$WINDOW_MANAGER" > /dev/null 2>&1 & drive_pids+=($!)
  fi
  export XDG_DATA_HOME="$drive_work/data" XDG_RUNTIME_DIR="$drive_work/run" XDG_CONFIG_HOME="$drive_work/config"
  export HOME="$drive_work"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  sleep 1
  "$program" > "$drive_work/program.log" 2>&1 & drive_pids+=($!)
}

shot() { import -window root "$out/$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-2}"; }
double() { xdotool mousemove "$1" "$2" click --repeat 2 --delay 80 1; sleep "${3:-4}"; }
rclick() { xdotool mousemove "$1" "$2" click 3; sleep "${3:-2}"; }

scan_image() {
  click 700 600 1                      # an empty place: the window takes the first click itself
  click 500 508 2                      # "Disk image", first in the second row of places
  pick_image "$1"
}

pick_image() {
  click 1176 727 5                     # "Start scan": the file picker
  # No window manager gives the picker the keyboard: it is given it here.
  local picker
  picker=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1)
  xdotool windowfocus --sync "$picker"; sleep 1
  xdotool key ctrl+l; sleep 1
  xdotool type --delay 20 "$1"; sleep 1
  xdotool key Return
}

make_clips() {
  local i
  for i in 1 2 3 4 5 6; do
    ffmpeg -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=30,noise=alls=12:allf=t+u:all_seed=$((i * 7919))" \
      -f lavfi -i "sine=frequency=$((300 + i * 50)):sample_rate=48000:duration=30" \
      -c:v libx264 -preset ultrafast -b:v 4M -maxrate 4M -bufsize 4M -pix_fmt yuv420p -c:a aac -threads 1 \
      -metadata creation_time="$2$i"T13:45:30Z "$1$i.mp4" &
  done
  wait
}

scatter_clips() {
  python3 - "$@" <<'PY'
import os, random, sys
out, first, clips = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rng, cluster, size = random.Random(7), 4096, os.path.getsize(out)
pieces = []
for name in clips:
    data = open(name, "rb").read()
    cuts = sorted(rng.sample(range(1, (len(data) + cluster - 1) // cluster), 6))
    bounds = [0] + [c * cluster for c in cuts] + [len(data)]
    pieces += [data[bounds[i]:bounds[i + 1]] for i in range(len(bounds) - 1)]
rng.shuffle(pieces)
gap = (size - first - (1 << 20) - sum(len(p) for p in pieces)) // len(pieces) // cluster * cluster
with open(out, "r+b") as f:
    at = first
    for p in pieces:
        f.seek(at)
        f.write(p)
        at += (len(p) + cluster - 1) // cluster * cluster + gap
PY
}
