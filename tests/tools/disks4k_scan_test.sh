#!/usr/bin/env bash
# belkor-scan over the disks with 4096-byte sectors (tests/fixtures/disks4k): each disk as an image file
# and, where a loop device with 4096-byte sectors can be made (root, losetup), as that block device;
# each intact (every partition of its table listed) and with its partition table wiped (every volume
# found in raw data). Every file of the manifest, live or deleted, is exported byte for byte.
#   disks4k_scan_test.sh PATH-TO-BELKOR-SCAN
set -uo pipefail
scan=$1
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures/disks4k
manifest=$fixtures/disks4k.manifest
work=$(mktemp -d)
loops=()
cleanup() {
  for loop in "${loops[@]}"; do losetup -d "$loop" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# check IMAGE OUT WIPED WHAT: the export folder OUT holds every file of IMAGE's manifest lines. Intact
# disks export partition n (in table order) to "n_" and its label (or "Local Disk"); wiped ones export the
# volumes found in raw data, numbered in disk order, to "*_Deleted partition n".
check() {
  local image=$1 out=$2 wiped=$3 what=$4 n=0 dir
  local kind start state size sum path
  while IFS=$'\t' read -r kind img start state size sum path; do
    [ "$img" = "$image.img.xz" ] || continue
    if [ "$kind" = part ]; then
      n=$((n + 1))
      if [ "$wiped" = yes ]; then
        dir=$(ls -d "$out"/*"_Deleted partition $n" 2> /dev/null | head -n 1)
      else
        dir=$(ls -d "$out/$((n - 1))_"* 2> /dev/null | head -n 1)
      fi
      [ -n "$dir" ] && [ -d "$dir" ] || fail "$what: no export folder for the partition at $start ($state)"
      continue
    fi
    local got
    got=$(sha256sum < "$dir/$path" 2> /dev/null | cut -d' ' -f1)
    [ "$got" = "$sum" ] || fail "$what: $state file $path of the partition at $start differs or is missing"
  done < "$manifest"
}

# scan_and_check IMAGE TARGET WIPED WHAT
scan_and_check() {
  local out=$work/out-$RANDOM$RANDOM
  if ! "$scan" --export "$out" "$2" 2> "$work/err.txt"; then
    fail "$4: scan exit status: $(tail -n 3 "$work/err.txt")"
    return
  fi
  check "$1" "$out" "$3" "$4"
}

can_loop=no
loop_reason="needs root and losetup for a loop device with 4096-byte sectors"
if [ "$(id -u)" -eq 0 ] && command -v losetup > /dev/null; then can_loop=yes; fi

for image in gpt4k mbr4k; do
  xz -dc "$fixtures/$image.img.xz" > "$work/$image.img" || { fail "cannot unpack $image"; continue; }
  # The wiped disk: its first MiB (the MBR and the GPT header with its entries) and, for the GPT, its
  # last MiB (the backup) zeroed; the partitions lie between.
  cp --sparse=always "$work/$image.img" "$work/$image-wiped.img"
  dd if=/dev/zero of="$work/$image-wiped.img" bs=1M count=1 conv=notrunc status=none
  if [ "$image" = gpt4k ]; then
    size_mib=$(($(stat -c %s "$work/$image.img") / 1048576))
    dd if=/dev/zero of="$work/$image-wiped.img" bs=1M seek=$((size_mib - 1)) count=1 conv=notrunc status=none
  fi

  for variant in intact wiped; do
    file=$work/$image.img
    wiped=no
    [ "$variant" = wiped ] && file=$work/$image-wiped.img && wiped=yes
    scan_and_check "$image" "$file" "$wiped" "$image $variant image file"
    if [ "$can_loop" = yes ]; then
      if loop=$(losetup -f --show -r --sector-size 4096 "$file" 2> "$work/losetup.txt"); then
        loops+=("$loop")
        [ "$(blockdev --getss "$loop" 2> /dev/null)" = 4096 ] || fail "$loop does not have 4096-byte sectors"
        scan_and_check "$image" "$loop" "$wiped" "$image $variant loop device $loop"
        # Detached once: the cleanup must not detach the number again, which another test may have taken.
        losetup -d "$loop" && loops=()
      else
        loop_reason="losetup failed: $(cat "$work/losetup.txt")"
        can_loop=no
      fi
    fi
  done
done

[ "$can_loop" = yes ] || echo "SKIPPED the loop devices: $loop_reason"
[ "$failures" -eq 0 ] || exit 1
echo "disks4k: all checks passed"
