#!/usr/bin/env bash
# Draws the sample's window icon res/ICON/ICON_LOGO.ico (16, 24, 32 and 48 pixels): a rounded teal square
# with a white magnifier. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 xc:none -fill '#13CEB0' -draw 'roundrectangle 8,8 247,247 48,48' \
  -stroke white -strokewidth 22 -fill none -draw 'circle 110,110 110,178' \
  -draw 'line 158,158 206,206' "$tmp/logo.png"
for s in 16 24 32 48; do convert "$tmp/logo.png" -resize ${s}x${s} "$tmp/logo_$s.png"; done
convert "$tmp/logo_16.png" "$tmp/logo_24.png" "$tmp/logo_32.png" "$tmp/logo_48.png" res/ICON/ICON_LOGO.ico
