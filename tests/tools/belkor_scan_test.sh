#!/usr/bin/env bash
# belkor-scan end to end: scans that finish, stop and resume; trees deeper than 32 levels and sizes forged
# beyond the volume; NTFS system files without data left out of the export; the scanned image is never
# written, whatever the output paths point at (the image, a loop device of it, a FUSE mount of it, one
# whose image was renamed since), what stands in the export folder (a hard link to the image, a FUSE mount
# of it) or what is put in the place of the listing and the save folder while the scan runs; outputs on
# overlays (judged by the layer the kernel names) and beside stopped FUSE daemons; sources read through
# overlays, known as their layers' files; outputs on what stands on the image through several layers (a
# loop device on its loop device, a btrfs over it and another disk, an ext4 whose journal it is, an XFS
# whose log it is, also where the name its log was mounted by leads elsewhere since, a loop device of an
# overlay's file, a FUSE daemon serving a mount of it that was lazily unmounted); places whose storage
# cannot be established (a FUSE
# daemon that holds nothing it reads from under any source text, unionfs-fuse, one that resolves links
# into the scanned image's mount, sshfs to this machine by another of its addresses), where only new files
# are made; images on btrfs; exit codes and messages for bad input; signals
# during the scan and the export, and while a stopped FUSE daemon holds the scan's read of a partitioned
# image (its listing and its export then ask that image nothing more), the open of the image, or the look
# at or the reading of the file to resume; an export from a source that stops answering, which waits for
# it until a stop cuts the wait short; exports onto each kind of writable file system the machine has.
#   belkor_scan_test.sh PATH-TO-BELKOR-SCAN [scans|usage|source|mounts|overlays|stacks|places|signals|targets]
#   (default: every part)
# The signals part holds each scan and export it signals with HOLD_IMAGE, the path of hold_image; it is
# skipped (exit 77) without root and /dev/fuse.
set -uo pipefail
scan=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
mounts=()
loops=()
holders=()
cleanup() {
  for h in "${holders[@]}"; do kill "$h" 2>/dev/null && wait "$h"; done
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done
  # A mount that held the file of a loop device goes once the loop device has gone.
  for m in "${mounts[@]}"; do mountpoint -q "$m" && umount "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; }
# A part none of whose checks can be set up here ends as skipped (exit 77, which CTest shows as skipped),
# saying why; never as passed.
skip_part() { echo "SKIP: $*"; exit 77; }
# A checksum of a file, sparse ones too: its size and its data regions (what a write would change). The
# regions are the file system's extents where it tells them: a region allocated but never written (as mkfs
# leaves them) is a hole to a reader, though seeking for data finds it wherever the page cache holds its
# pages, which any read of the file may bring in.
checksum() {
  python3 - "$1" <<'PY'
import fcntl, hashlib, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
size = os.fstat(fd).st_size

def extents():
    # FS_IOC_FIEMAP, synced first: (start, end) of every extent that holds written data.
    found, start = [], 0
    while start < size:
        before = start
        answer = bytearray(struct.pack("=QQIIII", start, size - start, 1, 0, 64, 0) + bytes(56 * 64))
        fcntl.ioctl(fd, 0xC020660B, answer, True)
        mapped = struct.unpack_from("=I", answer, 20)[0]
        if mapped == 0:
            break
        for i in range(min(mapped, 64)):
            logical, _, length = struct.unpack_from("=QQQ", answer, 32 + 56 * i)
            flags = struct.unpack_from("=I", answer, 32 + 56 * i + 40)[0]
            if not flags & 0x800:  # not unwritten
                found.append((logical, min(logical + length, size)))
            start = max(start, logical + length)
        if flags & 0x1 or start == before:  # the last, or no way on
            break
    return found

def seeked():
    found, at = [], 0
    while True:
        try:
            at = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:
            return found
        end = os.lseek(fd, at, os.SEEK_HOLE)
        found.append((at, end))
        at = end

try:
    regions = extents()
except OSError:  # no extents to tell (tmpfs, FUSE)
    regions = seeked()
digest = hashlib.md5(str(size).encode())
for at, end in regions:
    digest.update(at.to_bytes(8, 'little'))
    while at < end:
        chunk = os.pread(fd, min(1 << 20, end - at), at)
        digest.update(chunk)
        at += len(chunk)
print(digest.hexdigest())
PY
}

# expect STATUS PATTERN ARGS...: belkor-scan ARGS exits with STATUS and says PATTERN (an extended regular
# expression) on standard error or output. A run that hangs is killed and fails (status 137).
expect() {
  local status=$1 pattern=$2
  shift 2
  timeout -s KILL 120 "$scan" "$@" >"$work/out.txt" 2>"$work/err.txt"
  local got=$?
  [ "$got" -eq "$status" ] || fail "belkor-scan $*: exit $got, not $status: $(cat "$work/err.txt")"
  cat "$work/out.txt" "$work/err.txt" | grep -qE -- "$pattern" ||
    fail "belkor-scan $*: no '$pattern' in: $(cat "$work/err.txt")"
}

truncate -s 20M "$work/small.img"
truncate -s 256G "$work/big.img"

scans() {
  # A small image scans to the end, writes its listing and export, and says so.
  "$scan" --list "$work/list.txt" --export "$work/out" "$work/small.img" 2>"$work/err.txt" || fail "small scan exit $?"
  grep -q '^finished$' "$work/err.txt" || fail "no 'finished' line: $(cat "$work/err.txt")"
  [ -f "$work/list.txt" ] || fail "no listing written"
  [ -d "$work/out" ] || fail "no export folder"

  # The sample disk: its partitions are listed with their files, the export matches the originals (with the
  # files' modification times), and the node filter and the wanted path narrow what is shown.
  "$source_dir/scripts/make-sample-disk.sh" "$work/sample.img" || fail "cannot make the sample disk"
  "$scan" --list "$work/sample.txt" --export "$work/sample-out/new" "$work/sample.img" 2>/dev/null || fail "sample scan"
  grep -q $'\\\\Documents\\\\Reports\\\\Quarterly report one.txt\tfile\t42893\t' "$work/sample.txt" ||
    fail "sample listing: $(cat "$work/sample.txt")"
  exported="$work/sample-out/new/0_SAMPLE"
  seq -f "line %g of report 1" 1 2000 | cmp -s - "$exported/Documents/Reports/Quarterly report one.txt" ||
    fail "exported file differs from the original"
  seq -f "line %g of report 3" 1 6000 | cmp -s - "$exported/Documents/deleted-report.txt" ||
    fail "exported deleted file differs from the original"
  listed_time=$(grep $'\\\\note.txt\tfile' "$work/sample.txt" | head -n 1 | cut -f 6)
  [ "$(TZ=UTC date -r "$exported/note.txt" '+%Y-%m-%d %H:%M:%S')" = "$listed_time" ] ||
    fail "exported note.txt does not keep its modification time $listed_time"
  # The sample disk cut 64 KiB into report3.txt (sector 169984 of its NTFS partition): the listing marks
  # it, the export keeps its readable part, names it with the bytes lost, and ends with status 4.
  cp "$work/sample.img" "$work/cut.img" && truncate -s $((170112 * 512)) "$work/cut.img"
  expect 4 '1 exported files hold zeros where their sectors could not be read' \
    --list "$work/cut.txt" --export "$work/cut-out" "$work/cut.img"
  grep -q 'report3.txt: 65357 of 130893 bytes could not be read (written as zeros)' "$work/err.txt" ||
    fail "truncated image: $(cat "$work/err.txt")"
  [ "$(grep -v $'\t-$' "$work/cut.txt")" = "$(grep $'\\\\report3.txt\tfile\t130893\t.*\tpartly beyond end$' "$work/cut.txt")" ] ||
    fail "truncated listing marks: $(cat "$work/cut.txt")"
  seq -f "line %g of report 3" 1 6000 >"$work/report3.txt"
  # The cut volume's own structures do not check out whole: its label is not told, and its folder is the
  # driver's words for a volume without one.
  cmp -s -n 65536 "$work/report3.txt" "$work/cut-out/1_Local Disk/report3.txt" &&
    [ "$(tail -c 65357 "$work/cut-out/1_Local Disk/report3.txt" | tr -d '\0' | wc -c)" -eq 0 ] ||
    fail "truncated report3.txt is not its first 64 KiB and zeros"
  "$scan" --filter deleted --list "$work/deleted.txt" "$work/sample.img" 2>/dev/null || fail "filtered scan"
  [ "$(grep -c 'file' "$work/deleted.txt")" -eq 1 ] && grep -q 'deleted-report.txt' "$work/deleted.txt" ||
    fail "--filter deleted: $(cat "$work/deleted.txt")"
  # Names that a file name on the program's side cannot hold are shown made usable, and exported so; the
  # listing gives each as the volume holds it, in the one form that reads back.
  if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ] || ! command -v ntfs-3g >/dev/null; then
    skip "names as the volume holds them: needs root, /dev/fuse and ntfs-3g"
  else
    truncate -s 8M "$work/names.img" && mkntfs -F -Q -q "$work/names.img" >/dev/null 2>&1 &&
      mkdir -p "$work/names-mnt" && ntfs-3g "$work/names.img" "$work/names-mnt" ||
      fail "cannot make the NTFS image of odd names"
    for name in $'ctl\001x.txt' con trail. 50%.txt; do printf x >"$work/names-mnt/$name"; done
    umount "$work/names-mnt"
    "$scan" --list "$work/names.tsv" --export "$work/names-out" "$work/names.img" 2>"$work/err.txt" ||
      fail "odd names: exit $?: $(cat "$work/err.txt")"
    listed=$(cut -f 3 "$work/names.tsv" | grep -vE '^\\\$' | sort | tr '\n' ' ')
    [ "$listed" = '\50%25.txt \con \ctl%01x.txt \trail. ' ] || fail "odd names listed as: $listed"
    exported=$(ls "$work/names-out"/*/ | grep -v '^\$' | sort | tr '\n' ' ')
    [ "$exported" = '50%.txt con_ ctl_x.txt trail_ ' ] || fail "odd names exported as: $exported"
  fi
  "$scan" --want 'X:\Pictures' --list "$work/want.txt" "$work/sample.img" 2>/dev/null || fail "wanted-path scan"
  [ "$(wc -l <"$work/want.txt")" -eq 2 ] && grep -q 'Holiday photo.bin' "$work/want.txt" ||
    fail "--want: $(cat "$work/want.txt")"


  # --save and --resume: a scan saved when it ends resumes to the same listing, and a saved scan is
  # refused for another device. What is saved holds raw sectors of the scanned device: the folders made
  # for it and its files are the user's alone, under a umask that lets others read.
  (umask 022 && "$scan" --save "$work/saves/new" --list "$work/saved.txt" "$work/sample.img") 2>"$work/err.txt" ||
    fail "scan with --save: $(cat "$work/err.txt")"
  saved=$(ls "$work/saves/new"/Save_*.dat 2>/dev/null | head -n 1)
  [ -n "$saved" ] && [ -f "$work/saves/new/ScanSave.idx" ] || fail "no progress files: $(cat "$work/err.txt")"
  modes=$(stat -c '%a %n' "$work/saves" "$work/saves/new" "$work/saves/new"/* | sed "s|$work/saves||")
  [ "$modes" = "$(printf '700 \n700 /new\n600 /new/%s\n600 /new/ScanSave.idx' "$(basename "$saved")")" ] ||
    fail "the saved scan's modes: $modes"
  "$scan" --resume "$saved" --list "$work/resumed.txt" "$work/sample.img" 2>"$work/err.txt" ||
    fail "resume: $(cat "$work/err.txt")"
  cmp -s "$work/sample.txt" "$work/resumed.txt" || fail "the resumed scan lists other nodes"
  "$scan" --resume "$saved" "$work/small.img" 2>"$work/err.txt" && fail "a saved scan of another device was used"
  grep -q 'another device' "$work/err.txt" || fail "refusal: $(cat "$work/err.txt")"
  # The saved scan knows its image by what it is, not by its name: named by a relative path, a hard link
  # or a symbolic link it resumes to the same listing; another image put at its path (of the same size) is
  # refused.
  ln "$work/sample.img" "$work/sample-hard.img" && ln -s sample.img "$work/sample-sym.img" || fail "cannot link sample.img"
  for name in sample.img sample-hard.img sample-sym.img; do
    (cd "$work" && "$scan" --resume "$saved" --list resumed.txt "$name") 2>"$work/err.txt" ||
      fail "resume of $name: $(cat "$work/err.txt")"
    cmp -s "$work/sample.txt" "$work/resumed.txt" || fail "the resumed scan of $name lists other nodes"
  done
  mv "$work/sample.img" "$work/sample-kept.img" && truncate -s "$(stat -c %s "$work/sample-kept.img")" "$work/sample.img" &&
    mkfs.fat -F 32 "$work/sample.img" >/dev/null || fail "cannot make another image at sample.img's path"
  expect 1 "cannot resume from .*: the saved scan was made on another device" --resume "$saved" --list "$work/resumed.txt" \
    "$work/sample.img"
  mv "$work/sample-kept.img" "$work/sample.img" && rm "$work/sample-hard.img" "$work/sample-sym.img"
  # A save never replaces another one: with a file of every name the next minute's saves would take already
  # in the folder (as a save of that second), two saves of two images made one after the other each take a
  # name of their own, and each resumes against its own image.
  mkdir -p "$work/saves/taken"
  now=$(date +%s)
  for s in $(seq 0 59); do
    echo other >"$work/saves/taken/Save_$(date -d "@$((now + s))" +%Y%m%d_%H%M%S).dat"
  done
  for image in sample small; do
    "$scan" --save "$work/saves/taken" "$work/$image.img" 2>"$work/err.txt" || fail "save of $image: $(cat "$work/err.txt")"
    made=$(sed -n 's|^saved the scan to .*/||p' "$work/err.txt")
    [ -n "$made" ] && [ "$(head -c 4 "$work/saves/taken/$made")" = RVQ4 ] ||
      fail "the save of $image is not where it says: $(cat "$work/err.txt")"
    eval "made_$image=\$made"
  done
  [ "$made_sample" != "$made_small" ] || fail "both saves say they are $made_sample"
  [ "$(grep -lx other "$work/saves/taken"/Save_*.dat | wc -l)" -eq 60 ] || fail "a save replaced another one"
  for image in sample small; do
    eval "made=\$made_$image"
    "$scan" --resume "$work/saves/taken/$made" "$work/$image.img" 2>"$work/err.txt" ||
      fail "resume of $made against $image.img: $(cat "$work/err.txt")"
    ! grep -q 'was not used' "$work/err.txt" || fail "$made was not used for $image.img: $(cat "$work/err.txt")"
  done
  # A video-fragment scan (mode 1) saved when it ends resumes to the same listing, the rebuilt video among
  # it; the MPEG-TS fragment scan does not resume.
  python3 - "$source_dir/tests/fixtures/video/h264_aud_faststart.mp4" "$work/video.img" <<'PY'
import sys
clip = open(sys.argv[1], "rb").read()
image = bytearray(16 << 20)
cut = 11 * 4096
image[1 << 20:(1 << 20) + len(clip) - cut] = clip[cut:]
image[5 << 20:(5 << 20) + cut] = clip[:cut]
open(sys.argv[2], "wb").write(image)
PY
  "$scan" --mode 1 --save "$work/saves/video" --list "$work/video.txt" "$work/video.img" 2>"$work/err.txt" ||
    fail "video scan with --save: $(cat "$work/err.txt")"
  grep -q $'\\\\MP4\\\\2024-06-15_1345_2800.mp4\tfile\t85586\t' "$work/video.txt" || fail "no rebuilt video: $(cat "$work/video.txt")"
  saved=$(ls "$work/saves/video"/Save_*.dat)
  "$scan" --mode 1 --resume "$saved" --list "$work/video-resumed.txt" "$work/video.img" 2>"$work/err.txt" ||
    fail "video resume: $(cat "$work/err.txt")"
  ! grep -q 'was not used' "$work/err.txt" || fail "the saved video scan was not used: $(cat "$work/err.txt")"
  cmp -s "$work/video.txt" "$work/video-resumed.txt" || fail "the resumed video scan lists other nodes"
  expect 2 'resume needs a scan of mode 0, 1 or 2' --mode 3 --resume "$saved" "$work/video.img"
  # Nor is a scan of mode 3 saved: it is refused before it starts, and no folder is made for it.
  expect 2 'a scan of mode 3 cannot be resumed' --mode 3 --save "$work/saves/mts" "$work/video.img"
  [ ! -e "$work/saves/mts" ] || fail "--mode 3 --save made its folder"
  # The video-fragment scans saved when they end resume to the same listing line for line: a FAT32 volume
  # of notes, pictures and videos, formatted across the whole disk and behind an MBR, keeps its files,
  # and nothing found by signature in them is added.
  truncate -s 40M "$work/vol.img" && mkfs.fat -F 32 "$work/vol.img" >/dev/null && mkdir -p "$work/notes" &&
    for i in 1 2 3; do seq -f "note $i line %g" 1 50 >"$work/notes/n$i.txt"; done &&
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$work/vol.img" "$work/notes" "$source_dir/tests/fixtures/jpeg/baseline.jpg" \
      "$source_dir/tests/fixtures/jpeg/exif-le.jpg" "$source_dir/tests/fixtures/video/h264_aud_faststart.mp4" \
      "$source_dir/tests/fixtures/video/h264_aud.m4v" ::/ &&
    truncate -s 41M "$work/vol-mbr.img" && echo 'start=2048, type=c' | sfdisk -q "$work/vol-mbr.img" &&
    dd if="$work/vol.img" of="$work/vol-mbr.img" bs=1M seek=1 conv=notrunc status=none ||
    fail "cannot make the FAT32 disks of the video resume"
  for image in vol vol-mbr; do
    for mode in 1 2; do
      run="$image mode $mode"
      "$scan" --mode $mode --save "$work/saves/$image-$mode" --list "$work/first.tsv" "$work/$image.img" \
        2>"$work/err.txt" || fail "$run with --save: $(cat "$work/err.txt")"
      grep -q $'^1\t[^\t]*\t\\\\notes\\\\n3.txt\tfile\t' "$work/first.tsv" &&
        grep -q $'\t\\\\MP4\\\\2024-06-15_1345_' "$work/first.tsv" || fail "$run: $(cat "$work/first.tsv")"
      "$scan" --mode $mode --resume "$work/saves/$image-$mode"/Save_*.dat --list "$work/resumed.tsv" \
        "$work/$image.img" 2>"$work/err.txt" || fail "$run resume: $(cat "$work/err.txt")"
      diff "$work/first.tsv" "$work/resumed.tsv" >"$work/diff.txt" || fail "$run resumes to another listing: $(cat "$work/diff.txt")"
    done
  done

  expect 1 "nothing was found at --want Work.Photos" --want 'Work\Photos' "$work/sample.img"

  # 200 folders nested in one another, a file in each, on each file system: listed and exported whole,
  # by --volume and by a scan.
  for fs in fat32 exfat ntfs; do
    xz -dc "$source_dir/tests/fixtures/deep/$fs-deep.img.xz" >"$work/deep.img"
    for volume in --volume ""; do
      rm -rf "$work/deep-out"
      "$scan" $volume --list "$work/deep.txt" --export "$work/deep-out" "$work/deep.img" 2>"$work/err.txt" ||
        fail "$fs-deep $volume: exit $?: $(cat "$work/err.txt")"
      [ "$(grep -cP '\\f[0-9]+\.txt\tfile\t' "$work/deep.txt")" -eq 200 ] ||
        fail "$fs-deep $volume: not every level listed: $(tail -n 3 "$work/deep.txt")"
      deepest=$(printf 'd%s/' $(seq 1 200))
      [ "$(cat "$work/deep-out/0_DEEP/${deepest}f200.txt")" = "file 200" ] ||
        fail "$fs-deep $volume: the deepest file was not exported"
      [ "$(find "$work/deep-out" -name 'f*.txt' | wc -l)" -eq 200 ] || fail "$fs-deep $volume: not every file exported"
      # NTFS's own files that keep their contents in indexes have no data to export: each is named, none is
      # written as an empty file, and the export still ends with status 0.
      if [ "$fs" = ntfs ]; then
        for name in '$ObjId' '$Quota' '$Reparse'; do
          grep -qF "/\$Extend/$name: holds no data of its own" "$work/err.txt" ||
            fail "$fs-deep $volume: $name not named: $(cat "$work/err.txt")"
          [ -z "$(find "$work/deep-out" -name "$name*")" ] || fail "$fs-deep $volume: $name was written"
        done
        grep -q '^3 files hold no data of their own' "$work/err.txt" || fail "$fs-deep $volume: $(cat "$work/err.txt")"
      fi
    done
  done

  # A file whose size is forged far beyond its volume (an exFAT stream entry's valid data length of 2^63
  # and data length of 8 GiB) is listed and exported at what the volume can hold, and adding its size up
  # stays sound (a sanitizer build would stop on it).
  xz -dc "$source_dir/tests/fixtures/deep/exfat-deep.img.xz" >"$work/forged.img"
  python3 - "$work/forged.img" <<'PY' || fail "cannot forge the size"
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'\xc1\x00' + 'f1.txt'.encode('utf-16-le')) - 32
assert at > 0 and data[at] == 0xC0
data[at + 8:at + 16] = (1 << 63).to_bytes(8, 'little')
data[at + 24:at + 32] = (8 << 30).to_bytes(8, 'little')
open(sys.argv[1], 'wb').write(data)
PY
  for volume in --volume ""; do
    rm -rf "$work/forged-out"
    "$scan" $volume --list "$work/forged.txt" --export "$work/forged-out" "$work/forged.img" 2>"$work/err.txt" ||
      fail "forged size $volume: exit $?: $(cat "$work/err.txt")"
    size=$(grep -P '\\d1\\f1.txt\t' "$work/forged.txt" | cut -f 5)
    [ -n "$size" ] && [ "$size" -le $((8 << 20)) ] || fail "forged size $volume: listed as ${size:-nothing}"
    [ "$(stat -c %s "$work/forged-out/0_DEEP/d1/f1.txt")" -eq "$size" ] || fail "forged size $volume: exported"
  done
  # A carved file whose own bytes claim 4 GiB (a TIFF strip's byte count of 2^32 - 16) in an image of
  # 24 MiB reaches no further than the image's end.
  xz -dc "$source_dir/tests/fixtures/tiff/pentax.tif.xz" >"$work/pentax.tif"
  python3 - "$work/pentax.tif" "$work/carved.img" <<'PY' || fail "cannot forge the carved size"
import struct, sys
tiff = bytearray(open(sys.argv[1], 'rb').read())
struct.pack_into('<I', tiff, 316 + 4 * 11, 0xFFFFFFF0)  # the last of the twelve strip byte counts
image = bytearray(24 << 20)
image[1 << 20:(1 << 20) + len(tiff)] = tiff
open(sys.argv[2], 'wb').write(image)
PY
  "$scan" --list "$work/carved.txt" "$work/carved.img" 2>/dev/null || fail "carved size: exit $?"
  grep -qP '\\800\.pef\tdeleted-file\t'$(((24 - 1) << 20))'\t' "$work/carved.txt" ||
    fail "carved size: $(grep pef "$work/carved.txt")"
}

