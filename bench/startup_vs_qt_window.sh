#!/usr/bin/env bash
# Start-up of Corvane (process start to its first painted main window) against a bare Qt window program
# (process start to its first paint), both on the same virtual X display in the same run; prints each
# round, the medians and the ratio Corvane/Qt. Other builds of Corvane given (other commits') are
# started in turn in the same rounds and their figures follow.
#
#   bench/startup_vs_qt_window.sh [ROUNDS] [OTHER_CORVANE...]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
others=()
for o in "${@:2}"; do others+=("$(realpath "$o")"); done

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
  -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/bench --target Corvane bare_qt_window >/dev/null
corvane=$PWD/build/bench/app/shell/Corvane
bare=$PWD/build/bench/bench/bare_qt_window

work=$(mktemp -d)
display=:$((60 + RANDOM % 30))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$work/run" && chmod 700 "$work/run"

now_ms() { date +%s%3N; }

# One start of Corvane (or of the program given): ms from the start to the line "main window painted MS"
# of its record.
corvane_once() {
  local program=${1:-$corvane} trace=$work/trace start pid painted=
  rm -f "$trace"
  start=$(now_ms)
  CORVANE_TRACE=$trace "$program" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ -f "$trace" ] && painted=$(sed -n 's/^main window painted //p' "$trace" | head -1)
    [ -n "$painted" ] && break
    sleep 0.01
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  [ -n "$painted" ] || { echo "Corvane did not paint its window" >&2; exit 1; }
  echo $((painted - start))
}

bare_once() {
  local start painted
  start=$(now_ms)
  painted=$("$bare" | sed -n 's/^painted //p')
  echo $((painted - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

corvane_once >/dev/null  # warm the page cache and the config file
for o in "${others[@]}"; do corvane_once "$o" >/dev/null; done
bare_once >/dev/null
c_all=()
o_all=()  # round by round, one line of the others' times each
b_all=()
for ((r = 1; r <= rounds; r++)); do
  c=$(corvane_once)
  b=$(bare_once)
  printf 'round %d: Corvane %d ms, bare Qt window %d ms' "$r" "$c" "$b"
  line=
  for o in "${others[@]}"; do
    t=$(corvane_once "$o")
    printf ', %s %d ms' "$o" "$t"
    line+="$t "
  done
  printf '\n'
  o_all+=("$line")
  c_all+=("$c")
  b_all+=("$b")
done
ratio() { awk -v c="$1" -v b="$2" 'BEGIN { print (b > 0 ? c / b : 0) }'; }
c_med=$(printf '%s\n' "${c_all[@]}" | median)
b_med=$(printf '%s\n' "${b_all[@]}" | median)
printf 'median: Corvane %d ms, bare Qt window %d ms, ratio %.2f\n' "$c_med" "$b_med" "$(ratio "$c_med" "$b_med")"
for i in "${!others[@]}"; do
  o_med=$(printf '%s\n' "${o_all[@]}" | awk -v k=$((i + 1)) '{ print $k }' | median)
  printf 'median: %s %d ms, ratio %.2f to the bare Qt window, %.2f to this Corvane\n' "${others[$i]}" "$o_med" \
    "$(ratio "$o_med" "$b_med")" "$(ratio "$o_med" "$c_med")"
done
