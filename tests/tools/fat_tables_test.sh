#!/usr/bin/env bash
# belkor-scan on FAT and exFAT volumes whose allocation tables or folders lie partly on sectors that cannot
# be read (a loop device over a FUSE file whose reads answer EIO there, faulty_image), in the program's scan
# (mode 0) and on the volume alone (--volume):
#  - FAT16 and FAT32, formatted whole and partitioned, each of the first 8 sectors of the first FAT
#    unreadable in turn, the second copy whole: every live file is listed live and exported identical,
#    under the volume's label;
#  - both copies unreadable over a stretch that holds fragmented files' chains: no file is exported under
#    its name with data that is not its own, every file cut short is named with the bytes it keeps, and
#    together they keep at least as many of their own leading bytes as tsk_recover on the image with those
#    sectors zeroed;
#  - both copies unreadable where two folders' chains run: the entries the folders lost are told with the
#    folders, as many as are missing from them, the rest of their entries found, and at least as many files
#    come back identical as tsk_recover brings back;
#  - exFAT, undamaged, 80 deleted files whose clusters three videos took: none is exported with another
#    file's data, each is told;
#  - exFAT, the root folder unreadable, a folder below it whose first entry is a deleted file's: its live
#    files come back; and a folder whose chain runs through a table sector that cannot be read: the entries
#    it lost are told with it, and its files come back.
#   fat_tables_test.sh PATH-TO-BELKOR-SCAN PATH-TO-FAULTY-IMAGE
# Skipped (exit 77) without root, /dev/fuse, a loop device or the tools that make the images.
set -uo pipefail
scan=$1
faulty=$2
fixtures=$(cd "$(dirname "$0")/../fixtures" && pwd)
source "$(dirname "$0")/faulty-serve.sh"
needs mkfs.fat mcopy mdel sfdisk python3
# scan_to STATUS ARGS...: belkor-scan ARGS --list $work/list.tsv --export $work/ex ends with STATUS; its
# standard error is in $work/err.txt.
scan_to() {
  local status=$1
  shift
  rm -rf "$work/ex" "$work/list.tsv"
  timeout -s KILL 300 "$scan" "$@" --list "$work/list.tsv" --export "$work/ex" >/dev/null 2>"$work/err.txt"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$case_name: belkor-scan $*: exit $got, not $status: $(cat "$work/err.txt")"
}

# check.py live SOURCE LISTING EXPORT: every file of SOURCE is listed live under its path and exported
# identical, in one partition.
# check.py leading SOURCE FOLDER: the leading bytes of the files of SOURCE that FOLDER holds right.
# check.py named SOURCE FOLDER ERRORS: no file of FOLDER named as a file of SOURCE holds data that is not
# its own (a NAME.partial is named in ERRORS; ERRORS "-": nothing checked); prints how many are identical.
# check.py deleted SOURCE LISTING EXPORT ERRORS: every file of SOURCE (each deleted on the volume) that the
# listing names is exported identical, or told as one whose clusters other files use (at least one is), with
# what is kept of it its own.
# check.py own SOURCE EXPORT ERRORS: no file of the export holds data that is not its own; every file kept
# as NAME.partial is named in ERRORS with how many bytes were followed; prints the leading bytes of the
# files of SOURCE that the export holds right.
cat >"$work/check.py" <<'PY'
import glob, os, re, sys

def sources(top):
    out = {}
    for p in glob.glob(top + "/**", recursive=True):
        if os.path.isfile(p):
            out[os.path.relpath(p, top)] = open(p, "rb").read()
    return out

def leading(a, b):
    n = min(len(a), len(b))
    i = 0
    while i < n and a[i] == b[i]:
        i += 1
    return i

mode = sys.argv[1]
src = sources(sys.argv[2])
if mode == "live":
    listing, export = sys.argv[3], sys.argv[4]
    live = set()
    for line in open(listing, encoding="utf-8"):
        f = line.rstrip("\n").split("\t")
        if f[3] == "file":
            live.add(f[2].lstrip("\\").replace("\\", "/"))
    missing = sorted(set(src) - live)
    if missing:
        sys.exit(f"not listed live: {missing[:5]} ({len(missing)})")
    for rel, data in src.items():
        found = glob.glob(f"{glob.escape(export)}/*/{glob.escape(rel)}")
        if len(found) != 1 or open(found[0], "rb").read() != data:
            sys.exit(f"{rel}: exported {len(found)} times, or not identical")