usage() {
  # --help: on standard output, exit 0, and the same options as the README's synopsis.
  "$scan" --help >"$work/help.txt" 2>"$work/err.txt" || fail "--help exit $?"
  [ -s "$work/help.txt" ] && [ ! -s "$work/err.txt" ] || fail "--help does not print to standard output"
  help_options=$(grep -oE -- '--[a-z]+' "$work/help.txt" | sort -u)
  readme_options=$(sed -n '/^belkor-scan \[/,/^```/p' "$source_dir/README.md" | grep -oE -- '--[a-z]+' | sort -u)
  [ "$help_options" = "$readme_options" ] ||
    fail "--help and README differ: $(diff <(echo "$help_options") <(echo "$readme_options") | tr '\n' ' ')"

  # Bad input: refused before any scan, with the reason and the exit status the help gives.
  : >"$work/empty.img"
  head -c 1 /dev/zero >"$work/one.img"
  head -c 511 /dev/zero >"$work/511.img"
  printf 'x' >"$work/a-file"
  expect 1 'less than one sector' "$work/empty.img"
  expect 1 'less than one sector' "$work/one.img"
  expect 1 'less than one sector' "$work/511.img"
  # Only an image file or a block device is read; anything else is refused for what it is, before it is
  # opened (a FIFO with no writer would block the open).
  mkfifo "$work/fifo"
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/socket"
  expect 1 'cannot read /dev/null: it is a character device' /dev/null
  expect 1 'cannot read /dev/zero: it is a character device' /dev/zero
  expect 1 'it is a FIFO, not an image or a block device' "$work/fifo"
  expect 1 'it is a socket, not an image or a block device' "$work/socket"
  expect 1 'cannot read .*missing.img: No such file' "$work/missing.img"
  expect 1 'is a folder' "$work"
  # --mode and --target take only what the engine knows, and name it.
  for bad in "--mode x" "--mode 4" "--mode 4294967295" "--mode -1" "--target 0" "--target 3" "--target 9"; do
    read -r option value <<<"$bad"
    known='1 whole region, 2 .*, 5 .*, 8 list partitions only'
    [ "$option" = --mode ] && known='0 normal, 1 .*, 2 .*, 3 MPEG-TS video fragments'
    expect 2 "$option: '$value' is not a .*\\($known\\)" "$option" "$value" "$work/small.img"
  done
  for good in "--mode 2" "--target 2" "--target 5"; do
    read -r option value <<<"$good"
    "$scan" "$option" "$value" "$work/small.img" 2>"$work/err.txt" ||
      fail "$good: exit $?: $(cat "$work/err.txt")"
  done
  expect 2 "--start: '-1' is not" --start -1 "$work/small.img"
  expect 2 "--filter: 'new' is not a filter" --filter new "$work/small.img"
  expect 2 'unrecognized option' --bogus "$work/small.img"
  expect 2 'give the image or device' --list -
  expect 2 'one image or device at a time' "$work/small.img" "$work/small.img"
  expect 2 '--want belongs to a sector scan' --volume --want 'C:\x' "$work/sample.img"
  expect 2 '--filter belongs to a sector scan' --volume --filter deleted "$work/sample.img"
  expect 2 '--at belongs to --volume' --at 2048 "$work/sample.img"
  expect 1 'cannot resume from .*missing.dat: No such file' --resume "$work/missing.dat" "$work/small.img"
  # A FIFO as the listing, or as the index in the saved scan's folder, is refused before the scan, without
  # waiting for a reader or a writer.
  mkdir "$work/fifo-saves" && mkfifo "$work/fifo-saves/ScanSave.idx"
  for output in "--list $work/fifo" "--save $work/fifo-saves"; do
    timeout 60 "$scan" $output "$work/small.img" >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ "$status" -eq 1 ] && grep -qE 'will not write .*(it is a FIFO|ScanSave.idx is a FIFO)' "$work/err.txt" ||
      fail "$output: exit $status: $(cat "$work/err.txt")"
  done
  # An index that is another file's name (a hard link to the scanned image) is no index to save into: the
  # run says so before the scan, and the image is left as it was.
  mkdir "$work/linked-saves" && ln "$work/small.img" "$work/linked-saves/ScanSave.idx"
  sum=$(checksum "$work/small.img")
  expect 1 "will not write the saved scan to .*linked-saves: .*ScanSave.idx is not a progress index" \
    --save "$work/linked-saves" "$work/small.img"
  [ "$(checksum "$work/small.img")" = "$sum" ] || fail "the image linked as the index was written"
  # Standard output closed when the run starts is said to be closed (a file the run opens would take its
  # number); with standard error closed the run goes on and ends as it would.
  "$scan" --list "$work/closed.txt" "$work/small.img" >&- 2>"$work/err.txt"
  status=$?
  [ "$status" -eq 1 ] && grep -q 'will not write to standard output: standard output is closed' "$work/err.txt" ||
    fail "standard output closed: exit $status: $(cat "$work/err.txt")"
  "$scan" --list "$work/closed.txt" "$work/small.img" 2>&-
  status=$?
  [ "$status" -eq 0 ] && [ -f "$work/closed.txt" ] || fail "standard error closed: exit $status"
  # Saves into one folder at the same moment each keep their item in the folder's index.
  for pair in $(seq 20); do
    "$scan" --save "$work/pairs" "$work/small.img" 2>"$work/pair-$pair-a.txt" &
    first=$!
    "$scan" --save "$work/pairs" "$work/small.img" 2>"$work/pair-$pair-b.txt" &
    wait "$first" && wait $! || fail "saves at the same moment: exit $?: $(cat "$work/pair-$pair"-*.txt)"
  done
  [ "$(cat "$work/pair-"*.txt | grep -c '^saved the scan to')" -eq 40 ] && [ "$(ls "$work/pairs"/Save_*.dat | wc -l)" -eq 40 ] ||
    fail "saves at the same moment: $(ls "$work/pairs")"
  indexed=$(python3 -c 'import struct, sys; print(struct.unpack_from("<I", open(sys.argv[1], "rb").read(), 8)[0])' \
    "$work/pairs/ScanSave.idx")
  [ "$indexed" -eq 40 ] || fail "saves at the same moment: $indexed of 40 in the index"
  # The file to resume from is looked at the same way: a FIFO with no writer is refused, not opened.
  expect 1 'cannot resume from .*fifo: it is a FIFO, not a saved scan' --resume "$work/fifo" "$work/small.img"
  expect 1 'cannot resume from .*: it is a folder, not a saved scan' --resume "$work" "$work/small.img"
  expect 1 'cannot resume from /dev/null: it is a character device' --resume /dev/null "$work/small.img"
  expect 1 'will not write the export to .*a-file/out: .*is not a folder' --export "$work/a-file/out" "$work/small.img"
  expect 1 'will not write the listing to .*: no such folder' --list "$work/no/such/list.txt" "$work/small.img"
  expect 1 'will not write the listing to .*: it is a folder' --list "$work" "$work/small.img"
  [ ! -e "$work/no" ] || fail "a refused output path was created"
  # The null device takes the listing, as it keeps nothing; other devices, sockets and FIFOs do not, and
  # it is no folder to save or export into.
  expect 0 '^finished$' --list /dev/null "$work/small.img"
  expect 1 'will not write the listing to /dev/zero: it is a character device' --list /dev/zero "$work/small.img"
  expect 1 'will not write the listing to .*socket: it is a socket' --list "$work/socket" "$work/small.img"
  expect 1 'will not write the export to /dev/null/out: .*is not a folder' --export /dev/null/out "$work/small.img"
  expect 1 'will not write the saved scan to /dev/null: .*is not a folder' --save /dev/null "$work/small.img"
}

