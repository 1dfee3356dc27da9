#!/usr/bin/env bash
# Renders the sample layout in Chinese and English at scales 1.0 and 2.0, and the toolkit's message box,
# into tests/platform/soui/sample/png. Usage: render.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
build="${1:-$root/build/dev}"
tool="$build/tools/render-layout"
out="$here/png"
mkdir -p "$out"
for scale in 1.0 2.0; do
  "$tool" --res "$here/res" --scale "$scale" --out "$out/sample_zh_$scale.png" LAYOUT:SAMPLE
  "$tool" --res "$here/res" --lang LANG:EN --scale "$scale" --out "$out/sample_en_$scale.png" LAYOUT:SAMPLE
  # A window built from parts, with its icon, after two presses of Tab.
  "$tool" --res "$here/res" --tab 2 --scale "$scale" --out "$out/parts_zh_$scale.png" LAYOUT:HOST_PARTS
  "$tool" --res "$here/res" --lang LANG:EN --tab 2 --scale "$scale" --out "$out/parts_en_$scale.png" LAYOUT:HOST_PARTS
done
"$tool" --scale 1.0 --out "$out/msgbox_zh_1.0.png" "$root/platform/soui/sysres/XML/SYS_XML_MSGBOX.xml"
# A real window under Xvfb (when installed): what the screen shows, not an offscreen rendering.
if command -v xvfb-run >/dev/null; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 800x700x24" "$tool" --res "$here/res" --lang LANG:EN --show 1500 \
    --out "$out/xvfb_sample_en_1.0.png" LAYOUT:SAMPLE
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 600x300x24" "$tool" --res "$here/res" --tab 2 --show 1500 \
    --out "$out/xvfb_parts_zh_1.0.png" LAYOUT:HOST_PARTS
fi
