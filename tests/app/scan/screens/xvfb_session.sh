# Sourced by the screen scripts beside it: the real program on an Xvfb display of its own (the first
# free one from $1), with a home, data and runtime folder in a temporary folder ($work) that goes, with
# the display and the program, when the script ends; click and scan_image drive it as a user would.
#   . "$here/xvfb_session.sh" FIRST-DISPLAY PROGRAM
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_program() {
  local display=$1
  while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1400x900x24 -nolisten tcp & pids+=($!)
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
  export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" HOME="$work"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  sleep 1
  "$2" > "$work/program.log" 2>&1 & pids+=($!)
  sleep 12
}

# click X Y [seconds to wait after it]
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-2}"; }

# scan_image IMAGE SECONDS: "Disk image" and "Start scan" on the home page, the image typed into the
# file picker, then the given time for the scan to end.
scan_image() {
  click 700 600 1                      # an empty place: the window takes the first click itself
  click 1040 418 2
  click 1176 727 5
  # No window manager gives the picker the keyboard: it is given it here.
  local picker
  picker=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1)
  xdotool windowfocus --sync "$picker"; sleep 1
  xdotool key ctrl+l; sleep 1
  xdotool type --delay 20 "$1"; sleep 1
  xdotool key Return; sleep "$2"
}