source() {
  # The scanned image is never written: the listing, the saved scan and the export aimed at the image itself,
  # at a loop device of it and at a FUSE mount of it are refused before the scan, nothing is made there,
  # and the image's checksum does not change.
  truncate -s 8M "$work/n.img"
  mkntfs -F -Q -q "$work/n.img" >/dev/null 2>&1 || skip "mkntfs: the image is left empty, and FUSE mounts of it fail"
  image=$work/n.img
  ln -s "$image" "$work/n-link.img"
  sum=$(md5sum <"$image")
  # refused SCANNED OPTION TARGET...: each TARGET of OPTION is refused before a scan of SCANNED; "--list -"
  # stands for standard output appended to the target by the shell.
  refused() {
    local scanned=$1 option=$2
    shift 2
    for target in "$@"; do
      if [ "$option" = stdout ]; then
        "$scan" --list - "$scanned" >>"$target" 2>"$work/err.txt"
        status=$?
        [ "$status" -eq 1 ] && grep -q 'will not write to standard output: it lies on the scanned' \
          "$work/err.txt" || fail "--list - >>$target: exit $status: $(cat "$work/err.txt")"
      else
        expect 1 "will not write .* to $target: it lies on the scanned device" "$option" "$target" "$scanned"
      fi
    done
    [ "$(md5sum <"$image")" = "$sum" ] || fail "the scanned image was written (scanning $scanned)"
  }
  refused "$image" --list "$image" "$work/n-link.img"

  # held PID: holds a scan stopped (SIGSTOP) once it runs: it has read 16 MiB of the image, which only
  # the scan does, so every check and open made before the scan is done. (Its threads tell nothing: the
  # checks start threads of their own.)
  held() {
    catching "$1"
    for _ in $(seq 600); do
      [ "$(awk '/^rchar:/ { print $2 }' "/proc/$1/io" 2>/dev/null || echo 0)" -ge $((16 << 20)) ] && break
      sleep 0.1
    done
    kill -STOP "$1"
  }
  # stop_held PID WHAT: stops the held scan (SIGINT, then SIGCONT); it must still have been running when
  # WHAT was done meanwhile, which its "stopped" says.
  stop_held() {
    kill -INT "$1"
    kill -CONT "$1"
    wait "$1"
    status=$?
    [ "$status" -eq 130 ] && grep -q '^stopped$' "$work/err.txt" ||
      fail "$2 while the scan ran: exit $status: $(cat "$work/err.txt")"
  }
  # The listing is opened before the scan and written through what was opened: a symbolic or a hard link
  # to the scanned image put in its place while the scan runs is not written through.
  big_sum=$(checksum "$work/big.img")
  for link in "ln -sfn" "ln -f"; do
    rm -f "$work/race.tsv"
    "$scan" --list "$work/race.tsv" "$work/big.img" 2>"$work/err.txt" &
    pid=$!
    held "$pid"
    $link "$work/big.img" "$work/race.tsv"
    stop_held "$pid" "a listing replaced by $link"
    [ "$(checksum "$work/big.img")" = "$big_sum" ] || fail "the scanned image was written through $link"
  done
  refused "$image" --save "$image"
  refused "$image" --export "$image/sub"
  refused "$image" stdout "$image"
  # Standard error is an output too: open on the scanned image, the run ends before the scan and writes
  # nothing to it, not even why.
  "$scan" "$image" 2<>"$image"
  status=$?
  "$scan" --list "$work/err-list.tsv" "$image" 2>>"$image"
  appended=$?
  [ "$status" -eq 1 ] && [ "$appended" -eq 1 ] && [ ! -e "$work/err-list.tsv" ] ||
    fail "standard error on the scanned image: exit $status and $appended"
  [ "$(md5sum <"$image")" = "$sum" ] || fail "the scanned image was written through standard error"
  # Standard output on the scanned image is refused without --list - too; and a command line that asks for
  # no scan (a wrong one, or --help) writes nothing into an image it names either.
  "$scan" "$image" >>"$image" 2>"$work/err.txt"
  status=$?
  [ "$status" -eq 1 ] && grep -q 'will not write to standard output: it lies on the scanned' "$work/err.txt" ||
    fail "standard output on the scanned image: exit $status: $(cat "$work/err.txt")"
  for wrong in "--mode 9" "--bogus" "--filter new" "--at 1"; do
    # shellcheck disable=SC2086 # the options are words
    "$scan" $wrong "$image" 2>>"$image"
    status=$?
    [ "$status" -eq 2 ] || fail "$wrong with standard error on the image: exit $status"
  done
  "$scan" --help "$image" >>"$image" 2>"$work/err.txt"
  status=$?
  [ "$status" -eq 1 ] && grep -q 'will not write the help to standard output: it lies on the scanned' \
    "$work/err.txt" || fail "--help with standard output on the image: exit $status: $(cat "$work/err.txt")"
  [ "$(md5sum <"$image")" = "$sum" ] || fail "the scanned image was written by a run that scans nothing"
  expect 1 'will not write the listing to .*: it lies on the scanned device' --list "$image" --volume "$image"

  if [ "$(id -u)" -ne 0 ] || ! loop=$(losetup -f --show "$image" 2>/dev/null); then
    skip "loop devices: needs root and a free loop device"
  else
    loops+=("$loop")
    refused "$image" --list "$loop"
    refused "$image" --export "$loop/sub"
    refused "$loop" --list "$image" "$loop"
    refused "$loop" stdout "$loop"
    # Reading a device needs root: said so to an ordinary user.
    if command -v setpriv >/dev/null; then
      setpriv --reuid=65534 --regid=65534 --clear-groups "$scan" "$loop" 2>"$work/err.txt"
      status=$?
      [ "$status" -eq 1 ] && grep -q 'Permission denied (reading a device needs root)' "$work/err.txt" ||
        fail "a device without rights: exit $status: $(cat "$work/err.txt")"
      # Root refused a device (a node no one may open, read by root without its capabilities) is not told
      # that it needs root.
      if mknod -m 000 "$work/no-rights" b $(lsblk -dno MAJ:MIN "$loop" | tr ':' ' ') 2>/dev/null; then
        setpriv --bounding-set=-all --inh-caps=-all "$scan" "$work/no-rights" 2>"$work/err.txt"
        status=$?
        [ "$status" -eq 1 ] && grep -q 'Permission denied (refused to root too: ' "$work/err.txt" ||
          fail "a device refused to root: exit $status: $(cat "$work/err.txt")"
      else
        skip "a device refused to root: no device node can be made in $work"
      fi
    fi
  fi

  # A loop device is asked which file it is attached to, never by the name sysfs shows: a name with a
  # newline, whose first line names another file beside it, does not hide the scanned image behind a
  # mount of its loop device. Another loop device is no listing either: it is a block device.
  newline_image=$work/$(printf 'img\nx')
  truncate -s 8M "$newline_image" "$work/img"
  if [ "$(id -u)" -ne 0 ] || ! mkfs.ext4 -q -F "$newline_image" 2>/dev/null ||
    ! newline_loop=$(losetup -f --show "$newline_image" 2>/dev/null); then
    skip "a loop device of a name with a newline: needs root, mkfs.ext4 and a free loop device"
  else
    loops+=("$newline_loop")
    mkdir "$work/newline"
    # Read-only, so that the mount itself writes nothing: what is refused is told by the message.
    mount -o ro,noload "$newline_loop" "$work/newline" || fail "cannot mount $newline_loop"
    mounts+=("$work/newline")
    newline_sum=$(checksum "$newline_image")
    for output in --list --export --save; do
      expect 1 "will not write .* to $work/newline/out: it lies on the scanned device" \
        "$output" "$work/newline/out" "$newline_image"
    done
    "$scan" --list "$work/err-list.tsv" "$newline_image" 2>>"$newline_loop"
    status=$?
    [ "$status" -eq 1 ] && [ ! -e "$work/err-list.tsv" ] || fail "standard error on the scanned image's loop device: exit $status"
    [ "$(checksum "$newline_image")" = "$newline_sum" ] || fail "the image of a newline name was written"
    expect 1 "will not write the listing to $newline_loop: it is a block device" --list "$newline_loop" "$work/small.img"
    umount "$work/newline" || fail "cannot unmount $work/newline"
    unset 'mounts[-1]'
  fi

  # What stands in the export folder is never written to: a hard link to the scanned image where a file
  # of it would be exported goes untouched, and the export is made beside it.
  truncate -s 16M "$work/f.img"
  mkfs.fat -F 16 "$work/f.img" >/dev/null && printf 'one\n' >"$work/one.txt" &&
    MTOOLS_SKIP_CHECK=1 mmd -i "$work/f.img" ::/docs && MTOOLS_SKIP_CHECK=1 mcopy -i "$work/f.img" "$work/one.txt" ::/docs/ ||
    fail "cannot make the FAT image"
  mkdir -p "$work/linked/0_Local Disk/docs"
  ln "$work/f.img" "$work/linked/0_Local Disk/docs/one.txt"
  fat_sum=$(md5sum <"$work/f.img")
  for volume in --volume ""; do
    "$scan" $volume --export "$work/linked" "$work/f.img" 2>"$work/err.txt" || fail "hard link $volume: exit $?: $(cat "$work/err.txt")"
    [ "$(md5sum <"$work/f.img")" = "$fat_sum" ] || fail "the scanned image was written through a hard link ($volume)"
  done
  [ "$(cat "$work/linked/0_Local Disk (1)/docs/one.txt")" = one ] && [ "$(cat "$work/linked/0_Local Disk (2)/docs/one.txt")" = one ] ||
    fail "the export beside the hard link: $(ls "$work/linked")"

  if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ] || ! command -v ntfs-3g >/dev/null; then
    skip "FUSE mounts: needs root, /dev/fuse and ntfs-3g"
  else
    mkdir "$work/mnt"
    for source in "$image" ${loop:+"$loop"}; do  # ntfs-3g on the image (fuse), on its loop device (fuseblk)
      ntfs-3g "$source" "$work/mnt" || fail "ntfs-3g cannot mount $source"
      mounts+=("$work/mnt")
      sum=$(md5sum <"$image")  # mounting writes to the volume; from here on only belkor-scan could
      refused "$image" --list "$work/mnt/list.txt"
      refused "$image" --save "$work/mnt"
      refused "$image" --export "$work/mnt/new/out"
      [ -z "${loop:-}" ] || refused "$loop" --export "$work/mnt/new"
      [ -z "$(ls -A "$work/mnt")" ] || fail "something was made in the FUSE mount of $source: $(ls "$work/mnt")"
      umount "$work/mnt" || fail "cannot unmount $work/mnt"
      unset 'mounts[-1]'
    done

    # The FUSE mount's source names the image as it was called when mounted: renamed since, and another
    # file put under the old name, the image is still told by what the mount's daemon holds open.
    ntfs-3g "$image" "$work/mnt" || fail "ntfs-3g cannot mount $image"
    mounts+=("$work/mnt")
    mv "$image" "$work/scanned.img" && truncate -s 1M "$image"
    sum=$(checksum "$work/scanned.img")
    expect 1 "will not write the export to $work/mnt/out: it lies on the scanned device" \
      --volume --export "$work/mnt/out" "$work/scanned.img"
    [ "$(checksum "$work/scanned.img")" = "$sum" ] || fail "the renamed image was written through its FUSE mount"
    [ -z "$(ls -A "$work/mnt")" ] || fail "something was made in the FUSE mount of the renamed image"

    # The folder the scan is saved into is opened before the scan: replaced while the scan runs by a link to
    # the FUSE mount of the scanned image, it still takes the save, and the image is not written. The image
    # is large (sparse), so that the scan still runs when it is held.
    truncate -s 64G "$work/scanned.img"
    umount "$work/mnt" && ntfs-3g "$work/scanned.img" "$work/mnt" || fail "cannot mount the grown image"
    mkdir "$work/race-saves"
    sum=$(checksum "$work/scanned.img")
    "$scan" --save "$work/race-saves" "$work/scanned.img" 2>"$work/err.txt" &
    pid=$!
    held "$pid"
    mv "$work/race-saves" "$work/race-saves.old" && ln -s "$work/mnt" "$work/race-saves"
    stop_held "$pid" "a save folder replaced by a link"
    [ "$(checksum "$work/scanned.img")" = "$sum" ] || fail "the scanned image was written through its FUSE mount"
    [ -z "$(ls -A "$work/mnt")" ] || fail "the scan was saved into the FUSE mount: $(ls "$work/mnt")"
    ls "$work/race-saves.old"/Save_*.dat >/dev/null 2>&1 || fail "no save in the folder opened: $(cat "$work/err.txt")"
    umount "$work/mnt" || fail "cannot unmount $work/mnt"
    unset 'mounts[-1]'
    rm -f "$image" && mv "$work/scanned.img" "$image" && truncate -s 8M "$image"

    # A FUSE mount of the image standing inside the export folder, where its files would go: the export
    # passes it by and is made beside it.
    mkdir -p "$work/mounted/0_Local Disk"
    ntfs-3g "$image" "$work/mounted/0_Local Disk" || fail "ntfs-3g cannot mount $image"
    mounts+=("$work/mounted/0_Local Disk")
    mkdir "$work/mounted/0_Local Disk/docs" && printf 'one\n' >"$work/mounted/0_Local Disk/docs/one.txt"
    umount "$work/mounted/0_Local Disk" && ntfs-3g "$image" "$work/mounted/0_Local Disk" || fail "cannot mount $image again"
    sum=$(md5sum <"$image")
    for volume in --volume ""; do
      "$scan" $volume --export "$work/mounted" "$image" 2>"$work/err.txt" ||
        fail "a FUSE mount in the export folder ($volume): exit $?: $(cat "$work/err.txt")"
    done
    # Compared while mounted: unmounting writes to the volume itself.
    [ "$(md5sum <"$image")" = "$sum" ] || fail "the scanned image was written through a FUSE mount in the export folder"
    [ "$(ls -A "$work/mounted/0_Local Disk")" = docs ] && [ "$(ls -A "$work/mounted/0_Local Disk/docs")" = one.txt ] ||
      fail "something was made in the FUSE mount: $(ls -R "$work/mounted/0_Local Disk")"
    umount "$work/mounted/0_Local Disk" || fail "cannot unmount $work/mounted/0_Local Disk"
    unset 'mounts[-1]'
    [ "$(cat "$work/mounted/0_Local Disk (1)/docs/one.txt")" = one ] || fail "the export beside the FUSE mount: $(ls "$work/mounted")"

    # The source is opened once and scanned through what was opened: with its path switched between two
    # images while the scan starts, and the outputs on a FUSE mount of one of them, each run scans the
    # image it checked; where that is the mounted one, the outputs are refused before anything is made.
    truncate -s 8M "$work/other.img"
    other_sum=$(checksum "$work/other.img")
    ntfs-3g "$image" "$work/mnt" || fail "ntfs-3g cannot mount $image"
    mounts+=("$work/mnt")
    ln -s "$work/other.img" "$work/switched"
    on_image=$(ls -A "$work/mnt")
    # One process switches the link, as fast as it can: a loop of ln and mv would spend a core on
    # starting processes, slowing the scans it races against rather than switching more often.
    python3 - "$work/switched" "$image" "$work/other.img" <<'PY' &
