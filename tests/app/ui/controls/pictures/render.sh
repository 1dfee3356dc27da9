#!/usr/bin/env bash
# Renders the picture-controls layout with render-layout in Chinese and English at scales 1.0 and 2.0
# into tests/app/ui/controls/png. Usage: render.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
build="${1:-$root/build/dev}"
tool="$build/tools/render-layout"
out="$here/../png"
for scale in 1.0 2.0; do
  "$tool" --res "$here/res" --scale "$scale" --out "$out/pictures_zh_$scale.png" LAYOUT:PICTURES
  "$tool" --res "$here/res" --lang LANG:EN --scale "$scale" --out "$out/pictures_en_$scale.png" LAYOUT:PICTURES
done
# A real window under Xvfb (when installed): the animations have moved on from their first frames.
if command -v xvfb-run >/dev/null; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 520x180x24" "$tool" --res "$here/res" --show 900 \
    --out "$out/xvfb_pictures_zh_1.0.png" LAYOUT:PICTURES
fi
