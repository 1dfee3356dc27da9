#!/usr/bin/python3
# Makes ../RESDATA/114.ttf, the program's loading font (family "OvLoadingFont"): each glyph is one frame of
# a spinner, so that text stepping through a range of code points plays the animation.
#   U+E052..U+E0CB (122 frames) and U+E100..U+E176 (119 frames): both ranges play the program's one busy
#   spinner (resources/spinner.py), so that every style of the loading control looks the same.
# Needs python3-fonttools; run it again only when the frames change (the font is committed).
import math
import os
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import spinner  # noqa: E402  (resources/spinner.py)

EM, ASCENT, DESCENT = 1000, 800, -200
CX, CY = 500, 300  # centre of the spinner in font units (the middle of the em box)


def polygon(pen, points):
    # TrueType fills clockwise outer contours: the points come counter-clockwise, so they are reversed.
    pts = [(round(x), round(y)) for x, y in reversed(points)]
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def dot(pen, x, y, r, sides=20):
    polygon(pen, [(x + r * math.cos(2 * math.pi * k / sides), y + r * math.sin(2 * math.pi * k / sides))
                  for k in range(sides)])


def spinner_frame(f, frames):
    pen = TTGlyphPen(None)
    outer = 448  # the spinner's outer radius in font units
    for x, y, r in spinner.frame(f, frames):
        dot(pen, CX + outer * x, CY + outer * y, outer * r)
    return pen.glyph()


glyphs, cmap, metrics = {}, {}, {}
glyphs[".notdef"] = TTGlyphPen(None).glyph()
glyphs["space"] = TTGlyphPen(None).glyph()
cmap[0x20] = "space"
for first, last in ((0xE052, 0xE0CB), (0xE100, 0xE176)):
    frames = last - first + 1
    for cp in range(first, last + 1):
        name = "uni%04X" % cp
        glyphs[name] = spinner_frame(cp - first, frames)
        cmap[cp] = name
order = list(glyphs)
fb = FontBuilder(EM, isTTF=True)
fb.setupGlyphOrder(order)
fb.setupCharacterMap(cmap)
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({n: (EM, 0) for n in order})
fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
fb.setupNameTable({"familyName": "OvLoadingFont", "styleName": "Regular"})
fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT)
fb.setupPost()
here = os.path.dirname(os.path.abspath(__file__))
fb.save(os.path.join(here, "..", "RESDATA", "114.ttf"))