import os, sys
link, targets = sys.argv[1], sys.argv[2:]
while True:
    for target in targets:
        os.symlink(target, link + ".new")
        os.replace(link + ".new", link)
PY
    holders+=($!)
    until [ "$(readlink "$work/switched")" = "$image" ]; do sleep 0.05; done  # the switching has begun
    for _ in $(seq 12); do
      "$scan" --list "$work/mnt/sw.tsv" --export "$work/mnt/exp/a/b" "$work/switched" 2>"$work/err.txt"
      status=$?
      [ "$status" -eq 0 ] || { [ "$status" -eq 1 ] && grep -q 'it lies on the scanned device' "$work/err.txt" &&
        [ "$(ls -A "$work/mnt")" = "$on_image" ]; } ||
        fail "a source switched at the start: exit $status, $(ls -A "$work/mnt"): $(cat "$work/err.txt")"
      rm -rf "$work/mnt/sw.tsv" "$work/mnt/exp"
    done
    kill "${holders[-1]}" && wait "${holders[-1]}"
    unset 'holders[-1]'
    [ "$(checksum "$work/other.img")" = "$other_sum" ] || fail "the other image was written"
    umount "$work/mnt" || fail "cannot unmount $work/mnt"
    unset 'mounts[-1]'
  fi
}

