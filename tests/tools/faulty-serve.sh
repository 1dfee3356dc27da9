# Sourced by the driver's scripts that scan a failing disk (bash), once they have set $faulty (the path of
# faulty_image). It makes their work folder, $work, and at exit ends what they started and removes it:
# the volume mounted at $work/mnt, the servers they started (servers=()), the loop device $loop. It gives
# them:
#   fail WHY / skip_all WHY     end the script as failed (1), or skipped (77), with the reason
#   needs TOOLS...              skips the script without root, /dev/fuse or one of TOOLS
#   serve_with IMAGE FAULTS...  sets $device to a loop device over IMAGE served by faulty_image with FAULTS
#                               (its own options); its reads are logged in $work/reads.log
#   unserve                     ends the last one served
#   mount_exfat IMAGE           the image's exFAT volume at $work/mnt, through the loop device $loop;
#   umount_exfat                and that undone
work=$(mktemp -d)
servers=()
loop=
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  for s in "${servers[@]}"; do kill "$s" 2>/dev/null && wait "$s"; done
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
skip_all() { echo "SKIP: $*"; exit 77; }
export PATH=$PATH:/usr/sbin:/sbin

needs() {
  [ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || skip_all "a FUSE file under a loop device needs root and /dev/fuse"
  local tool
  for tool in losetup "$@"; do
    command -v "$tool" >/dev/null || skip_all "$tool is missing"
  done
}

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

mount_exfat() {
  mkdir -p "$work/mnt"
  loop=$(losetup -f --show "$1") || skip_all "no loop device"
  mount.exfat-fuse "$loop" "$work/mnt" 2>/dev/null || skip_all "mount.exfat-fuse cannot mount here"
}
umount_exfat() {
  umount "$work/mnt" && losetup -d "$loop" && loop=
}
