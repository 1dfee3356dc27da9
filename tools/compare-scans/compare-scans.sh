#!/usr/bin/env bash
# Scans the same images with two builds of belkor-scan and compares what they give: the listing and the
# exported bytes of every image. For checking that a change of the engine's structure left its results
# as they were.
#
#   tools/compare-scans/compare-scans.sh OLD-BELKOR-SCAN NEW-BELKOR-SCAN [IMAGE...]
#
# Without IMAGEs: every fixture image under tests/fixtures (unpacked from .img.xz) and the sample disk
# (build/sample/sample-disk.img, made when missing). Each image is scanned whole in scan modes 0, 1 (with
# the MOV/MP4 fragment scan) and 3 (the MPEG-TS fragment scan) and, for the images that hold one volume at
# sector 0, also opened with --volume. Prints one line per scan and exits 1 when any differ.
set -euo pipefail
cd "$(dirname "$0")/../.."
old=$(realpath "$1")
new=$(realpath "$2")
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

images=("$@")
if ((${#images[@]} == 0)); then
  mkdir -p "$work/images"
  for packed in tests/fixtures/*/*.img.xz; do
    name=$(echo "${packed#tests/fixtures/}" | tr / _)
    xz -dc "$packed" > "$work/images/${name%.xz}"
    images+=("$work/images/${name%.xz}")
  done
  sample=build/sample/sample-disk.img
  [ -f "$sample" ] || { mkdir -p build/sample && scripts/make-sample-disk.sh "$sample" >/dev/null; }
  images+=("$sample")
fi

# One run of a build: its listing, its export, and its exit status.
run() {
  local scan=$1 out=$2
  shift 2
  mkdir -p "$out"
  set +e
  TZ=UTC "$scan" "$@" --list "$out/listing" --export "$out/export" > /dev/null 2> "$out/stderr"
  echo $? > "$out/status"
  set -e
}

differ=0
compare() {
  local label=$1
  shift
  rm -rf "$work/old" "$work/new"
  run "$old" "$work/old" "$@"
  run "$new" "$work/new" "$@"
  local files lines
  files=$(find "$work/new/export" -type f 2>/dev/null | wc -l)
  lines=$(wc -l < "$work/new/listing" 2>/dev/null || echo 0)
  if cmp -s "$work/old/listing" "$work/new/listing" && diff -r -q "$work/old/export" "$work/new/export" > /dev/null &&
    cmp -s "$work/old/status" "$work/new/status"; then
    echo "same       $label: $lines lines, $files files, exit $(cat "$work/new/status")"
  else
    echo "DIFFERENT  $label"
    diff "$work/old/listing" "$work/new/listing" | head -5 || true
    diff -r -q "$work/old/export" "$work/new/export" | head -5 || true
    differ=1
  fi
}

for image in "${images[@]}"; do
  compare "$(basename "$image")" "$image"
  compare "$(basename "$image") --mode 1" --mode 1 "$image"
  compare "$(basename "$image") --mode 3" --mode 3 "$image"
  if "$new" --volume --list /dev/null "$image" > /dev/null 2>&1; then
    compare "$(basename "$image") --volume" --volume "$image"
  fi
done
exit $differ