mounts() {
  # Outputs on overlay and FUSE mounts. An overlay is judged by the folders writes go to: with its layers
  # on different file systems (a live system's home) and the image elsewhere, every output is written;
  # with its upper layer on a mount of the scanned image, each is refused before anything is made.
  if [ "$(id -u)" -ne 0 ]; then
    skip "overlay and FUSE mounts: needs root"
    return 0
  fi
  truncate -s 16M "$work/m.img" "$work/u.img"
  mkfs.fat -F 16 "$work/m.img" >/dev/null && printf 'one\n' >"$work/one.txt" &&
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/m.img" "$work/one.txt" ::/ && mkfs.ext2 -q -F "$work/u.img" ||
    fail "cannot make the images"
  mkdir -p "$work/ovl/lower" "$work/ovl/t" "$work/ovl/u" "$work/ovl/home" "$work/ovl/home2"
  mount -t tmpfs tmpfs "$work/ovl/t" && mounts+=("$work/ovl/t") && mkdir "$work/ovl/t/up" "$work/ovl/t/work" &&
    mount -t overlay overlay -o "lowerdir=$work/ovl/lower,upperdir=$work/ovl/t/up,workdir=$work/ovl/t/work" \
      "$work/ovl/home" || fail "cannot mount an overlay over a tmpfs"
  mounts=("$work/ovl/home" "${mounts[@]}")
  sum=$(checksum "$work/m.img")
  home=$work/ovl/home
  "$scan" --list "$home/l.tsv" --save "$home/saves" --export "$home/exp" "$work/m.img" 2>"$work/err.txt" ||
    fail "outputs on an overlay home: exit $?: $(cat "$work/err.txt")"
  [ -s "$home/l.tsv" ] && [ "$(cat "$home/exp/0_Local Disk/one.txt")" = one ] && ls "$home/saves"/Save_*.dat >/dev/null ||
    fail "outputs on an overlay home: $(ls -R "$home")"
  [ "$(checksum "$work/m.img")" = "$sum" ] || fail "the scanned image was written (overlay home)"

  if ! loop=$(losetup -f --show "$work/u.img" 2>/dev/null); then
    skip "an overlay on a mount of the scanned image: needs a free loop device"
  else
    loops+=("$loop")
    # Mounted noatime here and below: a look into the mount (the guard's, this script's ls) would have the
    # kernel write access times into the image later, which its checksum would take for the run's writes.
    mount -o noatime "$loop" "$work/ovl/u" && mounts=("$work/ovl/u" "${mounts[@]}") && mkdir "$work/ovl/u/up" "$work/ovl/u/work" &&
      mount -t overlay overlay -o "lowerdir=$work/ovl/lower,upperdir=$work/ovl/u/up,workdir=$work/ovl/u/work" \
        "$work/ovl/home2" || fail "cannot mount an overlay over a mount of u.img"
    mounts=("$work/ovl/home2" "${mounts[@]}")
    sync
    sum=$(checksum "$work/u.img")
    for option in --list --save --export; do
      expect 1 "will not write .* to $work/ovl/home2/out: it lies on the scanned device" "$option" "$work/ovl/home2/out" "$work/u.img"
    done
    [ -z "$(ls -A "$work/ovl/home2")" ] && [ -z "$(ls -A "$work/ovl/u/up")" ] ||
      fail "something was made on the overlay of the scanned image: $(ls -R "$work/ovl/home2" "$work/ovl/u/up")"
    [ "$(checksum "$work/u.img")" = "$sum" ] || fail "the scanned image was written through an overlay"
  fi

  # A FUSE daemon that is stopped (SIGSTOP) is asked nothing by the check of an output on another mount,
  # though a process holds a file of its mount open; an output on its own mount is refused within a few
  # seconds. Whatever hangs is killed after 60 s and fails.
  if [ ! -e /dev/fuse ] || ! command -v ntfs-3g >/dev/null; then
    skip "stopped FUSE daemons: needs /dev/fuse and ntfs-3g"
    return 0
  fi
  truncate -s 8M "$work/fa.img" "$work/fb.img"
  mkntfs -F -Q -q "$work/fa.img" >/dev/null 2>&1 && mkntfs -F -Q -q "$work/fb.img" >/dev/null 2>&1 || fail "mkntfs"
  mkdir "$work/fa" "$work/fb"
  ntfs-3g "$work/fa.img" "$work/fa" && mounts=("$work/fa" "${mounts[@]}") && ntfs-3g "$work/fb.img" "$work/fb" &&
    mounts=("$work/fb" "${mounts[@]}") || fail "ntfs-3g cannot mount"
  printf 'x\n' >"$work/fa/held"
  sleep 600 <"$work/fa/held" &
  holders+=($!)
  daemon=$(pgrep -xf "ntfs-3g $work/fa.img $work/fa")
  [ -n "$daemon" ] || fail "no ntfs-3g daemon for $work/fa"
  sleep 2  # the attributes the kernel keeps of the held file expire: looking at it again asks the daemon
  kill -STOP "$daemon"
  sum=$(checksum "$work/m.img")
  timeout -s KILL 60 "$scan" --list "$work/fb/l.tsv" "$work/m.img" 2>"$work/err.txt" ||
    { kill -CONT "$daemon"; fail "an output on another FUSE mount: exit $?: $(cat "$work/err.txt")"; }
  [ -s "$work/fb/l.tsv" ] || { kill -CONT "$daemon"; fail "no listing on another FUSE mount"; }
  # The look that waits for the stopped daemon cannot be ended: a leak check at exit would wait for it.
  ASAN_OPTIONS=detect_leaks=0 timeout -s KILL 60 "$scan" --list "$work/fa/l.tsv" "$work/m.img" 2>"$work/err.txt"
  status=$?
  kill -CONT "$daemon"
  [ "$status" -eq 1 ] && grep -q "will not write the listing to $work/fa/l.tsv: .*did not answer" "$work/err.txt" ||
    fail "an output on the stopped FUSE mount: exit $status: $(cat "$work/err.txt")"
  [ ! -e "$work/fa/l.tsv" ] || fail "a listing was made on the stopped FUSE mount"
  [ "$(checksum "$work/m.img")" = "$sum" ] || fail "the scanned image was written (stopped FUSE daemon)"

  # SIGTERM ends a scan of a disk image with four partitions on a FUSE mount whose daemon is stopped within
  # 5 s, with 143, whether the run lists what was found or exports it too: the read under way is given up
  # after a moment, and from then on the image is asked nothing more (each partition's and each file's open
  # of it fails at once), so that no wait for the daemon is left to hold the listing or the export. What
  # was found is listed. The image reaches 4 GiB past its partitions, all of it read through the daemon:
  # the pass, 256 MiB into it when the daemon is stopped, cannot end before, so a "finished" can only mean
  # that the SIGTERM was lost. The process itself goes once the kernel lets that read go.
  xz -dc "$source_dir/tests/fixtures/disks/mbr.img.xz" | cp --sparse=always /dev/stdin "$work/fb/disk.img" &&
    truncate -s 4G "$work/fb/disk.img" || fail "cannot put the disk image on $work/fb"
  "$scan" --save "$work/fb/saves" "$work/small.img" 2>"$work/err.txt" || fail "a save on $work/fb: $(cat "$work/err.txt")"
  saved=$(ls "$work/fb/saves"/Save_*.dat)
  daemon=$(pgrep -xf "ntfs-3g $work/fb.img $work/fb")
  sum=$(checksum "$work/fb/disk.img")
  for outputs in "--list $work/fb.tsv" "--list $work/fb.tsv --export $work/fb-out"; do
    rm -rf "$work/fb.tsv" "$work/fb-out"
    # Out of the page cache again, so that the scan's reads go to the daemon.
    python3 -c 'import os, sys; os.posix_fadvise(os.open(sys.argv[1], os.O_RDONLY), 0, 0, os.POSIX_FADV_DONTNEED)' \
      "$work/fb/disk.img"
    # The given-up read cannot be ended: a leak check at exit would wait for it.
    ASAN_OPTIONS=detect_leaks=0 "$scan" $outputs "$work/fb/disk.img" 2>"$work/err.txt" &
    pid=$!
    catching "$pid"
    for _ in $(seq 600); do  # the scan's pass has left the partitions behind
      [ "$(awk '/^rchar:/ { print $2 }' "/proc/$pid/io" 2>/dev/null || echo 0)" -ge $((256 << 20)) ] && break
      sleep 0.1
    done
    kill -STOP "$daemon"
    kill -TERM "$pid"
    reap_within 50 "$pid" "$daemon"
    ! grep -q '^finished$' "$work/err.txt" ||
      fail "SIGTERM on a stopped FUSE daemon ($outputs): the scan finished, the signal was lost: $(cat "$work/err.txt")"
    [ "$in_time" -eq 0 ] ||
      fail "SIGTERM on a stopped FUSE daemon ($outputs): not ended within 5 s: $(cat "$work/err.txt")"
    [ "$status" -eq 143 ] && grep -q '^stopped$' "$work/err.txt" ||
      fail "SIGTERM on a stopped FUSE daemon ($outputs): exit $status: $(cat "$work/err.txt")"
    for part in 0 1 2 3; do
      grep -q "^$part"$'\t' "$work/fb.tsv" || fail "SIGTERM on a stopped FUSE daemon ($outputs): partition $part not listed"
    done
  done
  [ "$(checksum "$work/fb/disk.img")" = "$sum" ] || fail "the scanned image was written (its FUSE daemon stopped)"

  # An image on a FUSE mount whose daemon is stopped before the run: the look at it and its open are
  # given 5 s, then the run is refused and makes nothing; SIGTERM during that wait ends it at once. So for
  # a saved scan to resume from that lies there.
  sleep 2  # the attributes the kernel keeps of the image expire: looking at it again asks the daemon
  kill -STOP "$daemon"
  # The look that waits for the stopped daemon cannot be ended: a leak check at exit would wait for it.
  for run in "--list $work/fb-src.tsv $work/fb/disk.img" "--resume $saved $work/small.img"; do
    ASAN_OPTIONS=detect_leaks=0 timeout -s KILL 30 "$scan" $run 2>"$work/err.txt"
    status=$?
    [ "$status" -eq 1 ] && grep -q "cannot .* $work/fb/.*: .*did not answer within 5 s" "$work/err.txt" ||
      { kill -CONT "$daemon"; fail "$run with its FUSE daemon stopped: exit $status: $(cat "$work/err.txt")"; }
    ASAN_OPTIONS=detect_leaks=0 "$scan" $run 2>"$work/term.txt" &
    pid=$!
    catching "$pid"
    # It waits for the daemon, or soon will: SIGTERM must end it either way.
    for _ in $(seq 50); do grep -qsE 'fuse|request_wait_answer' "/proc/$pid/task"/*/wchan && break; sleep 0.1; done
    kill -TERM "$pid"
    for _ in $(seq 30); do ended "$pid" && break; sleep 0.1; done
    ended "$pid"
    in_time=$?
    [ "$in_time" -eq 0 ] || { kill -KILL "$pid"; kill -CONT "$daemon"; }
    wait "$pid"
    term_status=$?
    [ "$in_time" -eq 0 ] && [ "$term_status" -eq 143 ] ||
      { kill -CONT "$daemon"; fail "SIGTERM while $run waits for a stopped FUSE daemon: exit $term_status, not within 3 s: $(cat "$work/term.txt")"; }
    [ ! -e "$work/fb-src.tsv" ] || { kill -CONT "$daemon"; fail "$run made a listing though it could not read"; }
  done
  kill -CONT "$daemon"
  [ "$(checksum "$work/fb/disk.img")" = "$sum" ] || fail "the scanned image was written (stopped before the run)"
}

overlays() {
  # An overlay is judged by the folder the kernel says it writes to, never by the text of its options: an
  # upper layer named by a relative path (taken from the folder the overlay was mounted from, while the scan
  # runs in another that holds folders of the same names) or one whose path was covered since (a bind
  # mount lazily unmounted, a new folder made under its name) is unknown, and every output on it is refused
  # before anything is made. Both overlays write into a mount of the scanned image.
  if [ "$(id -u)" -ne 0 ]; then
    skip "outputs on overlays of the scanned image: needs root"
    return 0
  fi
  local ov=$work/ov
  mkdir -p "$ov/sm" "$ov/b" "$ov/rel" "$ov/stale" "$ov/decoy/up" "$ov/decoy/wk" "$ov/lower"
  truncate -s 16M "$ov/s.img" && mkfs.ext2 -q -F "$ov/s.img" || fail "cannot make s.img"
  if ! loop=$(losetup -f --show "$ov/s.img" 2>/dev/null); then
    skip "overlays on a mount of the scanned image: needs a free loop device"
  else
    loops+=("$loop")
    mount -o noatime "$loop" "$ov/sm" && mounts=("$ov/sm" "${mounts[@]}") && mkdir -p "$ov/sm/r/low" "$ov/sm/r/up" \
      "$ov/sm/r/wk" "$ov/sm/s/up" "$ov/sm/s/wk" || fail "cannot mount s.img"
    (cd "$ov/sm/r" && mount -t overlay overlay -o lowerdir=low,upperdir=up,workdir=wk "$ov/rel") ||
      fail "cannot mount an overlay with relative layers"
    mounts=("$ov/rel" "${mounts[@]}")
    mount --bind "$ov/sm/s" "$ov/b" && mounts=("$ov/b" "${mounts[@]}") &&
      mount -t overlay overlay -o "lowerdir=$ov/lower,upperdir=$ov/b/up,workdir=$ov/b/wk" "$ov/stale" ||
      fail "cannot mount an overlay under a bind mount"
    mounts=("$ov/stale" "${mounts[@]}")
    umount -l "$ov/b" && mkdir "$ov/b/up" "$ov/b/wk" || fail "cannot cover the bind mount's folders"
    sync
    sum=$(checksum "$ov/s.img")
    for option in --list --save --export; do
      (cd "$ov/decoy" && expect 1 "will not write .* to ../rel/out: cannot tell .*relative path \"up\"" \
        "$option" ../rel/out "$ov/s.img") || exit 1
      expect 1 "will not write .* to $ov/stale/out: cannot tell .*$ov/b/up, the upper layer its options name" \
        "$option" "$ov/stale/out" "$ov/s.img"
    done
    [ -z "$(find "$ov/rel" "$ov/stale" "$ov/sm/r/up" "$ov/sm/s/up" -mindepth 1)" ] ||
      fail "something was made on an overlay of the scanned image: $(ls -R "$ov/sm")"
    [ "$(checksum "$ov/s.img")" = "$sum" ] || fail "the scanned image was written through an overlay"
  fi

  # A file scanned through an overlay is its layer's file: a loop device of the upper layer's file, or a
  # FUSE mount of a lower layer's file, serves the scanned source, and every output on it is refused. (The
  # layers share the file system of $work: a loop device of a file on a mount made here would keep that
  # mount from going at the end.)
  mkdir -p "$ov/u/up" "$ov/u/wk" "$ov/ovl" "$ov/xm" "$ov/ym"
  truncate -s 8M "$ov/lower/y.img" && mkntfs -F -Q -q "$ov/lower/y.img" >/dev/null 2>&1 || fail "mkntfs"
  mount -t overlay overlay -o "lowerdir=$ov/lower,upperdir=$ov/u/up,workdir=$ov/u/wk" "$ov/ovl" ||
    fail "cannot mount an overlay"
  mounts=("$ov/ovl" "${mounts[@]}")
  truncate -s 16M "$ov/ovl/x.img" && mkfs.ext2 -q -F "$ov/ovl/x.img" || fail "cannot make x.img on the overlay"
  if ! loop=$(losetup -f --show "$ov/u/up/x.img" 2>/dev/null); then
    skip "a loop device of an overlay's upper file: needs a free loop device"
  else
    loops+=("$loop")
    mount -o noatime "$loop" "$ov/xm" && mounts=("$ov/xm" "${mounts[@]}") || fail "cannot mount the upper layer's x.img"
    sync
    sum=$(checksum "$ov/u/up/x.img")
    for option in --list --save --export; do
      expect 1 "will not write .* to $ov/xm/out: it lies on the scanned device .*x.img is read through an overlay" \
        "$option" "$ov/xm/out" "$ov/ovl/x.img"
    done
    [ "$(ls -A "$ov/xm")" = lost+found ] || fail "something was made on the loop device of x.img: $(ls -A "$ov/xm")"
    [ "$(checksum "$ov/u/up/x.img")" = "$sum" ] || fail "the upper layer's x.img was written"
  fi
  if [ ! -e /dev/fuse ] || ! command -v ntfs-3g >/dev/null; then
    skip "a FUSE mount of an overlay's lower file: needs /dev/fuse and ntfs-3g"
    return 0
  fi
  ntfs-3g "$ov/lower/y.img" "$ov/ym" && mounts=("$ov/ym" "${mounts[@]}") || fail "ntfs-3g cannot mount y.img"
  sum=$(checksum "$ov/lower/y.img")
  expect 1 "will not write the listing to $ov/ym/l.tsv: it lies on the scanned device .*y.img is read through an overlay" \
    --list "$ov/ym/l.tsv" "$ov/ovl/y.img"
  [ ! -e "$ov/ym/l.tsv" ] || fail "a listing was made on the FUSE mount of the lower layer's y.img"
  [ "$(checksum "$ov/lower/y.img")" = "$sum" ] || fail "the lower layer's y.img was written"
}

# attach VAR FILE: a loop device of FILE (a file or a block device) in VAR, detached at the end.
attach() {
  local device
  device=$(losetup -f --show "$2" 2>/dev/null) || return 1
  loops=("$device" "${loops[@]}")
  printf -v "$1" %s "$device"
}
# mount_at POINT ARGS...: mount ARGS at POINT, unmounted at the end.
mount_at() {
  local point=$1
  shift
  mkdir -p "$point" && mount "$@" "$point" && mounts=("$point" "${mounts[@]}")
}
# content FILE: a checksum of what FILE holds. (The kernel's own writes to the file systems of these
# layouts may turn a hole of an image into zeros, which checksum would count.)
content() { md5sum <"$1" | cut -d' ' -f1; }
# refused IMAGE PLACE SCANNED [WHY]: every output in the folder PLACE is refused in a scan of SCANNED
# before anything is made, saying WHY (by default that it lies on the scanned device), and IMAGE keeps what
# it holds.
refused() {
  local image=$1 place=$2 scanned=$3 why=${4:-it lies on the scanned device} before sum
  sync
  sum=$(content "$image")
  before=$(ls -A "$place")
  for option in "--list $place/l.tsv" "--save $place/sv" "--export $place/ex"; do
    # shellcheck disable=SC2086
    expect 1 "will not write .* to $place/[a-z.]*: $why" $option "$scanned"
  done
  [ "$(ls -A "$place")" = "$before" ] || fail "outputs were made in $place for $scanned: $(ls -A "$place")"
  sync
  [ "$(content "$image")" = "$sum" ] || fail "$image was written (outputs in $place, scanning $scanned)"
}

stacks() {
  # What stands on the scanned image through more than one layer is the image too: every output there is
  # refused before anything is made, with the reason, and the image keeps its checksum. Each layout whose
  # tools or devices this machine lacks is skipped, saying why.
  [ "$(id -u)" -eq 0 ] || skip_part "layouts of loop devices and mounts: needs root"
  local st=$work/st made=0
  mkdir -p "$st"
  truncate -s 16M "$st/s1.img" "$st/j.img" "$st/o.img" "$st/s5.img" && mkfs.ext2 -q -F "$st/s1.img" &&
    mkfs.ext2 -q -F "$st/s5.img" || fail "cannot make the images"

  # A loop device on the image's loop device: its mount is the image, scanned as the file or as either
  # loop device.
  if attach l0 "$st/s1.img" && attach l1 "$l0"; then
    made=$((made + 1))
    mount_at "$st/m1" -o noatime "$l1" || fail "cannot mount $l1"
    refused "$st/s1.img" "$st/m1" "$st/s1.img"
    refused "$st/s1.img" "$st/m1" "$l0"
    umount "$st/m1" && mount_at "$st/m0" -o noatime "$l0" || fail "cannot mount $l0"
    refused "$st/s1.img" "$st/m0" "$l1"
  else
    skip "a loop device on a loop device: needs two free loop devices"
  fi

  # A btrfs over two disks, one of them a loop device of the image: it is mounted from the other.
  if ! command -v mkfs.btrfs >/dev/null || ! { grep -qw btrfs /proc/filesystems || modprobe btrfs 2>/dev/null; }; then
    skip "a btrfs over the image: needs mkfs.btrfs (btrfs-progs) and btrfs in the kernel"
  elif truncate -s 128M "$st/ba.img" "$st/bb.img" && attach la "$st/ba.img" && attach lb "$st/bb.img"; then
    made=$((made + 1))
    mkfs.btrfs -q -f -d raid1 -m raid1 "$la" "$lb" >/dev/null && mount_at "$st/mb" -o "noatime,device=$lb" "$la" ||
      fail "cannot make and mount a btrfs over $la and $lb"
    refused "$st/bb.img" "$st/mb" "$st/bb.img"
  else
    skip "a btrfs over the image: needs two free loop devices"
  fi

  # An ext4 whose journal is the image, on a device of its own.
  if attach lj "$st/j.img" && attach lo "$st/o.img"; then
    made=$((made + 1))
    mkfs.ext4 -q -F -b 4096 -O journal_dev "$lj" && mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 \
      -J "device=$lj" "$lo" &&
      mount_at "$st/mj" -o noatime "$lo" || fail "cannot make and mount an ext4 with its journal on $lj"
    refused "$st/j.img" "$st/mj" "$st/j.img"
  else
    skip "an ext4 whose journal is the image: needs two free loop devices"
  fi

  # An XFS whose log is the image, on a device of its own (mkfs.xfs wants 300 MiB of data, kept sparse,
  # and a log of 64 MiB).
  if ! command -v mkfs.xfs >/dev/null || ! { grep -qw xfs /proc/filesystems || modprobe xfs 2>/dev/null; }; then
    skip "an XFS whose log is the image: needs mkfs.xfs (xfsprogs) and xfs in the kernel"
  elif truncate -s 64M "$st/xl.img" && truncate -s 300M "$st/xd.img" && attach xl "$st/xl.img" &&
    attach xd "$st/xd.img"; then
    made=$((made + 1))
    mkfs.xfs -q -f -l "logdev=$xl" "$xd" >/dev/null && mount_at "$st/mx" -o "noatime,logdev=$xl" "$xd" ||
      fail "cannot make and mount an xfs with its log on $xl"
    refused "$st/xl.img" "$st/mx" "$st/xl.img"
    refused "$st/xl.img" "$st/mx" "$xl"
    # Mounted with its log named by a node of a folder's, which is renamed since and another device's
    # node made under its name: the name leads to a device that does not hold the log, which cannot be
    # told then.
    mkdir -p "$st/xn" && mknod "$st/xn/log" b $(stat -c '%Hr %Lr' "$xl") && umount "$st/mx" &&
      mount_at "$st/mx2" -o "noatime,logdev=$st/xn/log" "$xd" && mv "$st/xn/log" "$st/xn/was" &&
      mknod "$st/xn/log" b $(stat -c '%Hr %Lr' "$xd") || fail "cannot mount the xfs with its log named in $st/xn"
    refused "$st/xl.img" "$st/mx2" "$st/xl.img" "cannot tell .*$st/xn/log, as it was named when mounted, does not hold its log now"
  else
    skip "an XFS whose log is the image: needs two free loop devices"
  fi

  # A loop device of an overlay's file scanned: it reads the file of the upper layer, whether an output
  # is that file itself or lies on a mount of it through a loop device of its own.
  mkdir -p "$st/ov/lower" "$st/ov/up" "$st/ov/wk"
  mount_at "$st/ov/merged" -t overlay overlay \
    -o "lowerdir=$st/ov/lower,upperdir=$st/ov/up,workdir=$st/ov/wk" || fail "cannot mount an overlay"
  truncate -s 16M "$st/ov/merged/x.img" && mkfs.ext2 -q -F "$st/ov/merged/x.img" || fail "cannot make x.img"
  if attach lm "$st/ov/merged/x.img" && attach lu "$st/ov/up/x.img"; then
    made=$((made + 1))
    sync
    sum=$(content "$st/ov/up/x.img")
    expect 1 "will not write the listing to $st/ov/up/x.img: it lies on the scanned device" \
      --list "$st/ov/up/x.img" "$lm"
    [ "$(content "$st/ov/up/x.img")" = "$sum" ] || fail "the overlay's x.img was written"
    mount_at "$st/mu" -o noatime "$lu" || fail "cannot mount $lu"
    refused "$st/ov/up/x.img" "$st/mu" "$lm"
  else
    skip "a loop device of an overlay's file: needs two free loop devices"
  fi

  # A FUSE daemon serving a mount of the image that was lazily unmounted since: its folder lies on a mount
  # the mount table no longer lists, which cannot be told, and is refused.
  if [ ! -e /dev/fuse ] || ! command -v bindfs >/dev/null; then
    skip "a FUSE mount over a lazily unmounted mount of the image: needs /dev/fuse and bindfs"
  elif attach l5 "$st/s5.img"; then
    made=$((made + 1))
    mount_at "$st/a5" -o noatime "$l5" && mkdir "$st/b5" && bindfs "$st/a5" "$st/b5" && mounts=("$st/b5" "${mounts[@]}") ||
      fail "cannot mount $st/a5 and a bindfs of it"
    refused "$st/s5.img" "$st/b5" "$st/s5.img"
    umount -l "$st/a5" || fail "cannot unmount $st/a5 lazily"
    refused "$st/s5.img" "$st/b5" "$st/s5.img" "cannot tell .*on a mount the mount table no longer lists"
  else
    skip "a FUSE mount over a mount of the image: needs a free loop device"
  fi

  # The image read through a FUSE mount of its folder: the file the daemon serves it from, and a mount of
  # a loop device of that file, are the image.
  if [ ! -e /dev/fuse ] || ! command -v bindfs >/dev/null; then
    skip "an image read through a FUSE mount: needs /dev/fuse and bindfs"
  else
    mkdir -p "$st/f6/real" "$st/f6/view"
    truncate -s 16M "$st/f6/real/f.img" && mkfs.ext2 -q -F "$st/f6/real/f.img" &&
      bindfs "$st/f6/real" "$st/f6/view" && mounts=("$st/f6/view" "${mounts[@]}") ||
      fail "cannot make a bindfs of the image's folder"
    made=$((made + 1))
    sum=$(content "$st/f6/real/f.img")
    expect 1 "will not write the listing to $st/f6/real/f.img: it lies on the scanned device" \
      --list "$st/f6/real/f.img" "$st/f6/view/f.img"
    [ "$(content "$st/f6/real/f.img")" = "$sum" ] || fail "the image served through bindfs was written"
    if attach l6 "$st/f6/real/f.img"; then
      mount_at "$st/m6" -o noatime "$l6" || fail "cannot mount $l6"
      refused "$st/f6/real/f.img" "$st/m6" "$st/f6/view/f.img"
    else
      skip "a mount of the file a FUSE mount serves the image from: needs a free loop device"
    fi
  fi

  # An image in a file system that a loop device reads from another image: writing that image writes the
  # scanned one.
  truncate -s 32M "$st/outer.img" && mkfs.ext2 -q -F "$st/outer.img" || fail "cannot make outer.img"
  if attach l7 "$st/outer.img"; then
    made=$((made + 1))
    mount_at "$st/m7" -o noatime "$l7" && truncate -s 8M "$st/m7/inner.img" && mkfs.ext2 -q -F "$st/m7/inner.img" ||
      fail "cannot make an image inside $l7"
    sync
    sum=$(content "$st/outer.img")
    expect 1 "will not write the listing to $st/outer.img: it lies on the scanned device" \
      --list "$st/outer.img" "$st/m7/inner.img"
    [ "$(content "$st/outer.img")" = "$sum" ] || fail "outer.img was written"
  else
    skip "an image in a file system of a loop device: needs a free loop device"
  fi
  [ "$made" -gt 0 ] || skip_part "no layout could be made here"
}

# fat_image FILE: a FAT image holding one.txt ("one").
fat_image() {
  truncate -s 16M "$1" && mkfs.fat -F 16 "$1" >/dev/null && printf 'one\n' >"$work/one.txt" &&
    MTOOLS_SKIP_CHECK=1 mcopy -i "$1" "$work/one.txt" ::/
}
# same_as_reference SCANNED LISTING EXPORT: LISTING and the folder EXPORT hold what a run of the same scan
# of SCANNED writes to the temporary folder.
same_as_reference() {
  rm -rf "$work/ref.tsv" "$work/ref-ex"
  "$scan" --volume --list "$work/ref.tsv" --export "$work/ref-ex" "$1" 2>"$work/ref.err" ||
    fail "the reference run of $1: $(cat "$work/ref.err")"
  cmp -s "$work/ref.tsv" "$2" && diff -r "$work/ref-ex" "$3" >/dev/null ||
    fail "the listing $2 or the export $3 differs from the reference run's"
}
# passthrough FOLDER POINT NAME: serves FOLDER at POINT through passthrough_fs, its source text NAME.
passthrough() {
  mkdir -p "$2"
  PASSTHROUGH_FSNAME=$3 "$PASSTHROUGH_FS" "$1" "$2" 2>"$work/pt.err" &
  daemon=$!
  holders+=("$daemon")
  mounts=("$2" "${mounts[@]}")
  until mountpoint -q "$2"; do
    kill -0 "$daemon" 2>/dev/null || fail "passthrough_fs did not mount: $(cat "$work/pt.err")"
    sleep 0.1
  done
}
# unpassthrough POINT: unmounts the last passthrough and waits for its daemon.
unpassthrough() {
  umount "$1" && wait "$daemon" || fail "cannot unmount $1"
  unset 'holders[-1]'
}

places() {
  # A place is judged by what the kernel records of it, never by what a mount calls itself; an image on
  # btrfs, whose files carry a device number the mount table does not list, is scanned, listed and
  # exported, and outputs in the scanned btrfs image's own mount are refused.
  [ "$(id -u)" -eq 0 ] || skip_part "FUSE and btrfs places: needs root"
  local pl=$work/pl made=0
  mkdir -p "$pl"
  fat_image "$work/fat.img" || fail "cannot make fat.img"
  if ! command -v mkfs.btrfs >/dev/null || ! { grep -qw btrfs /proc/filesystems || modprobe btrfs 2>/dev/null; }; then
    skip "images on btrfs: needs mkfs.btrfs (btrfs-progs) and btrfs in the kernel"
  elif truncate -s 300M "$pl/b.img" && mkfs.btrfs -q -f "$pl/b.img" >/dev/null && attach lb "$pl/b.img"; then
    made=$((made + 1))
    mount_at "$pl/bm" -o noatime "$lb" && btrfs subvolume create "$pl/bm/sub" >/dev/null &&
      cp "$work/fat.img" "$pl/bm/f.img" && cp "$work/fat.img" "$pl/bm/sub/g.img" || fail "cannot make a btrfs of images"
    for image in "$pl/bm/f.img" "$pl/bm/sub/g.img"; do
      # Standard output and error in one file, as a log.
      rm -rf "$work/b.tsv" "$work/b-out"
      "$scan" --volume --list "$work/b.tsv" --export "$work/b-out" "$image" >"$work/b.log" 2>&1 ||
        fail "an image on btrfs ($image): exit $?: $(cat "$work/b.log")"
      grep -q '^exported 1 files' "$work/b.log" && [ "$(cat "$work/b-out"/0_*/one.txt)" = one ] &&
        same_as_reference "$work/fat.img" "$work/b.tsv" "$work/b-out" ||
        fail "an image on btrfs ($image): $(cat "$work/b.log")"
      rm -rf "$work/sv-btrfs"
      "$scan" --save "$work/sv-btrfs" "$image" 2>"$work/err.txt" && ls "$work/sv-btrfs"/Save_*.dat >/dev/null ||
        fail "a scan of an image on btrfs ($image): $(cat "$work/err.txt")"
    done
    refused "$pl/b.img" "$pl/bm" "$pl/b.img"
    refused "$pl/b.img" "$pl/bm/sub" "$pl/b.img"
  else
    skip "images on btrfs: needs a free loop device"
  fi

  # A FUSE daemon that holds none of its files open, opening each for a request only, under any source
  # text: what stands behind it cannot be established. A file that exists there is never written, whether
  # the scanned image lies in the folder it serves or is read through it, nor standard output or error
  # opened on it; a listing and an export made new there are written whole (the image is mounted
  # nowhere); a loop device of one of its files, mounted, writes a file that exists there, and is refused.
  if [ ! -e /dev/fuse ] || [ -z "${PASSTHROUGH_FS:-}" ]; then
    skip "a FUSE daemon that opens files per request: needs /dev/fuse and passthrough_fs (libfuse3)"
  else
    made=$((made + 1))
    mount_at "$pl/t" -t tmpfs tmpfs && mkdir "$pl/t/d" && cp "$work/fat.img" "$pl/t/d/p.img" &&
      cp "$work/fat.img" "$pl/named.img" || fail "cannot make p.img on a tmpfs"
    local name sum pf=$pl/pf d=$pl/t/d
    for name in "$d" /dev/vda /dev/zram0 "$pl/named.img" "$d/p.img" nas:/share; do
      passthrough "$d" "$pf" "$name"
      sum=$(content "$d/p.img")
      for way in "--volume --list $pf/p.img $d/p.img" "--volume --list $d/p.img $pf/p.img"; do
        # shellcheck disable=SC2086
        expect 1 "will not write the listing to [^ ]*/p.img: it exists, and nothing that exists is written" $way
      done
      for image in "$d/p.img" "$pf/p.img"; do
        timeout -s KILL 120 "$scan" --volume --list - "$image" 1<>"$pf/p.img" 2>"$work/err.txt"
        status=$?
        [ "$status" -eq 1 ] && grep -qE "will not write to standard output: it (exists|lies on the scanned device)" "$work/err.txt" ||
          fail "standard output on $pf/p.img ($name): exit $status: $(cat "$work/err.txt")"
        timeout -s KILL 120 "$scan" --volume --list "$work/p.tsv" "$image" 2<>"$pf/p.img"
        status=$?
        [ "$status" -eq 1 ] && [ ! -e "$work/p.tsv" ] || fail "standard error on $pf/p.img ($name): exit $status"
      done
      [ "$(content "$d/p.img")" = "$sum" ] || fail "p.img was written through a FUSE mount named $name"
      [ "$(ls "$d")" = p.img ] || fail "outputs were made beside p.img ($name): $(ls "$d")"
      expect 0 "exported 1 files" --volume --list "$pf/new.tsv" --export "$pf/ex" "$d/p.img"
      same_as_reference "$d/p.img" "$d/new.tsv" "$d/ex"
      rm -rf "$d/new.tsv" "$d/ex"
      unpassthrough "$pf"
    done
    # Read through it, the image may be any file it reaches: a file that exists anywhere is not written,
    # nor a file system mounted from an image file (a loop device), whose file may be the image.
    passthrough "$d" "$pf" /dev/vda
    truncate -s 16M "$d/x.img" "$pl/o.img" && mkfs.ext2 -q -F "$d/x.img" && mkfs.ext2 -q -F "$pl/o.img" ||
      fail "cannot make x.img and o.img"
    printf 'keep\n' >"$pl/kept.tsv"
    expect 1 "will not write the listing to $pl/kept.tsv: it exists, and nothing that exists is written" \
      --volume --list "$pl/kept.tsv" "$pf/p.img"
    [ "$(cat "$pl/kept.tsv")" = keep ] || fail "an existing listing was written by a scan through a FUSE mount"
    expect 0 "exported 1 files" --volume --list "$pl/new.tsv" --export "$pl/ex" "$pf/p.img"
    same_as_reference "$d/p.img" "$pl/new.tsv" "$pl/ex"
    if attach lo "$pl/o.img" && attach lx "$pf/x.img"; then
      mount_at "$pl/om" -o noatime "$lo" && mount_at "$pl/xm" -o noatime "$lx" || fail "cannot mount $lo and $lx"
      refused "$pl/o.img" "$pl/om" "$pf/p.img" "cannot tell .*on loop device .*, whose file may be what the scan read"
      refused "$d/x.img" "$pl/xm" "$d/x.img" "cannot tell .*a write beneath the output lands in a file that exists there"
      # That loop device's file may be x.img by another name: with it mounted, the place takes nothing.
      expect 1 "will not write the listing to $pf/x.tsv: cannot tell .*made on the scanned source, is mounted at $pl/xm" \
        --volume --list "$pf/x.tsv" "$d/x.img"
      umount "$pl/xm" && losetup -d "$lx" || fail "cannot unmount $pl/xm"
    else
      skip "loop devices beside a FUSE daemon that opens files per request: needs two free loop devices"
    fi
    unpassthrough "$pf"
  fi

  # A daemon that follows symbolic links itself (bindfs --resolve-symlinks) over a folder holding a link to
  # the mount of the scanned image: where it writes cannot be established, and the image is mounted, so
  # every output there is refused before anything is made.
  if [ ! -e /dev/fuse ] || ! command -v bindfs >/dev/null; then
    skip "a FUSE daemon resolving links into the image's mount: needs /dev/fuse and bindfs"
  elif truncate -s 16M "$pl/e.img" && mkfs.ext4 -q -F "$pl/e.img" && attach le "$pl/e.img"; then
    made=$((made + 1))
    mount_at "$pl/em" -o noatime "$le" && mount_at "$pl/ru" -t tmpfs tmpfs && ln -s "$pl/em" "$pl/ru/link" &&
      mkdir "$pl/rb" && bindfs --resolve-symlinks "$pl/ru" "$pl/rb" && mounts=("$pl/rb" "${mounts[@]}") ||
      fail "cannot make a bindfs resolving links into the mount of e.img"
    refused "$pl/e.img" "$pl/rb/link" "$pl/e.img" "cannot tell .*is mounted at $pl/em"
    refused "$pl/e.img" "$pl/rb" "$pl/e.img" "cannot tell .*is mounted at $pl/em"
  else
    skip "a FUSE daemon resolving links into the image's mount: needs a free loop device"
  fi
  # unionfs-fuse holds the folder it serves and opens its files per request, whatever it calls itself.
  if [ ! -e /dev/fuse ] || ! command -v unionfs-fuse >/dev/null; then
    skip "unionfs-fuse with a false name: needs /dev/fuse and unionfs-fuse"
  else
    made=$((made + 1))
    mkdir -p "$pl/ud" "$pl/um" && cp "$work/fat.img" "$pl/ud/p.img" &&
      unionfs-fuse -o fsname=/dev/zram0 "$pl/ud=RW" "$pl/um" && mounts=("$pl/um" "${mounts[@]}") ||
      fail "cannot mount unionfs-fuse"
    sum=$(content "$pl/ud/p.img")
    expect 1 "will not write the listing to $pl/um/p.img: it exists" --volume --list "$pl/um/p.img" "$pl/ud/p.img"
    [ "$(content "$pl/ud/p.img")" = "$sum" ] && [ "$(ls "$pl/ud")" = p.img ] || fail "p.img was written through unionfs-fuse"
    expect 0 "exported 1 files" --volume --list "$pl/um/new.tsv" --export "$pl/um/ex" "$pl/ud/p.img"
    same_as_reference "$pl/ud/p.img" "$pl/ud/new.tsv" "$pl/ud/ex"
  fi

  # sshfs to this machine by an address of its own other than loopback's, in a network namespace of the
  # test's own where that address is given to loopback and an sshd listens on it.
  if [ ! -e /dev/fuse ] || ! command -v sshfs >/dev/null || ! command -v sshd >/dev/null ||
    ! command -v unshare >/dev/null; then
    skip "sshfs to this machine by another of its addresses: needs /dev/fuse, sshfs, openssh-server and unshare"
  else
    unshare -n "$0" "$scan" sshfs_here
    case $? in
      0) made=$((made + 1)) ;;
      77) ;;
      *) fail "sshfs to this machine" ;;
    esac
  fi
  outputs_on_a_stopped_daemon && made=$((made + 1))
  [ "$made" -gt 0 ] || skip_part "no place could be made here"
}