elif mode == "leading":
    print(sum(leading(data, open(os.path.join(sys.argv[3], rel), "rb").read())
              for rel, data in src.items() if os.path.isfile(os.path.join(sys.argv[3], rel))))
elif mode == "named":
    # Files are matched by their names alone, wherever they were found.
    folder, strict = sys.argv[3], sys.argv[4] != "-"
    errors = open(sys.argv[4], encoding="utf-8").read() if strict else ""
    own = {os.path.basename(rel): data for rel, data in src.items()}
    same = 0
    for p in glob.glob(folder + "/**", recursive=True):
        base = os.path.basename(p)
        partial = base.endswith(".partial")
        name = base[: -len(".partial")] if partial else base
        if not os.path.isfile(p) or name not in own:
            continue
        data = open(p, "rb").read()
        if not strict:
            same += not partial and data == own[name]
        elif partial:
            if not own[name].startswith(data[:1]) or name not in errors:
                sys.exit(f"{p}: kept as .partial, not told, or not its own")
        elif data != own[name]:
            sys.exit(f"{p}: written under its name, wrong from byte {leading(data, own[name])}")
        else:
            same += 1
    print(same)
elif mode == "deleted":
    listing, export, errors = sys.argv[3], sys.argv[4], open(sys.argv[5], encoding="utf-8").read()
    listed = {line.split("\t")[2].lstrip("\\").replace("\\", "/") for line in open(listing, encoding="utf-8")}
    told = 0
    for rel, own in src.items():
        if rel not in listed:
            continue  # its entries were written over
        found = glob.glob(f"{glob.escape(export)}/*/{glob.escape(rel)}") + \
            glob.glob(f"{glob.escape(export)}/*/{glob.escape(rel)}.partial")
        data = open(found[0], "rb").read() if found else b""
        if found and not found[0].endswith(".partial"):
            if data != own:
                sys.exit(f"{rel}: written whole with data that is not its own, from byte {leading(data, own)}")
            continue
        if not re.search(re.escape(rel) + r": its clusters are now used by other files \(\d+ of", errors):
            sys.exit(f"{rel}: not exported whole, and not told why")
        told += 1
        if not own.startswith(data):
            sys.exit(f"{rel}.partial: holds data that is not its own from byte {leading(data, own)}")
    if told == 0:
        sys.exit("no deleted file told as one whose clusters other files use")
else:
    export, errors = sys.argv[3], open(sys.argv[4], encoding="utf-8").read()
    kept = 0
    for p in glob.glob(export + "/**", recursive=True):
        if not os.path.isfile(p):
            continue
        rel = os.path.relpath(p, export).split("/", 1)[1]
        partial = rel.endswith(".partial")
        name = rel[: -len(".partial")] if partial else rel
        data = open(p, "rb").read()
        if name not in src:
            continue  # a deleted pad, or a file found without its name
        own = src[name]
        if partial:
            m = re.search(re.escape(p[: -len(".partial")]) + r": [^\n]* (\d+) of (\d+) bytes[^\n]*; kept as", errors)
            if not m:
                sys.exit(f"{rel}: kept as .partial, not told: {errors}")
            proven = int(m.group(1))
            if data[:proven] != own[:proven]:
                sys.exit(f"{rel}: its first {proven} bytes, told as its own, are not")
        elif data != own:
            sys.exit(f"{rel}: written under its name, wrong from byte {leading(data, own)}")
        kept += leading(data, own)
    print(kept)
PY
check() { python3 "$work/check.py" "$@" || fail "$case_name: $(cat "$work/err.txt")"; }

# The files: 50 in the root, 10 in a folder, of 500 bytes to 20 KB, and three of 30 to 120 KB that the
# volume's holes fragment (make-fat-volume.sh).
mkdir -p "$work/src/a folder"
python3 - "$work/src" <<'PY'
import random, sys
random.seed(11)
top = sys.argv[1]
for i in range(50):
    open(f"{top}/file{i:02d}.bin", "wb").write(random.randbytes(random.randint(500, 20000)))
for i in range(10):
    open(f"{top}/a folder/in{i:02d}.bin", "wb").write(random.randbytes(random.randint(500, 20000)))
for i, size in enumerate((30000, 80000, 120000)):
    open(f"{top}/frag{i}.mov", "wb").write(random.randbytes(size))
PY

