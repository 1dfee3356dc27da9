#!/usr/bin/python3
# Makes ../RESDATA/114.ttf, the program's loading font (family "OvLoadingFont"): each glyph is one frame of
# a spinner, so that text stepping through a range of code points plays the animation.
#   U+E052..U+E0CB (122 frames): a ring arc that turns while it grows and shrinks.
#   U+E100..U+E176 (119 frames): twelve dots on a circle, a large head and a shrinking tail, turning.
# Needs python3-fonttools; run it again only when the frames change (the font is committed).
import math
import os
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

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


def arc_frame(f, frames):
    t = f / frames
    start = -2 * math.pi * t * 2            # two turns per cycle, clockwise
    length = math.radians(150 + 110 * math.sin(2 * math.pi * t * 3))
    outer, inner = 420, 330
    steps = max(8, int(math.degrees(length) / 6))
    angles = [start - length * k / steps for k in range(steps + 1)]
    pts = [(CX + outer * math.cos(a), CY + outer * math.sin(a)) for a in angles]
    pts += [(CX + inner * math.cos(a), CY + inner * math.sin(a)) for a in reversed(angles)]
    pen = TTGlyphPen(None)
    # The arc runs clockwise here; polygon() expects counter-clockwise, so reverse it first.
    polygon(pen, list(reversed(pts)))
    return pen.glyph()


def dots_frame(f, frames):
    head = math.pi / 2 - 2 * math.pi * f / frames  # starts at the top, turns clockwise
    pen = TTGlyphPen(None)
    for i in range(12):
        a = head + i * 2 * math.pi / 12               # the tail trails behind the head
        r = 78 - i * 5.5
        dot(pen, CX + 370 * math.cos(a), CY + 370 * math.sin(a), r)
    return pen.glyph()


glyphs, cmap, metrics = {}, {}, {}
glyphs[".notdef"] = TTGlyphPen(None).glyph()
glyphs["space"] = TTGlyphPen(None).glyph()
cmap[0x20] = "space"
for first, last, make in ((0xE052, 0xE0CB, arc_frame), (0xE100, 0xE176, dots_frame)):
    frames = last - first + 1
    for cp in range(first, last + 1):
        name = "uni%04X" % cp
        glyphs[name] = make(cp - first, frames)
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
