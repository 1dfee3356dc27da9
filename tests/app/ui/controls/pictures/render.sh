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