# --- one copy's sector unreadable, the other copy whole ----------------------------------------------------
for fat in 16 32; do
  for layout in whole mbr; do
    img="$work/fat$fat-$layout.img"
    read -r first second size < <("$fixtures/fat/make-fat-volume.sh" "$fat" "$layout" "$img" "$work/src") ||
      fail "make-fat-volume.sh $fat $layout"
    at=""
    [ "$layout" = mbr ] && at="--at 2048"
    for ((k = 0; k < 8; k++)); do
      serve_with "$img" --fail "$(((first + k) * 512)):512"
      for how in "" "--volume $at"; do
        case_name="FAT$fat $layout, first FAT's sector $k unreadable, '$how'"
        scan_to 4 $how "$device"
        check live "$work/src" "$work/list.tsv" "$work/ex"
        # The volume keeps its name: its label is read past the failing sector beside it.
        grep -qP '^\d+\tCORVFAT\t' "$work/list.tsv" || fail "$case_name: not listed as CORVFAT: $(head -n 3 "$work/list.tsv")"
      done
      unserve
    done
  done
done
# --- both copies unreadable over a stretch of fragmented files' chains --------------------------------------
# FAT SECTORS: the sectors of both copies that fail, counted from each copy's first (on FAT32 they hold the
# chains of the fragmented files' middles, on FAT16 every chain of the volume).
cases=(
  "32 whole 2 2"
  "32 mbr 2 2"
  "16 whole 0 1"
)
for c in "${cases[@]}"; do
  read -r fat layout from count <<<"$c"
  img="$work/fat$fat-$layout.img"
  read -r first second size < <("$fixtures/fat/make-fat-volume.sh" "$fat" "$layout" "$img" "$work/src") ||
    fail "make-fat-volume.sh $fat $layout"
  at=""
  [ "$layout" = mbr ] && at="--at 2048"
  serve_with "$img" --fail "$(((first + from) * 512)):$((count * 512))" --fail "$(((second + from) * 512)):$((count * 512))"
  for how in "" "--volume $at"; do
    case_name="FAT$fat $layout, sectors $from to $((from + count - 1)) of both FATs unreadable, '$how'"
    scan_to 4 $how "$device"
    kept=$(python3 "$work/check.py" own "$work/src" "$work/ex" "$work/err.txt") || fail "$case_name: $(cat "$work/err.txt")"
    grep -q "could not be followed past" "$work/err.txt" || fail "$case_name: no file told as cut: $(cat "$work/err.txt")"
    # tsk_recover on the image with those sectors zeroed, its files' own leading bytes counted alike.
    if command -v tsk_recover >/dev/null; then
      cp --sparse=always "$img" "$work/zeroed.img"
      for lba in $((first + from)) $((second + from)); do
        dd if=/dev/zero of="$work/zeroed.img" bs=512 seek="$lba" count="$count" conv=notrunc status=none
      done
      rm -rf "$work/tsk"
      tsk_recover -e $([ "$layout" = mbr ] && echo "-o 2048") "$work/zeroed.img" "$work/tsk" >/dev/null 2>&1
      tsk=$(python3 "$work/check.py" leading "$work/src" "$work/tsk") || fail "$case_name: tsk_recover's files"
      [ "$kept" -ge "$tsk" ] || fail "$case_name: $kept bytes of the files kept, tsk_recover $tsk"
      echo "$case_name: $kept of the files' own bytes kept, tsk_recover $tsk"
    fi
  done
  unserve
done
# --- a folder's chain cut where both copies are unreadable ---------------------------------------------------
# Two folders of 150 files each, their chains running through one FAT sector that neither copy gives: what
# the chains give is read, the rest of each folder is found by its entries, no file comes back with data
# not its own, at least as many come back identical as tsk_recover brings back, and the cut folders are told.
mkdir -p "$work/folders/docs" "$work/folders/pics"
python3 - "$work/folders" <<'PY'
import random, sys
random.seed(21)
for d in ("docs", "pics"):
    for i in range(150):
        open(f"{sys.argv[1]}/{d}/{d} with a long name {i:03d}.dat", "wb").write(random.randbytes(random.randint(300, 3000)))