# Run by places: 0 when it was run, 1 when it could not be set up here.
outputs_on_a_stopped_daemon() {
  # SIGTERM while the listing or the save lies on a FUSE mount whose daemon is stopped: every wait for it
  # after the stop lasts a moment, the save's look at its folder too (it says that the stop gave it up, not
  # that its time limit passed), and the run ends within 5 s with 143. A wait left unbounded is killed
  # there and fails.
  if [ ! -e /dev/fuse ] || [ -z "${PASSTHROUGH_FS:-}" ] || [ -z "${HOLD_IMAGE:-}" ]; then
    skip "SIGTERM with outputs on a stopped FUSE mount: needs /dev/fuse, passthrough_fs (libfuse3) and hold_image"
    return 1
  fi
  mkdir -p "$work/so-under"
  passthrough "$work/so-under" "$work/so" "$work/so-under"
  for out in "--list $work/so/l.tsv" "--save $work/so/sv"; do
    hold "$work/big.img" $((64 << 20))
    # What waits for the stopped daemon cannot be ended: a leak check at exit would wait for it.
    # shellcheck disable=SC2086
    ASAN_OPTIONS=detect_leaks=0 "$scan" $out "$held" 2>"$work/err.txt" &
    pid=$!
    reached
    kill -STOP "$daemon"
    kill -TERM "$pid"
    release
    reap_within 50 "$pid" "$daemon"
    unhold
    [ "$in_time" -eq 0 ] && [ "$status" -eq 143 ] && grep -q '^stopped$' "$work/err.txt" &&
      grep -q "will not write the [a-z ]* to $work/so/[a-z.]*: .*was given up when the run was stopped" "$work/err.txt" ||
      fail "SIGTERM with $out on a stopped FUSE mount: exit $status, within 5 s: $([ "$in_time" -eq 0 ] && echo yes || echo no): $(cat "$work/err.txt")"
  done
  unpassthrough "$work/so"
}

