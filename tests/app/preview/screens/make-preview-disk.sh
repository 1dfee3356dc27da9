#!/usr/bin/env bash
# Makes the disk image the preview is driven over: a 40 MiB FAT32 volume of 512-byte clusters (mkfs.fat, mtools; no mount, no
# root) holding a photo, a PDF, a Word document, a song and a video with sound. The photo, PDF and document
# are the repository's fixtures; the song (3 s of tones) and the video (4 s test pattern with a tone) are
# encoded here with ffmpeg.
#   tests/app/preview/screens/make-preview-disk.sh OUT.img
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C

cp "$repo/tests/fixtures/jpeg/baseline.jpg" "$work/photo.jpg"
cp "$repo/tests/fixtures/pdf/page.pdf" "$work/report.pdf"
cp "$repo/tests/fixtures/office/memo.docx" "$work/memo.docx"
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:duration=3" -c:a libmp3lame -b:a 64k \
  "$work/song.mp3"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=660:duration=4" -c:v libx264 -pix_fmt yuv420p -preset veryfast \
  -c:a aac -b:a 64k -movflags +faststart "$work/clip.mp4"

truncate -s 40M "$out"
mkfs.fat -F 32 -s 1 -n PREVIEW -i 50524556 "$out" >/dev/null
for f in photo.jpg report.pdf memo.docx song.mp3 clip.mp4; do
  touch -d @1765670400 "$work/$f"
  mcopy -m -i "$out" "$work/$f" "::$f"
done