PY
img="$work/folders.img"
read -r first second size < <("$fixtures/fat/make-fat-volume.sh" 32 whole "$img" "$work/folders") || fail "make-fat-volume.sh"
# The FAT sector of the second cluster of "docs", found by its "." entry.
sector=$(python3 - "$img" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
res, size = struct.unpack_from("<H", d, 14)[0], struct.unpack_from("<I", d, 36)[0]
data = res + 2 * size
at = 0
while True:
    at = d.find(b".          \x10", at + 1)
    c = struct.unpack_from("<H", d, at + 26)[0] | struct.unpack_from("<H", d, at + 20)[0] << 16
    if at % 32 == 0 and (at // 512 - data) + 2 == c:
        break
print(struct.unpack_from("<I", d, res * 512 + c * 4)[0] * 4 // 512)
PY
)
serve_with "$img" --fail "$(((first + sector) * 512)):512" --fail "$(((second + sector) * 512)):512"
if command -v tsk_recover >/dev/null; then
  cp --sparse=always "$img" "$work/zeroed.img"
  for lba in $((first + sector)) $((second + sector)); do
    dd if=/dev/zero of="$work/zeroed.img" bs=512 seek="$lba" count=1 conv=notrunc status=none
  done
  rm -rf "$work/tsk"
  tsk_recover -e "$work/zeroed.img" "$work/tsk" >/dev/null 2>&1
  tsk=$(python3 "$work/check.py" named "$work/folders" "$work/tsk" -) || fail "tsk_recover's files"
fi
for how in "" --volume; do
  case_name="FAT32, FAT sector $sector of both copies unreadable, two folders cut, '$how'"
  scan_to 4 $how "$device"
  # The entries the folders lost are told with both folders (which of them each was of is not known), as
  # many as are missing from them (a cluster of a file's data that the table no longer places, read as a
  # folder's rest, may add one or two).
  told=$(grep -oP '^partition [^:]*: \K\d+(?= entries of \\docs or \\pics could not be read)' "$work/err.txt") ||
    fail "$case_name: the cut folders' entries not told: $(cat "$work/err.txt")"
  listed=$(grep -cP '^\d+\t[^\t]*\t\\(docs|pics)\\[^\\\t]+\t' "$work/list.tsv")
  [ "$((told + listed))" -ge 300 ] && [ "$((told + listed))" -le 302 ] || fail "$case_name: $told entries told lost, $listed listed in the folders, of 300"
  same=$(python3 "$work/check.py" named "$work/folders" "$work/ex" "$work/err.txt") || fail "$case_name: $(cat "$work/err.txt")"
  echo "$case_name: $same files identical${tsk:+, tsk_recover $tsk}"
  [ -z "${tsk:-}" ] || [ "$same" -ge "$tsk" ] || fail "$case_name: $same files identical, tsk_recover $tsk"
done
unserve
# --- exFAT ---------------------------------------------------------------------------------------------------
if ! command -v mkfs.exfat >/dev/null || ! command -v mount.exfat-fuse >/dev/null; then
  echo "PASS (exFAT skipped: mkfs.exfat or mount.exfat-fuse is missing)"
  exit 0
fi
# 80 files written and deleted, then three videos written over the clusters they held: undamaged, every
# deleted file is exported identical or told as one whose clusters other files use, never with theirs.
truncate -s 16M "$work/reused.img"
mkfs.exfat -c 4K "$work/reused.img" >/dev/null || fail "mkfs.exfat"
mkdir "$work/pool"
mount_exfat "$work/reused.img"
python3 - "$work/mnt" "$work/pool" <<'PY'
import os, random, sys
random.seed(5)
mnt, keep = sys.argv[1:3]
for i in range(80):
    data = random.randbytes(random.randint(3000, 40000))
    open(f"{keep}/pool_{i:03d}.bin", "wb").write(data)
    open(f"{mnt}/pool_{i:03d}.bin", "wb").write(data)
os.sync()
for i in range(80):
    os.remove(f"{mnt}/pool_{i:03d}.bin")
os.sync()
for i in range(3):
    open(f"{mnt}/video_{i}.mp4", "wb").write(random.randbytes(400000))
PY
umount_exfat
for how in "" --volume; do
  case_name="exFAT, deleted files whose clusters videos took, '$how'"
  scan_to 0 $how "$work/reused.img"
  check deleted "$work/pool" "$work/list.tsv" "$work/ex" "$work/err.txt"
done
# The root folder unreadable, and a folder below it whose first entry is a deleted file's: the folder is
# found by its entries all the same, its 80 live files back.
truncate -s 16M "$work/lostroot.img"
mkfs.exfat -c 4K "$work/lostroot.img" >/dev/null || fail "mkfs.exfat"
mkdir -p "$work/kept/photos"
mount_exfat "$work/lostroot.img"
python3 - "$work/mnt" "$work/kept" <<'PY'
import os, random, sys
random.seed(9)
mnt, keep = sys.argv[1:3]
os.mkdir(f"{mnt}/photos")
open(f"{mnt}/photos/first.bin", "wb").write(random.randbytes(5000))
for i in range(80):
    data = random.randbytes(random.randint(1000, 20000))
    open(f"{keep}/photos/photo {i:02d}.jpg", "wb").write(data)
    open(f"{mnt}/photos/photo {i:02d}.jpg", "wb").write(data)
os.remove(f"{mnt}/photos/first.bin")
PY
umount_exfat
root=$(python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read(512)
print(struct.unpack_from("<I", b, 88)[0] + (struct.unpack_from("<I", b, 96)[0] - 2) * (1 << b[109]))' "$work/lostroot.img")
serve_with "$work/lostroot.img" --fail "$((root * 512)):4096"
for how in "" --volume; do
  case_name="exFAT, root folder unreadable, a folder whose first entry is deleted, '$how'"
  scan_to 4 $how "$device"
  python3 - "$work/kept/photos" "$work/list.tsv" "$work/ex" <<'PY' || fail "$case_name: $(cat "$work/err.txt")"
import glob, os, sys
keep, listing, export = sys.argv[1:4]
live = {line.split("\t")[2].rsplit("\\", 1)[1] for line in open(listing, encoding="utf-8") if line.split("\t")[3] == "file"}
for name in os.listdir(keep):
    found = glob.glob(f"{glob.escape(export)}/**/{glob.escape(name)}", recursive=True)
    if name not in live or len(found) != 1 or open(found[0], "rb").read() != open(f"{keep}/{name}", "rb").read():
        sys.exit(f"{name}: not listed live and exported identical")
PY
done
unserve
# A folder of 300 files whose chain runs through a FAT sector that cannot be read (exFAT keeps one table):
# what its chain gives is read, the rest of it is found by its entries, each file identical, and the cut
# folder is told.
mkdir -p "$work/album/album"
python3 - "$work/album/album" <<'PY'
import random, sys
random.seed(4)
for i in range(300):
    open(f"{sys.argv[1]}/holiday picture with a long name {i:03d}.jpg", "wb").write(random.randbytes(random.randint(300, 6000)))
PY
truncate -s 16M "$work/album.img"
mkfs.exfat -c 4K "$work/album.img" >/dev/null || fail "mkfs.exfat"
mount_exfat "$work/album.img"
cp -r "$work/album/album" "$work/mnt/" || fail "copying to the exFAT volume"
umount_exfat
# The FAT sector of the folder's second cluster.
sector=$(python3 - "$work/album.img" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
fat, heap, root = (struct.unpack_from("<I", d, o)[0] for o in (80, 88, 96))
spc = 1 << d[109]
at = (heap + (root - 2) * spc) * 512
for i in range(spc * 16):
    e = d[at + i * 32 : at + i * 32 + 64]
    if e[0] == 0x85 and struct.unpack_from("<H", e, 4)[0] & 0x10:
        first = struct.unpack_from("<I", e, 52)[0]
        print(fat + struct.unpack_from("<I", d, fat * 512 + first * 4)[0] * 4 // 512)
        break
PY
)
serve_with "$work/album.img" --fail "$((sector * 512)):512"
for how in "" --volume; do
  case_name="exFAT, the FAT sector of a folder's chain unreadable, '$how'"
  scan_to 4 $how "$device"
  told=$(grep -oP '^partition [^:]*: \K\d+(?= entries of \\album could not be read)' "$work/err.txt") ||
    fail "$case_name: the cut folder's entries not told: $(cat "$work/err.txt")"
  listed=$(grep -cP '^\d+\t[^\t]*\t\\album\\[^\\\t]+\t' "$work/list.tsv")
  echo "$case_name: $told entries told lost, $listed listed in the folder"
  # Entry sets that a break in the chain splits are lost to both counts.
  [ "$((told + listed))" -ge 290 ] && [ "$((told + listed))" -le 300 ] ||
    fail "$case_name: $told entries told lost, $listed listed in the folder, of 300"
  same=$(python3 "$work/check.py" named "$work/album" "$work/ex" "$work/err.txt") || fail "$case_name: $(cat "$work/err.txt")"
  echo "$case_name: $same files identical"
  # All but the few whose entry sets a break in the chain splits.
  [ "$same" -ge 290 ] || fail "$case_name: $same of 300 files identical: $(cat "$work/err.txt")"
done
unserve
echo "PASS"