# Run by places in a network namespace of its own.
sshfs_here() {
  ip link set lo up && ip addr add 192.0.2.2/32 dev lo || skip_part "sshfs to this machine: cannot give loopback an address"
  mkdir -p /run/sshd && ssh-keygen -q -t ed25519 -N '' -f "$work/hostkey" && ssh-keygen -q -t ed25519 -N '' -f "$work/id" &&
    cp "$work/id.pub" "$work/authorized_keys" || fail "cannot make the keys for an sshd"
  printf '%s\n' "ListenAddress 192.0.2.2:2222" "HostKey $work/hostkey" "AuthorizedKeysFile $work/authorized_keys" \
    "PermitRootLogin prohibit-password" "StrictModes no" "UsePAM no" "PidFile none" "Subsystem sftp internal-sftp" \
    >"$work/sshd_config"
  "$(command -v sshd)" -D -e -f "$work/sshd_config" 2>"$work/sshd.err" &
  holders+=("$!")
  for _ in $(seq 100); do grep -q ':08AE 00000000:0000 0A' /proc/net/tcp && break; sleep 0.1; done
  # The share: the folder holding a FAT image, and then the mount of a scanned ext4 image.
  mkdir -p "$work/share" "$work/sm" && fat_image "$work/share/p.img" || fail "cannot make the share"
  local options=IdentityFile=$work/id,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,fsname=nas:/share
  sshfs -p 2222 -o "$options" "root@192.0.2.2:$work/share" "$work/sm" && mounts=("$work/sm" "${mounts[@]}") ||
    fail "cannot mount sshfs to 192.0.2.2: $(cat "$work/sshd.err")"
  sum=$(content "$work/share/p.img")
  expect 1 "will not write the listing to $work/sm/p.img: it exists, .*its server is this machine" \
    --volume --list "$work/sm/p.img" "$work/share/p.img"
  [ "$(content "$work/share/p.img")" = "$sum" ] || fail "p.img was written through sshfs to this machine"
  expect 0 "exported 1 files" --volume --list "$work/sm/new.tsv" --export "$work/sm/ex" "$work/share/p.img"
  same_as_reference "$work/share/p.img" "$work/share/new.tsv" "$work/share/ex"
  truncate -s 16M "$work/e.img" && mkfs.ext4 -q -F "$work/e.img" && attach le "$work/e.img" &&
    mount_at "$work/em" -o noatime "$le" && mkdir -p "$work/em2" &&
    sshfs -p 2222 -o "$options" "root@192.0.2.2:$work/em" "$work/em2" && mounts=("$work/em2" "${mounts[@]}") ||
    fail "cannot share the mount of e.img"
  refused "$work/e.img" "$work/em2" "$work/e.img" "cannot tell .*its server is this machine.*is mounted at $work/em"
}

# ended PID: the process's own work has ended (what is left of it waits to be reaped, or for the kernel).
ended() { [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null || echo Z)" = Z ]; }

# reap_within TENTHS PID DAEMON: waits up to TENTHS tenths of a second for PID's own work to end, kills it
# when it has not, lets the stopped DAEMON go on and reaps PID. Sets in_time (0: it ended in time) and
# status (its exit status).
reap_within() {
  for _ in $(seq "$1"); do ended "$2" && break; sleep 0.1; done
  ended "$2"
  in_time=$?
  [ "$in_time" -eq 0 ] || kill -KILL "$2"
  kill -CONT "$3"
  wait "$2"
  status=$?
}

# catching PID: waits until the process has its SIGINT and SIGTERM handlers in place (a signal sent
# earlier would end it before it can act), at most 60 s.
catching() {
  for _ in $(seq 600); do
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] && (((0x$mask & 0x4002) == 0x4002)) && return 0
    sleep 0.1
  done
  fail "process $1 never caught SIGINT and SIGTERM"
}

# hold IMAGE OFFSET [OPENS]: serves IMAGE through a FUSE mount of hold_image whose reads from OFFSET on
# (and, given OPENS, its opens after the first OPENS) wait until `release`, so that a scan or an export
# of it holds there, running, whatever the machine's speed; sets $held to the served file. A hold that cannot be made fails, saying why: what it was to
# hold would otherwise go unchecked.
hold() {
  rm -f "$work/held.txt"  # what an earlier holder served is no answer
  "${HOLD_IMAGE:?names no hold_image program}" "$@" >"$work/held.txt" 2>"$work/held.err" &
  holder=$!
  holders+=("$holder")
  for _ in $(seq 600); do
    { [ -s "$work/held.txt" ] || ! kill -0 "$holder" 2>/dev/null; } && break
    sleep 0.1
  done
  held=$(head -n 1 "$work/held.txt")
  [ -n "$held" ] || fail "cannot hold $1: $(cat "$work/held.err")"
}
# reached: waits until the scan's reads have come to the hold, so that every check and open made before
# the scan is done and the scan runs.
reached() {
  for _ in $(seq 600); do
    grep -qx held "$work/held.txt" && return 0
    sleep 0.1
  done
  fail "the scan of $held never reached the hold: $(cat "$work/err.txt")"
}
release() { kill -USR1 "$holder"; }
unhold() {
  kill "$holder"
  wait "$holder"
  unset 'holders[-1]'
}

signals() {
  # A standard output whose reader has gone (`| head -1`) ends the listing, not the run (SIGPIPE): the
  # export is written whole, and the run ends with 3, as for an output not written, saying so.
  truncate -s 40M "$work/pipe.img" && mkfs.fat -F 32 "$work/pipe.img" >/dev/null && echo data >"$work/pipe.txt" &&
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/pipe.img" "$work/pipe.txt" ::/ || fail "cannot make pipe.img"
  python3 -c 'import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
sys.exit(subprocess.run(sys.argv[1:], stdout=writer).returncode)' \
    "$scan" --list - --export "$work/pipe-out" "$work/pipe.img" 2>"$work/err.txt"
  status=$?
  [ "$status" -eq 3 ] && grep -q '^could not write the listing to standard output$' "$work/err.txt" &&
    grep -q '^exported 1 files' "$work/err.txt" && [ -s "$work/pipe-out/0_"*/pipe.txt ] ||
    fail "a standard output whose reader has gone: exit $status: $(cat "$work/err.txt")"

  # Every other check here holds the scan it signals: without root and FUSE none of them can be made.
  [ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || skip_part "signals: holding a scan needs root and /dev/fuse"
  # Ctrl-C from another process stops a long scan: Stop, then the one Finished, exit 130.
  hold "$work/big.img" $((64 << 20))
  "$scan" "$held" 2>"$work/err.txt" &
  pid=$!
  reached
  kill -INT "$pid"
  release
  wait "$pid"
  status=$?
  unhold
  [ "$status" -eq 130 ] || fail "interrupted scan exit $status: $(cat "$work/err.txt")"
  grep -q '^stopped$' "$work/err.txt" || fail "no 'stopped' line"

  # With --save, SIGTERM and a SIGINT sent by another process (timeout, kill, a service manager) save once
  # and stop; they never wait for a second signal.
  for signal in TERM INT; do
    expected=$([ "$signal" = TERM ] && echo 143 || echo 130)
    hold "$work/big.img" $((64 << 20))
    "$scan" --save "$work/saves-$signal" "$held" 2>"$work/err.txt" &
    pid=$!
    reached
    kill -"$signal" "$pid"
    release
    (sleep 60 && kill -KILL "$pid" 2>/dev/null) &
    watchdog=$!
    wait "$pid"
    status=$?
    kill "$watchdog" 2>/dev/null
    unhold
    [ "$status" -eq "$expected" ] || fail "SIG$signal with --save: exit $status: $(cat "$work/err.txt")"
    grep -q '^saved the scan to' "$work/err.txt" || fail "SIG$signal did not save: $(cat "$work/err.txt")"
    [ "$(ls "$work/saves-$signal"/Save_*.dat | wc -l)" -eq 1 ] || fail "SIG$signal: not saved exactly once"
  done

  # SIGINT and SIGTERM stop an export inside a long file, after the scan: the export says so, the file
  # being written is kept only as a part, and the exit status is the signal's. SIGKILL ends it at once:
  # the file is left under the name it is written under, which says it is a part. The export is held
  # 64 MiB into the image, inside the file (its data starts in the first few MiB).
  truncate -s 1G "$work/long.img" && truncate -s 256M "$work/zeros.bin"
  mkfs.fat -F 32 "$work/long.img" >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i "$work/long.img" "$work/zeros.bin" ::/big.bin ||
    fail "cannot make the image of a long export"
  rm -f "$work/zeros.bin"
  for signal in INT TERM KILL; do
    expected=$(case $signal in TERM) echo 143 ;; INT) echo 130 ;; KILL) echo 137 ;; esac)
    out="$work/long-$signal/0_Local Disk"
    hold "$work/long.img" $((64 << 20))
    "$scan" --volume --export "$work/long-$signal" "$held" 2>"$work/err.txt" &
    pid=$!
    for _ in $(seq 600); do [ -s "$out/big.bin.partial" ] && break; sleep 0.1; done
    [ -s "$out/big.bin.partial" ] || fail "the long export did not begin: $(ls "$out"): $(cat "$work/err.txt")"
    [ ! -e "$out/big.bin" ] || fail "big.bin stands under its own name while it is written"
    kill -"$signal" "$pid"
    release
    wait "$pid"
    status=$?
    unhold
    [ "$status" -eq "$expected" ] || fail "SIG$signal during an export: exit $status: $(cat "$work/err.txt")"
    { [ "$signal" = KILL ] || grep -q '^the export was stopped$' "$work/err.txt"; } &&
      [ -s "$out/big.bin.partial" ] && [ ! -e "$out/big.bin" ] ||
      fail "SIG$signal during an export: $(ls "$out"): $(cat "$work/err.txt")"
  done
  rm -rf "$work"/long*

  # A stop request as the scan finishes is not lost: SIGTERM or SIGINT sent as the held scan of a few
  # sectors is let go, so that it finishes during the wait the signal came in, still ends the run with 143
  # or 130 after writing what was found. Several runs, as the signal falls anywhere in that wait.
  sum=$(checksum "$work/small.img")
  for signal in TERM INT TERM INT TERM INT TERM INT; do
    expected=$([ "$signal" = TERM ] && echo 143 || echo 130)
    hold "$work/small.img" 0
    rm -f "$work/late.tsv"
    "$scan" --count 16 --list "$work/late.tsv" "$held" 2>"$work/err.txt" &
    pid=$!
    reached
    kill -"$signal" "$pid"
    release
    wait "$pid"
    status=$?
    unhold
    [ "$status" -eq "$expected" ] && grep -q '^stopped$' "$work/err.txt" && [ -e "$work/late.tsv" ] ||
      fail "SIG$signal as the scan finished: exit $status: $(cat "$work/err.txt")"
  done
  [ "$(checksum "$work/small.img")" = "$sum" ] || fail "the scanned image was written"

  # A FIFO put in the place of the saved scan's index while the scan runs: the save fails with the reason,
  # leaves no data file behind, and the finished run ends with 3.
  hold "$work/small.img" $((16 << 20))
  mkdir "$work/fifo-race"
  "$scan" --save "$work/fifo-race" "$held" 2>"$work/err.txt" &
  pid=$!
  reached
  mkfifo "$work/fifo-race/ScanSave.idx"
  release
  wait "$pid"
  status=$?
  unhold
  [ "$status" -eq 3 ] && grep -q 'could not save the scan to .*: .*ScanSave.idx is a FIFO' "$work/err.txt" ||
    fail "a FIFO as the index: exit $status: $(cat "$work/err.txt")"
  [ "$(ls "$work/fifo-race")" = ScanSave.idx ] || fail "a save was left behind: $(ls "$work/fifo-race")"

  # A signal while the open of the image waits for its file system (a FUSE daemon stopped after the first
  # look at it), or while the saved scan to resume from stalls on its reads (its daemon answers the look at
  # it and its open; the saved scan is named by a link beside its index), ends the run at once with the
  # signal's status, writing nothing: its own work ends, the process itself once the daemon answers what
  # it left waiting (which a leak check at exit would wait for too).
  "$scan" --save "$work/resume-held" "$work/small.img" 2>"$work/err.txt" || fail "save: $(cat "$work/err.txt")"
  saved=$(ls "$work/resume-held"/Save_*.dat)
  mkdir "$work/resume-link" && cp "$work/resume-held/ScanSave.idx" "$work/resume-link/" || fail "cannot copy the index"
  for signal in TERM INT; do
    expected=$([ "$signal" = TERM ] && echo 143 || echo 130)
    for run in open resume; do
      if [ "$run" = open ]; then
        hold "$work/small.img" $((1 << 40)) 1
        args=(--list "$work/open.tsv" "$held")
      else
        hold "$saved" 0
        ln -sfn "$held" "$work/resume-link/${saved##*/}"
        args=(--resume "$work/resume-link/${saved##*/}" --list "$work/open.tsv" "$work/small.img")
      fi
      rm -f "$work/open.tsv"
      ASAN_OPTIONS=detect_leaks=0 "$scan" "${args[@]}" 2>"$work/err.txt" &
      pid=$!
      reached
      kill -"$signal" "$pid"
      until ended "$pid"; do sleep 0.1; done
      release
      wait "$pid"
      status=$?
      unhold
      [ "$status" -eq "$expected" ] && [ ! -s "$work/open.tsv" ] ||
        fail "SIG$signal while the $run waits for its file system: exit $status: $(cat "$work/err.txt")"
    done
  done

  # An export from a source that stops answering after its first file (a FUSE daemon stopped then) waits
  # for it, as every reader of a quiet source does (up to 5 minutes from when it went quiet), and a stop
  # cuts that wait short: the run ends as stopped, with the first file exported and none of the other 999
  # written under its name. The read left waiting cannot be ended: a leak check at exit would wait for it.
  truncate -s 16M "$work/many.img" && mkfs.fat -F 16 -r 1024 -s 4 "$work/many.img" >/dev/null &&
    mkdir "$work/many" && for i in $(seq -w 0 999); do echo "file $i" >"$work/many/F$i.BIN"; done &&
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/many.img" "$work/many"/* ::/ || fail "cannot make the image of 1,000 files"
  # The files lie in the order they were copied, one 2 KiB cluster each, from the start of the data area.
  data=$(python3 -c 'import struct, sys
b = open(sys.argv[1], "rb").read(512)
sector, = struct.unpack_from("<H", b, 11); reserved, = struct.unpack_from("<H", b, 14)
roots, = struct.unpack_from("<H", b, 17); fat, = struct.unpack_from("<H", b, 22)
print((reserved + b[16] * fat) * sector + roots * 32)' "$work/many.img")
  hold "$work/many.img" $((data + 2048))
  ASAN_OPTIONS=detect_leaks=0 "$scan" --volume --export "$work/many-out" "$held" 2>"$work/err.txt" &
  pid=$!
  catching "$pid"
  reached
  kill -TERM "$pid"
  until ended "$pid"; do sleep 0.1; done  # the process itself waits for the read it gave up
  release
  wait "$pid"
  status=$?
  unhold
  [ "$status" -eq 143 ] && grep -q '^exported 1 files' "$work/err.txt" ||
    fail "an export from a source that stopped answering, stopped: exit $status: $(tail -n 5 "$work/err.txt")"
  [ "$(find "$work/many-out" -type f ! -name '*.partial' -printf '%f\n')" = F000.BIN ] ||
    fail "files written from a source that stopped answering: $(find "$work/many-out" -type f | head)"

  # An export whose output is a FUSE mount whose daemon stops during the export (stopped while the export
  # reads its second file): the write or make that waits for it is given up after the time a file system
  # has to answer, every later file fails at once with the reason, nothing is written under its name after
  # the first, and the run ends with 3. SIGTERM while it waits for the daemon ends it with 143. The call
  # left waiting cannot be ended: a leak check at exit would wait for it. The folder bindfs serves lies on
  # a tmpfs of its own: one on the image's file system could reach the image.
  if command -v bindfs >/dev/null; then
    mkdir "$work/bind" && mount_at "$work/bind-under" -t tmpfs tmpfs && bindfs "$work/bind-under" "$work/bind" &&
      mounts=("$work/bind" "${mounts[@]}") || fail "cannot mount a bindfs of $work/bind-under"
    daemon=$(pgrep -xf "bindfs $work/bind-under $work/bind")
    [ -n "$daemon" ] || fail "no bindfs daemon for $work/bind"
    for signal in none TERM; do
      hold "$work/many.img" $((data + 2048))
      ASAN_OPTIONS=detect_leaks=0 "$scan" --volume --export "$work/bind/out-$signal" "$held" 2>"$work/err.txt" &
      pid=$!
      catching "$pid"
      reached
      kill -STOP "$daemon"
      release
      if [ "$signal" != none ]; then
        # It waits for the daemon, or soon will: SIGTERM must end it either way.
        for _ in $(seq 100); do grep -qsE 'fuse|request_wait_answer' "/proc/$pid/task"/*/wchan && break; sleep 0.1; done
        kill -TERM "$pid"
      fi
      reap_within 600 "$pid" "$daemon"
      unhold
      expected=3
      [ "$signal" = none ] || expected=143
      [ "$in_time" -eq 0 ] && [ "$status" -eq "$expected" ] ||
        fail "an export to a FUSE mount whose daemon stopped (signal: $signal): exit $status: $(tail -n 5 "$work/err.txt")"
      if [ "$signal" = none ]; then
        grep -q 'its file system did not answer within 5 s' "$work/err.txt" &&
          grep -Eq '^(998|999) files could not be exported' "$work/err.txt" ||
          fail "an export to a FUSE mount whose daemon stopped: $(tail -n 5 "$work/err.txt")"
        [ "$(find "$work/bind-under/out-$signal" -type f -name '*.BIN' | wc -l)" -le 1 ] ||
          fail "files written under their names after the output stopped answering: $(find "$work/bind-under" -type f | head)"
      fi
    done
    umount "$work/bind" && umount "$work/bind-under" || fail "cannot unmount $work/bind"
  else
    skip "an export to a stopped FUSE mount: needs bindfs"
  fi
  rm -rf "$work"/many* "$work"/bind*

  # A stop while the outputs are checked again after the scan ends the run as stopped (130, 143): the
  # listing lies on a FUSE mount, of a folder on a tmpfs of its own, whose daemon keeps no attributes and
  # is stopped while the scan holds, so that the check after the scan waits for it.
  if [ -n "${PASSTHROUGH_FS:-}" ]; then
    mount_at "$work/pt-under" -t tmpfs tmpfs && mkdir -p "$work/pt" || fail "cannot mount a tmpfs"
    "$PASSTHROUGH_FS" "$work/pt-under" "$work/pt" 2>"$work/pt.err" &
    daemon=$!
    holders+=("$daemon")
    mounts=("$work/pt" "${mounts[@]}")
    until mountpoint -q "$work/pt"; do
      kill -0 "$daemon" 2>/dev/null || fail "passthrough_fs did not mount: $(cat "$work/pt.err")"
      sleep 0.1
    done
    for signal in INT TERM; do
      hold "$work/small.img" $((8 << 20))
      ASAN_OPTIONS=detect_leaks=0 "$scan" --list "$work/pt/l-$signal.tsv" "$held" 2>"$work/err.txt" &
      pid=$!
      catching "$pid"
      reached
      kill -STOP "$daemon"
      release
      # The scan has ended, and the check after it waits for the daemon.
      for _ in $(seq 600); do grep -qx finished "$work/err.txt" && break; sleep 0.1; done
      for _ in $(seq 100); do grep -qsE 'fuse|request_wait_answer' "/proc/$pid/task"/*/wchan && break; sleep 0.1; done
      kill -"$signal" "$pid"
      reap_within 100 "$pid" "$daemon"
      unhold
      expected=143
      [ "$signal" = TERM ] || expected=130
      [ "$in_time" -eq 0 ] && [ "$status" -eq "$expected" ] ||
        fail "SIG$signal while the outputs are checked after the scan: exit $status, not $expected within 10 s: $(tail -n 3 "$work/err.txt")"
    done
  else
    skip "a stop while the outputs are checked after the scan: needs passthrough_fs (libfuse3)"
  fi

  # A Ctrl-C typed at a terminal pauses a scan that is being saved, says how to stop, and a second one stops.
  if ! command -v script >/dev/null; then
    skip "Ctrl-C at a terminal: needs script(1)"
    return
  fi
  mkfifo "$work/keys"
  hold "$work/big.img" $((64 << 20))
  timeout -s KILL 120 script -qfec "'$scan' --save '$work/saves-tty' '$held'" /dev/null \
    <"$work/keys" >"$work/tty.txt" 2>&1 &
  session=$!
  exec 3>"$work/keys"
  for _ in $(seq 600); do
    pid=$(pgrep -f -- "--save $work/saves-tty" | while read -r p; do
      [ "$(cat "/proc/$p/comm" 2>/dev/null)" = belkor-scan ] && echo "$p"; done | head -n 1)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || fail "the scan under script(1) did not start: $(cat -v "$work/tty.txt")"
  reached
  printf '\003' >&3
  release  # the scan reaches its pause, which the save waits for
  for _ in $(seq 600); do grep -q 'paused; press Ctrl-C again to stop' "$work/tty.txt" && break; sleep 0.1; done
  grep -q 'paused; press Ctrl-C again to stop' "$work/tty.txt" || fail "no pause: $(cat -v "$work/tty.txt")"
  printf '\003' >&3
  wait "$session"
  status=$?
  exec 3>&-
  unhold
  [ "$status" -eq 130 ] || fail "Ctrl-C at a terminal: exit $status: $(cat -v "$work/tty.txt")"
  [ "$(ls "$work/saves-tty"/Save_*.dat | wc -l)" -eq 1 ] || fail "the paused scan was not saved exactly once"
}

