# Sourced by the driver's scripts that scan a failing disk (bash; they set $work, $faulty, servers=() and
# define fail and skip_all):
#   serve_with IMAGE FAULTS...  sets $device to a loop device over IMAGE served by faulty_image with FAULTS
#                               (its own options); its reads are logged in $work/reads.log
#   unserve                     ends the last one served
serve_with() {
  local image=$1
  shift
  # A log of its own: the servers before it, still serving, write on into the one they opened.
  rm -f "$work/served.txt" "$work/reads.log"
  "$faulty" "$@" --log "$work/reads.log" "$image" >"$work/served.txt" 2>"$work/served.err" &
  servers+=($!)
  for _ in $(seq 600); do
    { [ -s "$work/served.txt" ] || ! kill -0 "${servers[-1]}" 2>/dev/null; } && break
    sleep 0.1
  done
  device=$(head -n 1 "$work/served.txt")
  [ -n "$device" ] || { wait "${servers[-1]}"; [ $? -eq 77 ] && skip_all "$(cat "$work/served.err")"; fail "cannot serve $image: $(cat "$work/served.err")"; }
}
unserve() {
  kill "${servers[-1]}" 2>/dev/null && wait "${servers[-1]}"
  unset 'servers[-1]'
}
