#!/usr/bin/env bash
# Builds the libFuzzer targets (build/fuzz, clang, CORVANE_FUZZ=ON), seeds each from the test fixtures
# and runs each for SECONDS (default 5), as many at a time as there are cores; a finding ends the run with
# the target's report and exit code 1.
# ./test.sh runs it briefly; for a longer run:   fuzz/run.sh 600 [TARGET...]
# Crashing inputs are kept in build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fat_fuzz exfat_fuzz ntfs_fuzz ntfs_log_fuzz partition_table_fuzz volume_structures_fuzz
  carving_fuzz ole_fuzz zip_fuzz
  lznt1_fuzz dir_sector_fuzz recycle_bin_fuzz raw_structure_fuzz
  progress_file_fuzz tiff_fuzz rar_fuzz mp3_fuzz dwg_fuzz eps_fuzz bmp_fuzz video_fragment_fuzz
  mts_fragment_fuzz flv_parser_fuzz mkv_parser_fuzz mpg_parser_fuzz mts_parser_fuzz riff_parser_fuzz rmvb_parser_fuzz
  wmv_parser_fuzz result_model_fuzz)

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
  -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}" >/dev/null

seeds=build/fuzz/seeds
if [ ! -f "$seeds/.made" ] || [ ! -d "$seeds/zip" ] || [ ! -d "$seeds/tiff" ]; then
  rm -rf "$seeds"
  mkdir -p "$seeds"/{fat,exfat,ntfs,ntfs_log,partition_table,carving,ole,zip,progress_file,tiff,rar,mp3,dwg,eps,bmp}
  cp tests/fixtures/sectors/fat*.bin "$seeds/fat/"
  cp tests/fixtures/sectors/exfat*.bin "$seeds/exfat/"
  cp tests/fixtures/jpeg/*.jpg tests/fixtures/docs/* "$seeds/carving/" 2>/dev/null || true
  cp tests/fixtures/office/*.doc tests/fixtures/office/*.xls "$seeds/ole/"
  cp tests/fixtures/office/*.zip tests/fixtures/office/*.jar tests/fixtures/office/*.docx \
    tests/fixtures/office/*.xlsx tests/fixtures/office/*.pptx "$seeds/zip/"
  cp tests/fixtures/progress/* "$seeds/progress_file/"
  # The directories of the TIFF fixtures lie in their first and last bytes.
  for tiff in tests/fixtures/tiff/*.tif.xz; do
    name=$(basename "$tiff" .tif.xz)
    xz -dc "$tiff" > "$seeds/image.tmp"
    head -c 65536 "$seeds/image.tmp" > "$seeds/tiff/$name"
    rm -f "$seeds/image.tmp"
  done
  for type in rar mp3 dwg eps bmp; do cp tests/fixtures/media/*."$type" "$seeds/$type/"; done
  # Pieces of the fixture images: the first sectors of each disk (partition tables), and every
  # NTFS record and journal page of the NTFS images.
  for image in tests/fixtures/disks/*.img.xz tests/fixtures/disks4k/*.img.xz; do
    (xz -dc "$image" 2>/dev/null || true) | head -c 65536 > "$seeds/partition_table/$(basename "$image" .img.xz)"
  done
  for image in tests/fixtures/ntfs/*.img.xz; do
    name=$(basename "$image" .img.xz)
    xz -dc "$image" > "$seeds/image.tmp"
    head -c 512 "$seeds/image.tmp" > "$seeds/ntfs/$name-boot"
    python3 - "$seeds/image.tmp" "$seeds/ntfs/$name" "$seeds/ntfs_log/$name" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
records = [i for i in range(0, len(data) - 1024, 512) if data[i:i + 4] == b'FILE'][:64]
for n, at in enumerate(records):
    open(f'{sys.argv[2]}-{n}', 'wb').write(data[at:at + 1024])
pages = [i for i in range(0, len(data) - 4096, 4096) if data[i:i + 4] == b'RCRD'][:16]
for n, at in enumerate(pages):
    open(f'{sys.argv[3]}-{n}', 'wb').write(data[at:at + 4096 * 2])
PY
    rm -f "$seeds/image.tmp"
  done
  touch "$seeds/.made"
fi
if [ ! -d "$seeds/raw_structure" ]; then
  # The directory and table sectors; the information files and compression units in the fixture images;
  # 64 KiB of each disk image from its start and from its first boot sectors, MFT records and INDX records.
  mkdir -p "$seeds"/{dir_sector,recycle_bin,lznt1,raw_structure}
  cp tests/fixtures/sectors/*.bin "$seeds/dir_sector/"
  python3 - "$seeds" tests/fixtures/recycle/*.img.xz tests/fixtures/ntfs/compressed-*.img.xz \
    tests/fixtures/disks/*.img.xz tests/fixtures/ntfs/tree-512.img.xz <<'PY'
import lzma, os, struct, sys
seeds = sys.argv[1]
def save(kind, name, data):
    open(os.path.join(seeds, kind, name), 'wb').write(data)
for path in sys.argv[2:]:
    name = os.path.basename(path)[:-len('.img.xz')]
    data = lzma.open(path).read()
    if 'recycle' in name:
        # Information files: version 1 holds the path at 24 in a field of 260 characters, version 2
        # its length in characters at 24 and the path from 28.
        at = data.find(b'C\0:\0\\\0')
        while at >= 0:
            if at >= 28 and data[at - 28:at - 20] == struct.pack('<Q', 2):
                length = struct.unpack_from('<I', data, at - 4)[0]
                save('recycle_bin', f'{name}-{at}', data[at - 28:at + 2 * length])
            elif at >= 24 and data[at - 24:at - 16] == struct.pack('<Q', 1):
                save('recycle_bin', f'{name}-{at}', data[at - 24:at + 520])
            at = data.find(b'C\0:\0\\\0', at + 2)
    elif 'compressed' in name:
        # Compression units: sector-aligned runs of at least two well-formed chunk headers.
        kept = 0
        for at in range(0, len(data) - 4096, 512):
            end, chunks = at, 0
            while end + 2 <= len(data) and end - at < 65536:
                header = struct.unpack_from('<H', data, end)[0]
                if header == 0 or header & 0x7000 != 0x3000:
                    break
                end += 3 + (header & 0xFFF)
                chunks += 1
            if chunks >= 2 and data[at + 1] & 0x80:
                save('lznt1', f'{name}-{at}', data[at:end])
                kept += 1
                if kept == 12:
                    break
    else:
        starts = {0}
        for magic, offset in ((b'NTFS    ', 3), (b'EXFAT   ', 3), (b'FAT32   ', 82), (b'FAT16   ', 54),
                              (b'FILE', 0), (b'INDX', 0)):
            found, at = 0, data.find(magic, 512)
            while at >= 0 and found < 4:
                if (at - offset) % 512 == 0:
                    starts.add(at - offset)
                    found += 1
                at = data.find(magic, at + 1)
        for at in starts:
            save('raw_structure', f'{name}-{at}', data[at:at + 65536])
PY
fi
if [ ! -d "$seeds/volume_structures" ]; then
  # The first 256 KiB of each file system image: boot sector, FAT or $MFT's first records, root folder.
  mkdir -p "$seeds/volume_structures"
  for image in tests/fixtures/fat/*.img.xz tests/fixtures/exfat/*.img.xz tests/fixtures/ntfs/tree-512.img.xz; do
    (xz -dc "$image" 2>/dev/null || true) | head -c 262144 > "$seeds/volume_structures/$(basename "$image" .img.xz)"
  done
fi
if [ ! -d "$seeds/video_fragment" ]; then
  mkdir -p "$seeds/video_fragment"
  cp tests/fixtures/video/*.{mp4,mov,3gp,m4a,m4v} "$seeds/video_fragment/"
  cp tests/fixtures/video/*.{mp4,mov,3gp,m4a,m4v} "$seeds/carving/"
fi

if [ ! -f "$seeds/mts_fragment/stream188" ]; then
  for pair in flv:clip.flv mkv:clip.mkv mkv:clip.webm mpg:mpeg1.mpg mpg:mpeg2.vob riff:clip.avi riff:tone.wav \
              rmvb:clip.rm wmv:clip.asf; do
    mkdir -p "$seeds/${pair%%:*}_parser"
    (xz -dc "tests/fixtures/containers/${pair##*:}.xz" || true) | head -c 65536 > "$seeds/${pair%%:*}_parser/${pair##*:}"
  done
  mkdir -p "$seeds/mts_fragment" "$seeds/mts_parser"
  python3 - "$seeds/mts_fragment/stream" "$seeds/mts_parser/stream" <<'PY'
import lzma, sys
data = lzma.open("tests/fixtures/containers/stream.m2ts.xz").read()
headers = b"".join(data[i:i + 8] for i in range(0, 192 * 4096, 192))
# The fragment target's first bytes: packet size and phase, then the cut (64 clusters in).
open(sys.argv[1], "wb").write(b"\0\x40" + headers)
open(sys.argv[1] + "188", "wb").write(b"\x01\x40" + headers)
open(sys.argv[2], "wb").write(headers)
PY
fi

# Whole small volumes for the volume half of fat_fuzz and exfat_fuzz (their layout is in those targets):
# a tree 30 folders deep with a file in each, from the FAT on; and a start for the result model.
if [ ! -f "$seeds/exfat/volume" ]; then
  mkdir -p "$seeds/result_model"
  head -c 440 /dev/urandom >"$seeds/result_model/random"
  image=$seeds/image.tmp
  rm -f "$image"
  mkfs.fat -C -F 12 -S 512 -s 1 -f 1 -r 16 -R 1 "$image" 34 >/dev/null
  path=
  for n in $(seq 1 30); do
    path=$path/d$n
    MTOOLS_SKIP_CHECK=1 mmd -i "$image" "::$path"
    echo "file $n" | MTOOLS_SKIP_CHECK=1 mcopy -i "$image" - "::$path/f$n.txt"
  done
  tail -c +513 "$image" >"$seeds/fat/volume"
  rm -f "$image"
  python3 - "$seeds/exfat/volume" <<'PY'
import struct, sys
fat = bytearray(512)
struct.pack_into('<II', fat, 0, 0xFFFFFFF8, 0xFFFFFFFF)
heap = bytearray(64 * 512)
def entry_set(name, folder, cluster, length):
    units = name.encode('utf-16-le')
    file = bytearray(32); file[0] = 0x85; file[1] = 2; file[4] = 0x10 if folder else 0x20
    stream = bytearray(32); stream[0] = 0xC0; stream[1] = 0x03; stream[3] = len(name)
    struct.pack_into('<QIIQ', stream, 8, length, 0, cluster, length)
    label = bytearray(32); label[0] = 0xC1; label[2:2 + len(units)] = units
    return file + stream + label
for depth in range(30):
    folder, inner, data = 2 + depth, 3 + depth, 33 + depth
    for c in (folder, data):
        struct.pack_into('<I', fat, 4 * c, 0xFFFFFFFF)
    at, text = (folder - 2) * 512, b'file %d\n' % (depth + 1)
    sets = entry_set('f%d.txt' % (depth + 1), False, data, len(text))
    if depth < 29:
        sets += entry_set('d%d' % (depth + 2), True, inner, 512)
    heap[at:at + len(sets)] = sets
    heap[(data - 2) * 512:(data - 2) * 512 + len(text)] = text
open(sys.argv[1], 'wb').write(fat + heap)
PY
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The targets run side by side, as many at a time as there are cores: each runs for a fixed time on one.
run_target() {
  local target=$1 seconds=$2 seeds=$3
  local corpus=build/fuzz/corpus/$target findings=build/fuzz/findings/$target log=build/fuzz/$target.log
  mkdir -p "$corpus" "$findings"
  if ! build/fuzz/fuzz/$target -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$findings/" "$corpus" "$seeds/${target%_fuzz}" >"$log" 2>&1; then
    echo "$(tail -n 60 "$log")
fuzz: $target found a fault (input in $findings/)"
    return 1
  fi
  local runs
  runs=$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' || echo "?")
  echo "fuzz: $target $runs runs in ${seconds}s, nothing found"
}
export -f run_target
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I '{}' bash -c 'run_target "$@"' _ '{}' "$seconds" "$seeds" ||
  exit 1
