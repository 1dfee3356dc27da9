#!/bin/sh
# Draws the PNG images of the global resources from these SVG sources: make-png.sh PATH/TO/svg2png
set -e
here=$(cd "$(dirname "$0")" && pwd)
"$1" 1.0 "$here/../PNG" "$here"/*.svg
# The global images of the program's own windows, drawn at twice their size (their skins say scale 200).
"$1" 2.0 "$here/../PNGGLOBAL" "$here"/PNGGLOBAL/*.svg