# An export onto each kind of writable file system this machine has: every file whole under its real name
# with the volume's modification time, none left under its working name, and the summary true; an export
# killed while it reads a file leaves that file under its working name alone, or nothing of it where files
# are made without a name until whole (the kernel's file systems). FUSE file systems served by an older
# library (exFAT's, NTFS's) have no rename that replaces nothing, and exFAT has no links either: there the
# name is claimed by a file made new before the whole file is renamed over it. FUSE daemons that refuse
# both with each error their libraries choose (passthrough_fs --refuse-names) take the files the same way.
targets() {
  [ "$(id -u)" -eq 0 ] || skip_part "exports onto file systems: needs root (loop devices, mounts)"
  # SUB and IN.TXT first, then the files one after another in 2 KiB clusters: F2.BIN from the 28th on.
  # Every one dated years back (in even seconds, as FAT keeps them), the folder too.
  truncate -s 16M "$work/t.img" && mkfs.fat -F 16 -s 4 -r 512 "$work/t.img" >/dev/null && mkdir -p "$work/t/SUB" &&
    for i in 1 2 3; do head -c $((i * 50000)) /dev/urandom >"$work/t/F$i.BIN"; done &&
    echo inner >"$work/t/SUB/IN.TXT" && touch -d "2020-05-06 07:08:10" "$work/t"/F*.BIN "$work/t/SUB"/* "$work/t/SUB" &&
    MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$work/t.img" "$work/t/SUB" ::/ &&
    MTOOLS_SKIP_CHECK=1 mcopy -m -i "$work/t.img" "$work/t"/F*.BIN ::/ || fail "cannot make the image to export"
  local data
  data=$(python3 -c 'import struct, sys
b = open(sys.argv[1], "rb").read(512)
sector, = struct.unpack_from("<H", b, 11); reserved, = struct.unpack_from("<H", b, 14)
roots, = struct.unpack_from("<H", b, 17); fat, = struct.unpack_from("<H", b, 22)
print((reserved + b[16] * fat) * sector + roots * 32)' "$work/t.img")
  local kind place loopdev left daemon
  for kind in tmpfs ext4 xfs btrfs ntfs-3g exfat-fuse refusing-{EROFS,EPERM,ENOSYS,EOPNOTSUPP,EINVAL}; do
    place=$work/on-$kind
    mkdir -p "$place"
    case $kind in
      tmpfs) mount_at "$place" -t tmpfs -o size=16m none ;;
      ext4 | xfs | btrfs)
        command -v "mkfs.$kind" >/dev/null && truncate -s 320M "$work/$kind.img" &&
          "mkfs.$kind" -q "$work/$kind.img" >/dev/null 2>&1 && attach loopdev "$work/$kind.img" &&
          mount_at "$place" "$loopdev" ;;
      ntfs-3g)
        command -v ntfs-3g >/dev/null && [ -e /dev/fuse ] && truncate -s 16M "$work/ntfs.img" &&
          mkntfs -F -Q -q "$work/ntfs.img" >/dev/null 2>&1 && ntfs-3g "$work/ntfs.img" "$place" &&
          mounts=("$place" "${mounts[@]}") ;;
      exfat-fuse)
        command -v mount.exfat-fuse >/dev/null && [ -e /dev/fuse ] && truncate -s 16M "$work/exfat.img" &&
          mkfs.exfat "$work/exfat.img" >/dev/null && attach loopdev "$work/exfat.img" &&
          mount.exfat-fuse "$loopdev" "$place" 2>/dev/null && mounts=("$place" "${mounts[@]}") ;;
      refusing-*)
        [ -n "${PASSTHROUGH_FS:-}" ] && [ -e /dev/fuse ] && mount_at "$work/under-$kind" -t tmpfs -o size=16m,nr_inodes=1024 none &&
          { "$PASSTHROUGH_FS" --refuse-names "${kind#refusing-}" "$work/under-$kind" "$place" 2>"$work/pt.err" & } &&
          daemon=$! && holders+=("$daemon") && mounts=("$place" "${mounts[@]}") &&
          until mountpoint -q "$place"; do
            kill -0 "$daemon" 2>/dev/null || fail "passthrough_fs did not mount: $(cat "$work/pt.err")"
            sleep 0.1
          done ;;
    esac || { skip "an export onto $kind: it cannot be set up here"; continue; }
    expect 0 "^exported 4 files to $place/out\$" --volume --export "$place/out" "$work/t.img"
    ! grep -q 'could not be exported' "$work/err.txt" || fail "an export onto $kind: $(cat "$work/err.txt")"
    for file in F1.BIN F2.BIN F3.BIN SUB/IN.TXT SUB; do
      [ -d "$work/t/$file" ] || cmp -s "$work/t/$file" "$place/out"/0_*/"$file" ||
        fail "an export onto $kind: $file is not whole under its name"
      [ "$(stat -c %Y "$place/out"/0_*/"$file")" = "$(stat -c %Y "$work/t/$file")" ] ||
        fail "an export onto $kind: $file is dated $(stat -c %y "$place/out"/0_*/"$file"), not as on the volume"
    done
    [ -z "$(find "$place/out" -name '*.partial')" ] ||
      fail "an export onto $kind left working names: $(find "$place/out" -name '*.partial')"
    # The way that names files there is learnt from the first: the ways refused are not asked again.
    [[ $kind != refusing-* ]] || [ "$(grep -c '^refused a' "$work/pt.err")" -le 2 ] ||
      fail "an export onto $kind asked for the ways refused again: $(cat "$work/pt.err")"

    # Killed while it reads F2.BIN: F1.BIN whole, F2.BIN under its working name alone or not at all,
    # nothing else.
    [ -e /dev/fuse ] || continue
    hold "$work/t.img" $((data + 28 * 2048))
    ASAN_OPTIONS=detect_leaks=0 "$scan" --volume --export "$place/killed" "$held" 2>"$work/err.txt" &
    pid=$!
    reached
    kill -KILL "$pid"
    release  # the read the daemon was asked for is answered: the process then ends
    wait "$pid" 2>/dev/null
    unhold
    left="F1.BIN F2.BIN.partial "
    case $kind in tmpfs | ext4 | xfs | btrfs) left="F1.BIN " ;; esac
    cmp -s "$work/t/F1.BIN" "$place/killed"/0_*/F1.BIN &&
      [ "$(find "$place/killed" -type f -printf '%P\n' | sed 's|^0_[^/]*/||' | sort | tr '\n' ' ')" = "$left" ] ||
      fail "an export onto $kind killed inside F2.BIN left: $(find "$place/killed" -type f -printf '%P ')"

    # Where the daemon refuses the other ways and its file system has no inode left for the claim by the
    # time F2.BIN is whole, F2.BIN fails with what the claim answered.
    [[ $kind == refusing-* ]] || continue
    hold "$work/t.img" $((data + 28 * 2048))
    ASAN_OPTIONS=detect_leaks=0 "$scan" --volume --export "$place/full" "$held" 2>"$work/err.txt" &
    pid=$!
    reached
    python3 -c 'import os, sys
try:
    for n in range(100000): os.close(os.open(f"{sys.argv[1]}/fill-{n}", os.O_CREAT | os.O_WRONLY))
except OSError: pass' "$work/under-$kind"
    release
    wait "$pid"
    unhold
    grep -q "cannot create $place/full/0_[^/]*/F2.BIN: No space left on device; kept as " "$work/err.txt" &&
      ! grep -q 'Read-only' "$work/err.txt" || fail "an export onto a full $kind told of F2.BIN: $(cat "$work/err.txt")"
  done
}

case ${2:-all} in
  all) scans && usage && source && mounts && overlays && stacks && places && signals && targets ;;
  scans | usage | source | mounts | overlays | stacks | places | signals | targets | sshfs_here) "$2" ;;
  *) fail "no part $2" ;;
esac
echo "belkor-scan: all checks passed${2:+ ($2)}"
