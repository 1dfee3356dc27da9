# Sourced by the scripts that drive the real program on Xvfb: a temporary folder ($work) removed at the
# end with every process started through it, an Xvfb display of its own ($XVFB_DISPLAY, or the first free
# one from the number given), the program started there with its data, runtime and configuration
# folders inside $work, and the helpers shot and click.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_program PROGRAM FIRST-DISPLAY: Xvfb, then the program, given time to show its window.
start_program() {
  local display=${XVFB_DISPLAY:-$2}
  while [ -z "${XVFB_DISPLAY:-}" ] && [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1400x900x24 -nolisten tcp & pids+=($!)
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
  export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" HOME="$work"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  sleep 1
  "$1" > "$work/program.log" 2>&1 & pids+=($!)
  sleep 12
}

shot() { import -window root "$out/$1.png"; }
# click X Y [seconds to wait after it]
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-2}"; }
# "Start scan" on the home page with the "Disk image" tile chosen: the file picker is given the image.
pick_image() {
  click 1176 727 5
  # No window manager gives the picker the keyboard: it is given it here.
  local picker
  picker=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1)
  xdotool windowfocus --sync "$picker"; sleep 1
  xdotool key ctrl+l; sleep 1
  xdotool type --delay 20 "$1"; sleep 1
  xdotool key Return
}
