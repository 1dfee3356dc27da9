#!/usr/bin/env python3
"""Writes the program's images as SVG sources, one file per image, and their table (images.tsv).

The SVG files beside this script are its output: change a drawing here and run it again
(python3 resources/main/svg/draw.py). The build renders every SVG at scale 2 into the build tree
(resources/CMakeLists.txt), so each image is drawn in its 100 % size and its PNG has twice the pixels;
skins that use it say scale="200" and give their nine-grid margins in the PNG's pixels.

One visual language: flat shapes, a single accent colour for what is active, greys for the rest.
Images with several states stack them vertically, top to bottom in the toolkit's order:
  buttons          0 normal, 1 hover, 2 pressed or checked, 3 disabled
  check boxes      0-3 unchecked normal/hover/pressed/disabled, 4-7 the same checked
  toggles          0 collapsed, 1 collapsed hover, 2 expanded, 3 expanded hover
  list/tree items  0 normal, 1 hover, 2 selected
  scroll bars      a 4 x 8 grid: columns arrow up, arrow down, thumb, rail; rows 4 states of the
                   vertical bar, then 4 of the horizontal one
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
import spinner  # noqa: E402  (resources/spinner.py)

# Palette.
ACC, ACC_H, ACC_P, ACC_DIS = "#13CEB0", "#4FDFC6", "#0FC4A5", "#D4D7D9"
TINT, TINT2 = "#E7FAF7", "#D3F5EF"
INK, ICON, MUTED, FAINT = "#333333", "#666666", "#999999", "#C4C8CC"
LINE, SOFT, HOVER = "#E3E6E8", "#F5F7F8", "#F0F2F3"
WARN, ERR, WHITE = "#F2994A", "#EA695E", "#FFFFFF"
DARK, DARK_H, DARK_P = "#2F3236", "#3C4045", "#26292C"
# Brand variants of a few shared images.
BRAND = {"ov": ACC, "tolmere": "#3A7BF0", "wrenna": "#F08A24"}
BRAND_H = {"ov": ACC_H, "tolmere": "#5E93F3", "wrenna": "#F3A150"}
BRAND_P = {"ov": ACC_P, "tolmere": "#2F6AD6", "wrenna": "#D9771A"}

# File kinds: colour and glyph of their icons.
KINDS = {
    "word": ("#3B82F6", "lines"),
    "excel": ("#22A06B", "table"),
    "ppt": ("#F06A35", "chart"),
    "pdf": ("#E5484D", "pdf"),
    "image": (ACC, "picture"),
    "video": ("#8B5CF6", "play"),
    "audio": ("#EC4899", "note"),
    "compressed": ("#C08A2E", "zip"),
    "email": ("#0EA5E9", "mail"),
    "unknown": ("#9AA3AB", "question"),
}
FOLDER, FOLDER_TAB = "#F7B731", "#E9A620"

# Glyphs on a 24 x 24 grid: stroked outlines ("s") and filled shapes ("f").
GLYPHS = {
    "close": [("s", "M6.5 6.5 L17.5 17.5 M17.5 6.5 L6.5 17.5")],
    "min": [("s", "M6 12.5 H18")],
    "max": [("s", "M6.5 6.5 H17.5 V17.5 H6.5 Z")],
    "restore": [("s", "M6 9.5 H14.5 V18 H6 Z M9.5 9.5 V6 H18 V14.5 H14.5")],
    "menu": [("s", "M5 7 H19 M5 12 H19 M5 17 H19")],
    "refresh": [("s", "M18.5 12 A6.5 6.5 0 1 1 16.6 7.4"), ("s", "M17.2 3.8 V7.8 H13.2")],
    "reset": [("s", "M5.5 12 A6.5 6.5 0 1 0 7.4 7.4"), ("s", "M6.8 3.8 V7.8 H10.8")],
    "search": [("s", "M10.5 4.5 A6 6 0 1 1 10.49 4.5 Z M15 15 L19.5 19.5")],
    "play": [("f", "M8.5 5.5 L18.5 12 L8.5 18.5 Z")],
    "pause": [("f", "M7 5.5 H10.5 V18.5 H7 Z M13.5 5.5 H17 V18.5 H13.5 Z")],
    "chev_up": [("s", "M6.5 14.5 L12 9 L17.5 14.5")],
    "chev_down": [("s", "M6.5 9.5 L12 15 L17.5 9.5")],
    "chev_left": [("s", "M14.5 6.5 L9 12 L14.5 17.5")],
    "chev_right": [("s", "M9.5 6.5 L15 12 L9.5 17.5")],
    "tri_up": [("f", "M6 15.5 L12 8 L18 15.5 Z")],
    "tri_down": [("f", "M6 8.5 L12 16 L18 8.5 Z")],
    "check": [("s", "M5.5 12.5 L10 17 L18.5 7.5")],
    "dash": [("s", "M7 12 H17")],
    "home": [("s", "M4.5 11 L12 4.5 L19.5 11 M6.5 9.5 V19.5 H17.5 V9.5 M10 19.5 V14 H14 V19.5")],
    "back": [("s", "M19 12 H5.5 M11 6.5 L5.5 12 L11 17.5")],
    "list": [("s", "M9.5 6.5 H19.5 M9.5 12 H19.5 M9.5 17.5 H19.5"),
             ("f", "M4.5 6.5 a1.3 1.3 0 1 0 2.6 0 a1.3 1.3 0 1 0 -2.6 0 Z M4.5 12 a1.3 1.3 0 1 0 2.6 0 "
                   "a1.3 1.3 0 1 0 -2.6 0 Z M4.5 17.5 a1.3 1.3 0 1 0 2.6 0 a1.3 1.3 0 1 0 -2.6 0 Z")],
    "grid": [("s", "M4.5 4.5 H10.5 V10.5 H4.5 Z M13.5 4.5 H19.5 V10.5 H13.5 Z M4.5 13.5 H10.5 V19.5 H4.5 Z "
                   "M13.5 13.5 H19.5 V19.5 H13.5 Z")],
    "filter": [("s", "M4.5 5.5 H19.5 L13.8 12.5 V18.5 L10.2 16.5 V12.5 Z")],
    "folder": [("s", "M3.5 7 V18 a1.5 1.5 0 0 0 1.5 1.5 H19 a1.5 1.5 0 0 0 1.5 -1.5 V9.5 a1.5 1.5 0 0 0 "
                     "-1.5 -1.5 H11.5 L9.5 5.5 H5 a1.5 1.5 0 0 0 -1.5 1.5 Z")],
    "disk": [("s", "M5 6.5 H19 a1.5 1.5 0 0 1 1.5 1.5 V16 a1.5 1.5 0 0 1 -1.5 1.5 H5 a1.5 1.5 0 0 1 -1.5 "
                   "-1.5 V8 a1.5 1.5 0 0 1 1.5 -1.5 Z M3.5 13 H20.5"),
             ("f", "M15.8 15.3 a1 1 0 1 0 2 0 a1 1 0 1 0 -2 0 Z")],
    "usb": [("s", "M8 10 H16 V18.5 a2 2 0 0 1 -2 2 H10 a2 2 0 0 1 -2 -2 Z M9.5 10 V4 H14.5 V10"),
            ("f", "M10.7 6 H11.7 V7.5 H10.7 Z M12.3 6 H13.3 V7.5 H12.3 Z")],
    "trash": [("s", "M4.5 7 H19.5 M9.5 7 V4.5 H14.5 V7 M6.5 7 L7.3 19.5 H16.7 L17.5 7 M10.3 10.5 V16 "
                    "M13.7 10.5 V16")],
    "desktop": [("s", "M4.5 4.5 H19.5 a1 1 0 0 1 1 1 V15 a1 1 0 0 1 -1 1 H4.5 a1 1 0 0 1 -1 -1 V5.5 a1 1 0 0 1 1 -1 Z "
                      "M8.5 19.5 H15.5 M12 16 V19.5")],
    "disc": [("s", "M12 3.5 A8.5 8.5 0 1 1 11.99 3.5 Z M12 9.5 A2.5 2.5 0 1 1 11.99 9.5 Z")],
    "doc": [("s", "M6 3.5 H14 L18.5 8 V20.5 H6 Z M13.5 3.5 V8.5 H18.5 M9 12.5 H15.5 M9 16 H15.5")],
    "picture": [("s", "M4.5 5.5 H19.5 a1 1 0 0 1 1 1 V17.5 a1 1 0 0 1 -1 1 H4.5 a1 1 0 0 1 -1 -1 V6.5 a1 1 0 0 1 1 -1 Z "
                      "M3.5 16 L9 11 L13 15 L15.5 12.5 L20.5 17")],
    "sun": [("f", "M7.3 9.3 a1.7 1.7 0 1 0 3.4 0 a1.7 1.7 0 1 0 -3.4 0 Z")],
    "video": [("s", "M4.5 6.5 H14 a1 1 0 0 1 1 1 V16.5 a1 1 0 0 1 -1 1 H4.5 a1 1 0 0 1 -1 -1 V7.5 a1 1 0 0 1 1 -1 Z "
                    "M15 10.5 L20.5 7.5 V16.5 L15 13.5")],
    "note": [("s", "M9.5 17.5 V6.5 L18.5 4.5 V15.5"),
             ("f", "M5 17.5 a2.5 2.2 0 1 0 5 0 a2.5 2.2 0 1 0 -5 0 Z M14 15.5 a2.5 2.2 0 1 0 5 0 a2.5 2.2 0 1 0 -5 0 Z")],
    "zip": [("s", "M6.5 3.5 H17.5 V20.5 H6.5 Z M12 3.5 V12 M10.5 13 H13.5 V17 H10.5 Z"),
            ("f", "M10.8 5 H12 V6.4 H10.8 Z M12 6.4 H13.2 V7.8 H12 Z M10.8 7.8 H12 V9.2 H10.8 Z M12 9.2 H13.2 V10.6 H12 Z")],
    "mail": [("s", "M4.5 6 H19.5 a1 1 0 0 1 1 1 V17 a1 1 0 0 1 -1 1 H4.5 a1 1 0 0 1 -1 -1 V7 a1 1 0 0 1 1 -1 Z "
                   "M4 7 L12 12.8 L20 7")],
    "dots": [("f", "M4.5 12 a1.7 1.7 0 1 0 3.4 0 a1.7 1.7 0 1 0 -3.4 0 Z M10.3 12 a1.7 1.7 0 1 0 3.4 0 a1.7 1.7 0 1 0 "
                   "-3.4 0 Z M16.1 12 a1.7 1.7 0 1 0 3.4 0 a1.7 1.7 0 1 0 -3.4 0 Z")],
    "question": [("s", "M9.2 9.2 a2.9 2.9 0 1 1 4.3 2.5 c-1 .6 -1.5 1.2 -1.5 2.4"),
                 ("f", "M10.8 17.3 a1.2 1.2 0 1 0 2.4 0 a1.2 1.2 0 1 0 -2.4 0 Z")],
    "exclaim": [("s", "M12 6.5 V13.5"), ("f", "M10.8 17.2 a1.2 1.2 0 1 0 2.4 0 a1.2 1.2 0 1 0 -2.4 0 Z")],
    "info_i": [("s", "M12 10.5 V17.5"), ("f", "M10.8 7 a1.2 1.2 0 1 0 2.4 0 a1.2 1.2 0 1 0 -2.4 0 Z")],
    "warning": [("s", "M12 4 L20.5 19.5 H3.5 Z M12 10 V14"),
                ("f", "M11 16.6 a1 1 0 1 0 2 0 a1 1 0 1 0 -2 0 Z")],
    "headset": [("s", "M5.5 14 V12 a6.5 6.5 0 0 1 13 0 V14 M18.5 18 a3 3 0 0 1 -3 2.5 H13"),
                ("f", "M3.5 13 H7.5 V18.5 H5 a1.5 1.5 0 0 1 -1.5 -1.5 Z M16.5 13 H20.5 V17 a1.5 1.5 0 0 1 -1.5 1.5 H16.5 Z")],
    "globe": [("s", "M12 3.5 A8.5 8.5 0 1 1 11.99 3.5 Z M12 3.5 C8.5 7 8.5 17 12 20.5 C15.5 17 15.5 7 12 3.5 "
                    "M3.5 12 H20.5")],
    "update": [("s", "M12 3.5 A8.5 8.5 0 1 1 11.99 3.5 Z M12 16.5 V8 M8.5 11 L12 7.5 L15.5 11")],
    "share": [("s", "M8.2 10.9 L15.8 7.1 M8.2 13.1 L15.8 16.9 M18 3.7 A2.3 2.3 0 1 1 17.99 3.7 Z "
                    "M6 9.7 A2.3 2.3 0 1 1 5.99 9.7 Z M18 15.7 A2.3 2.3 0 1 1 17.99 15.7 Z")],
    "user": [("s", "M12 4.5 A3.8 3.8 0 1 1 11.99 4.5 Z M4.8 20 a7.2 6.5 0 0 1 14.4 0")],
    "chat": [("s", "M5 4.5 H16 a1.5 1.5 0 0 1 1.5 1.5 V12.5 a1.5 1.5 0 0 1 -1.5 1.5 H9.5 L6 17 V14 H5 a1.5 1.5 0 0 1 "
                   "-1.5 -1.5 V6 a1.5 1.5 0 0 1 1.5 -1.5 Z M17.5 8.5 H19 a1.5 1.5 0 0 1 1.5 1.5 V16 a1.5 1.5 0 0 1 "
                   "-1.5 1.5 H18 V20 L15 17.5 H11 a1.5 1.5 0 0 1 -1.5 -1.5 V14")],
    "phone": [("s", "M8 3 H16 a1.5 1.5 0 0 1 1.5 1.5 V19.5 a1.5 1.5 0 0 1 -1.5 1.5 H8 a1.5 1.5 0 0 1 -1.5 -1.5 V4.5 "
                    "a1.5 1.5 0 0 1 1.5 -1.5 Z M10.5 17.8 H13.5")],
    "speaker": [("s", "M4 9.5 H7.5 L12.5 5.5 V18.5 L7.5 14.5 H4 Z M15.5 9.2 a4 4 0 0 1 0 5.6 M18 6.7 a7.5 7.5 0 0 1 0 10.6")],
    "mute": [("s", "M4 9.5 H7.5 L12.5 5.5 V18.5 L7.5 14.5 H4 Z M15.5 9.5 L20.5 14.5 M20.5 9.5 L15.5 14.5")],
    "calendar": [("s", "M5.5 5.5 H18.5 a1 1 0 0 1 1 1 V19 a1 1 0 0 1 -1 1 H5.5 a1 1 0 0 1 -1 -1 V6.5 a1 1 0 0 1 1 -1 Z "
                       "M4.5 10 H19.5 M8.5 3.5 V7 M15.5 3.5 V7")],
    "save": [("s", "M5 4 H15.5 L20 8.5 V19 a1 1 0 0 1 -1 1 H5 a1 1 0 0 1 -1 -1 V5 a1 1 0 0 1 1 -1 Z "
                   "M8 4 V8.5 H14.5 V4 M7.5 20 V14 H16.5 V20")],
    "panel_right": [("s", "M4.5 4.5 H19.5 a1 1 0 0 1 1 1 V18.5 a1 1 0 0 1 -1 1 H4.5 a1 1 0 0 1 -1 -1 V5.5 "
                          "a1 1 0 0 1 1 -1 Z M14.5 4.5 V19.5")],
    "jump": [("s", "M13.5 4.5 H19.5 V10.5 M19.5 4.5 L11 13 M17.5 14 V19.5 H4.5 V6.5 H10")],
    "lines": [("s", "M7.5 10.5 H16.5 M7.5 13.5 H16.5 M7.5 16.5 H13.5")],
    "table": [("s", "M7.5 10 H16.5 V17.5 H7.5 Z M7.5 13.7 H16.5 M12 10 V17.5")],
    "chart": [("s", "M12 9.5 A4.2 4.2 0 1 0 16.2 13.7 H12 Z"), ("f", "M13.3 8.2 A4.2 4.2 0 0 1 17.5 12.4 H13.3 Z")],
    "pdf": [("s", "M10 17.5 V9.5 H13 a2.7 2.7 0 0 1 0 5.4 H10")],
    "tick_circle": [("s", "M12 3.5 A8.5 8.5 0 1 1 11.99 3.5 Z M8 12.3 L11 15.2 L16.2 9.6")],
    "star4": [("f", "M12 3 L14 10 L21 12 L14 14 L12 21 L10 14 L3 12 L10 10 Z")],
}


def fmt(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def glyph(name, x, y, size, color, width=1.8):
    """A glyph of GLYPHS scaled from its 24 grid into a size x size box at (x, y)."""
    k = size / 24.0
    parts = []
    for kind, d in GLYPHS[name]:
        if kind == "s":
            parts.append('<path d="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" '
                         'stroke-linejoin="round"/>' % (d, color, fmt(width)))
        else:
            parts.append('<path d="%s" fill="%s"/>' % (d, color))
    return '<g transform="translate(%s,%s) scale(%s)">%s</g>' % (fmt(x), fmt(y), fmt(k), "".join(parts))


def rect(x, y, w, h, fill, r=0, stroke=None, sw=1, opacity=None):
    s = '<rect x="%s" y="%s" width="%s" height="%s"' % (fmt(x), fmt(y), fmt(w), fmt(h))
    if r:
        s += ' rx="%s"' % fmt(r)
    s += ' fill="%s"' % fill
    if stroke:
        s += ' stroke="%s" stroke-width="%s"' % (stroke, fmt(sw))
    if opacity is not None:
        s += ' fill-opacity="%s"' % fmt(opacity)
    return s + "/>"


def framed(x, y, w, h, fill, border, r, opacity=None):
    """A rectangle with a one-pixel border that sits on whole pixels at 100 % and 200 %."""
    if border:
        return rect(x + 0.5, y + 0.5, w - 1, h - 1, fill, max(r - 0.5, 0), border, 1, opacity)
    return rect(x, y, w, h, fill, r, None, 1, opacity)


def circle(cx, cy, r, fill, stroke=None, sw=1):
    s = '<circle cx="%s" cy="%s" r="%s" fill="%s"' % (fmt(cx), fmt(cy), fmt(r), fill)
    if stroke:
        s += ' stroke="%s" stroke-width="%s"' % (stroke, fmt(sw))
    return s + "/>"


class Image:
    def __init__(self, type_, name, w, h, states, margin=None, note=""):
        self.type, self.name, self.w, self.h = type_, name, w, h
        self.states = states  # list of SVG bodies, one per state (or a grid body for scroll bars)
        self.margin = margin
        self.note = note
        self.grid = None  # (columns, rows) for grids

    def svg(self):
        if self.grid:
            cols, rows = self.grid
            W, H = self.w * cols, self.h * rows
            body = self.states[0]
        else:
            W, H = self.w, self.h * len(self.states)
            body = "".join('<g transform="translate(0,%d)">%s</g>' % (i * self.h, s) if i else s
                           for i, s in enumerate(self.states))
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n%s\n</svg>\n'
                % (W, H, W, H, body))


IMAGES = []
ANIMATIONS = []  # (type, name, width, height, delay in ms, frames): drawn into one animated PNG


def add(type_, name, w, h, states, margin=None, note=""):
    if isinstance(states, str):
        states = [states]
    im = Image(type_, name, w, h, states, margin, note)
    IMAGES.append(im)
    return im


# ---------------------------------------------------------------------------------------------------
# Building blocks
# ---------------------------------------------------------------------------------------------------

def btn_strong(w, h, r=4, brand="ov"):
    c = [BRAND[brand], BRAND_H[brand], BRAND_P[brand], ACC_DIS]
    return [rect(0, 0, w, h, c[i], r) for i in range(4)]


def btn_normal(w, h, r=4, brand="ov"):
    return [framed(0, 0, w, h, WHITE, "#D0D4D7", r),
            framed(0, 0, w, h, WHITE, BRAND[brand], r),
            framed(0, 0, w, h, {"ov": TINT, "tolmere": "#EEF3FE", "wrenna": "#FEF3E9"}[brand], BRAND_P[brand], r),
            framed(0, 0, w, h, SOFT, LINE, r)]


def btn_dark(w, h, r=4):
    return [framed(0, 0, w, h, DARK, "#4A4F55", r), framed(0, 0, w, h, DARK_H, "#5A6066", r),
            framed(0, 0, w, h, DARK_P, "#4A4F55", r), framed(0, 0, w, h, "#2A2C2F", "#383B3F", r)]


def icon_btn(w, h, g, size=None, colors=None, bg=None, width=1.8):
    """An icon-only button: the glyph grey, accent on hover, darker accent pressed, faint disabled."""
    size = size or min(w, h)
    colors = colors or [ICON, ACC, ACC_P, FAINT]
    x, y = (w - size) / 2.0, (h - size) / 2.0
    out = []
    for i in range(4):
        b = bg[i] if bg else ""
        out.append(b + glyph(g, x, y, size, colors[i], width))
    return out


def hover_bg(w, h, r=4, colors=("none", HOVER, "#E6E9EB", "none")):
    return [rect(0, 0, w, h, c, r) if c != "none" else "" for c in colors]


def item3(w, h, r=0, sel=TINT, hov=HOVER):
    return ["", rect(0, 0, w, h, hov, r), rect(0, 0, w, h, sel, r)]


def checkbox(size, accent=ACC, partial=False, r=2.5):
    out = []
    for checked in (False, True):
        for s in range(4):
            if not checked:
                border = [FAINT, accent, accent, LINE][s]
                fill = [WHITE, WHITE, TINT if accent == ACC else "#F6EEE6", SOFT][s]
                out.append(framed(1, 1, size - 2, size - 2, fill, border, r))
            else:
                fill = [accent, ACC_H if accent == ACC else accent, ACC_P if accent == ACC else accent,
                        ACC_DIS][s]
                body = rect(1, 1, size - 2, size - 2, fill, r)
                g = "dash" if partial else "check"
                body += glyph(g, 1, 1, size - 2, WHITE, 2.6)
                out.append(body)
    return out


def radio(size, focus=False):
    out = []
    c = size / 2.0
    for checked in (False, True):
        for s in range(4):
            border = [FAINT, ACC, ACC, LINE][s] if not checked else [ACC, ACC_H, ACC_P, ACC_DIS][s]
            body = ""
            if focus and s in (1, 2):
                body += circle(c, c, c - 0.5, TINT2)
            body += circle(c, c, c - 2, WHITE if s != 3 else SOFT, border, 1)
            if checked:
                body += circle(c, c, c - 5, border)
            out.append(body)
    return out


def toggle_strip(size, color=ICON, hover=ACC):
    return [glyph("chev_right", 0, 0, size, color), glyph("chev_right", 0, 0, size, hover),
            glyph("chev_down", 0, 0, size, color), glyph("chev_down", 0, 0, size, hover)]


def scrollbar(cell, thumb="#C9CDD1", thumb_h="#AEB3B8", thumb_p="#969CA2", rail=None, arrows=True):
    """The 4 x 8 grid of a scroll-bar skin (see the module text)."""
    parts = []
    t = cell / 2.0
    w = max(cell - 6, 4)
    for row in range(8):
        vertical = row < 4
        s = row % 4
        y0 = row * cell
        tc = [thumb, thumb_h, thumb_p, "#E1E4E6"][s]
        ac = [MUTED, ICON, INK, FAINT][s]
        # arrows (columns 0 and 1)
        for col, g in ((0, "tri_up" if vertical else "tri_left"), (1, "tri_down" if vertical else "tri_right")):
            if not arrows:
                continue
            x0 = col * cell
            if s in (1, 2):
                parts.append(rect(x0, y0, cell, cell, [None, HOVER, "#E6E9EB"][s]))
            if g in GLYPHS:
                parts.append(glyph(g, x0 + cell * 0.2, y0 + cell * 0.2, cell * 0.6, ac))
            else:  # horizontal arrows: the vertical ones turned
                base = "tri_up" if g == "tri_left" else "tri_down"
                parts.append('<g transform="rotate(-90 %s %s)">%s</g>' % (
                    fmt(x0 + t), fmt(y0 + t), glyph(base, x0 + cell * 0.2, y0 + cell * 0.2, cell * 0.6, ac)))
        # thumb (column 2): a rounded bar along the bar's direction
        x0 = 2 * cell
        if vertical:
            parts.append(rect(x0 + (cell - w) / 2.0, y0 + 1, w, cell - 2, tc, w / 2.0))
        else:
            parts.append(rect(x0 + 1, y0 + (cell - w) / 2.0, cell - 2, w, tc, w / 2.0))
        # rail (column 3)
        if rail:
            parts.append(rect(3 * cell, y0, cell, cell, rail))
    return "".join(parts)


def add_scrollbar(type_, name, cell, **kw):
    im = add(type_, name, cell, cell, [scrollbar(cell, **kw)], margin=(cell // 2 - 1,) * 4,
             note="scrollbar grid 4x8")
    im.grid = (4, 8)
    # the toolkit's scroll-bar skin takes one margin for thumb and rail
    im.margin = (cell // 2 - 1,) * 4
    return im


def page_icon(size, kind):
    """A document page with a folded corner in the kind's colour and a white glyph on it."""
    colour, g = KINDS[kind]
    k = size / 40.0
    x0, y0, w, h, fold = 6 * k, 2 * k, 28 * k, 36 * k, 9 * k
    d = "M%s %s H%s L%s %s V%s a%s %s 0 0 1 -%s %s H%s a%s %s 0 0 1 -%s -%s V%s a%s %s 0 0 1 %s -%s Z" % (
        fmt(x0 + 2 * k), fmt(y0), fmt(x0 + w - fold), fmt(x0 + w), fmt(y0 + fold), fmt(y0 + h - 2 * k),
        fmt(2 * k), fmt(2 * k), fmt(2 * k), fmt(2 * k), fmt(x0 + 2 * k), fmt(2 * k), fmt(2 * k), fmt(2 * k),
        fmt(2 * k), fmt(y0 + 2 * k), fmt(2 * k), fmt(2 * k), fmt(2 * k), fmt(2 * k))
    body = '<path d="%s" fill="%s"/>' % (d, colour)
    body += '<path d="M%s %s V%s a%s %s 0 0 0 %s %s H%s Z" fill="#FFFFFF" fill-opacity="0.45"/>' % (
        fmt(x0 + w - fold), fmt(y0), fmt(y0 + fold - 2 * k), fmt(2 * k), fmt(2 * k), fmt(2 * k), fmt(2 * k),
        fmt(x0 + w))
    gs = 18 * k
    width = 2.2 if size >= 30 else 2.6
    if g == "picture":
        body += glyph("picture", 11 * k, 13.5 * k, gs, WHITE, width) + glyph("sun", 11 * k, 13.5 * k, gs, WHITE)
    elif g in ("lines", "table", "chart", "pdf"):
        body += glyph(g, 8 * k, 9 * k, 24 * k, WHITE, width)
    else:
        body += glyph(g, 11 * k, 14 * k, gs, WHITE, width)
    return body


def folder_icon(size, gray=False):
    k = size / 40.0
    tab, body_c = (FOLDER_TAB, FOLDER) if not gray else ("#B8BEC4", "#D0D5D9")
    s = '<path d="M%s %s H%s L%s %s H%s a%s %s 0 0 1 %s %s V%s H%s Z" fill="%s"/>' % (
        fmt(4 * k), fmt(8 * k), fmt(15 * k), fmt(19 * k), fmt(12 * k), fmt(34 * k), fmt(2 * k), fmt(2 * k),
        fmt(2 * k), fmt(2 * k), fmt(20 * k), fmt(4 * k), tab)
    s += rect(4 * k, 14 * k, 32 * k, 20 * k, body_c, 2.5 * k)
    s += rect(4 * k, 14 * k, 32 * k, 2 * k, "#FFFFFF", 0, opacity=0.35)
    return s


def disk_icon(size, variant):
    """Drives: a flat box with a light; variants: normal, system, other, usb, delete, disabled."""
    k = size / 40.0
    main = {"normal": "#6B7A89", "system": ACC, "other": "#6B7A89", "usb": "#4A90E2", "delete": "#9AA3AB",
            "disabled": "#C4C8CC"}[variant]
    s = ""
    if variant == "usb":
        s += rect(14 * k, 4 * k, 12 * k, 10 * k, "#AEB8C2", 1.5 * k)
        s += rect(16.5 * k, 7 * k, 2.5 * k, 2.5 * k, WHITE) + rect(21 * k, 7 * k, 2.5 * k, 2.5 * k, WHITE)
        s += rect(9 * k, 13 * k, 22 * k, 24 * k, main, 4 * k)
        s += rect(13 * k, 29 * k, 14 * k, 3 * k, WHITE, 1.5 * k, opacity=0.85)
        return s
    s += rect(3 * k, 10 * k, 34 * k, 22 * k, main, 4 * k)
    s += rect(3 * k, 24 * k, 34 * k, 1.5 * k, "#FFFFFF", 0, opacity=0.35)
    s += circle(30 * k, 28.5 * k, 1.8 * k, "#7CF0DB" if variant != "disabled" else WHITE)
    if variant == "system":  # a spark marks the volume the system runs from
        s += glyph("star4", 7 * k, 11 * k, 12 * k, WHITE)
    elif variant == "delete":  # a lost partition: dashed outline
        s = rect(3.5 * k, 10.5 * k, 33 * k, 21 * k, "none", 4 * k).replace(
            'fill="none"', 'fill="#F5F7F8" stroke="#9AA3AB" stroke-width="%s" stroke-dasharray="%s %s"' % (
                fmt(1.5 * k), fmt(3 * k), fmt(2 * k)))
        s += glyph("question", 11 * k, 12 * k, 18 * k, "#9AA3AB", 2.4)
    else:
        s += rect(9 * k, 15.5 * k, 14 * k, 2.5 * k, WHITE, 1.2 * k, opacity=0.8)
    return s


def round_icon(size, g, fill, fg=WHITE, width=2.4, glyph_scale=0.6):
    c = size / 2.0
    gs = size * glyph_scale
    return circle(c, c, c - 1, fill) + glyph(g, c - gs / 2, c - gs / 2, gs, fg, width)


def tile_icon(size, g, fill, fg=WHITE, width=2.2):
    """A glyph on a rounded square (category and small place icons)."""
    gs = size * 0.72
    return rect(0.5, 0.5, size - 1, size - 1, fill, size * 0.22) + glyph(g, (size - gs) / 2, (size - gs) / 2, gs, fg, width)


def shadow_frame(w, h, pad, r, border=None):
    """A soft shadow ring of `pad` pixels around a white body."""
    s = ""
    for i in range(pad):
        a = 0.012 + 0.018 * (i + 1) / pad
        s += rect(i, i, w - 2 * i, h - 2 * i, "#000000", r + pad - i, opacity=a)
    s += framed(pad, pad, w - 2 * pad, h - 2 * pad, WHITE, border, r) if border else rect(
        pad, pad, w - 2 * pad, h - 2 * pad, WHITE, r)
    return s


def track(w, h, thick, colour, horizontal=True):
    if horizontal:
        return rect(0, (h - thick) / 2.0, w, thick, colour, thick / 2.0)
    return rect((w - thick) / 2.0, 0, thick, h, colour, thick / 2.0)


def thumb(size, colours=(WHITE, WHITE, WHITE, SOFT), ring=(ACC, ACC_H, ACC_P, FAINT)):
    c = size / 2.0
    return [circle(c, c, c - 1.5, colours[i], ring[i], 2) for i in range(4)]


def spinner_frames(size, colour):
    """The eight frames of the program's one busy spinner (resources/spinner.py) in one colour."""
    c = size / 2.0
    k = c - 1  # the spinner's outer radius, a pixel inside the image
    return ["".join(circle(c + k * x, c - k * y, k * r, colour) for x, y, r in spinner.frame(f, 8))
            for f in range(8)]


def illustration(w, h, g, colour, bg=SOFT, ring=None):
    """A centred round badge with a glyph, for empty views and failed loads."""
    c = min(w, h) / 2.0
    s = circle(w / 2.0, h / 2.0, c - 2, bg)
    if ring:
        s += circle(w / 2.0, h / 2.0, c - 10, WHITE)
    gs = c * 0.95
    s += glyph(g, w / 2.0 - gs / 2, h / 2.0 - gs / 2, gs, colour, 1.6)
    return s


# ---------------------------------------------------------------------------------------------------
# The images, in the order of their use: main window and its caption and bottom bar, the shared
# controls, the home page, the scan page, then the dialogs.
# ---------------------------------------------------------------------------------------------------

def main_window_images():
    G = "PNGGLOBAL"
    # Caption buttons, 32 x 32: a glyph over a hover and pressed background; close turns red.
    cap_bg = ["", rect(0, 0, 32, 32, "#EDEFF1"), rect(0, 0, 32, 32, "#E2E5E8"), ""]
    for name, g in (("BTN_MINIMIZE", "min"), ("BTN_MAXIMIZE", "max"), ("BTN_RESTORE", "restore"),
                    ("BTN_MENU", "menu")):
        add(G, name, 32, 32, [cap_bg[i] + glyph(g, 8, 8, 16, [ICON, INK, INK, FAINT][i], 1.5) for i in range(4)])
    close_bg = ["", rect(0, 0, 32, 32, "#F0564B"), rect(0, 0, 32, 32, "#D9463C"), ""]
    add(G, "BTN_MAIN_CLOSE", 32, 32,
        [close_bg[i] + glyph("close", 8, 8, 16, [ICON, WHITE, WHITE, FAINT][i], 1.5) for i in range(4)])
    # Sign-in: a pill with room for its text (nine-grid), and the user and machine marks.
    for name, brand in (("BTN_SIGN", "ov"), ("btn_sign_tolmere", "tolmere")):
        add(G, name, 72, 28, btn_normal(72, 28, 14, brand), margin=(14, 0, 14, 0))
    add(G, "ICON_SIGN", 16, 16, glyph("user", 0, 0, 16, ICON, 1.6))
    add(G, "BG_HEAD", 32, 32, circle(16, 16, 15.5, "#E6F8F5") + glyph("user", 6, 6, 20, ACC, 1.6))
    add(G, "ICON_MACHINE", 16, 16, glyph("desktop", 0, 0, 16, ICON, 1.6))
    add(G, "icon_machine_tolmere", 16, 16, glyph("desktop", 0, 0, 16, BRAND["tolmere"], 1.6))
    add(G, "ICON_WECHAT", 16, 16, glyph("chat", 0, 0, 16, ACC, 1.6))
    # Bottom bar: web site, customer service, update, share; grey glyphs that take the brand colour.
    marks = (("web", "globe"), ("customer", "headset"), ("update", "update"), ("share", "share"))
    for key, g in marks[:3]:
        add(G, "BTN_" + key.upper(), 20, 20, icon_btn(20, 20, g, 18, width=1.6))
        add(G, "btn_%s_black" % key, 20, 20,
            icon_btn(20, 20, g, 18, colors=["#C9CDD1", WHITE, ACC_H, "#6B7075"], width=1.6))
    for brand in ("wrenna", "tolmere"):
        for key, g in marks:
            if brand == "wrenna" and key == "update":
                continue
            add(G, "btn_%s_%s" % (key, brand), 20, 20,
                icon_btn(20, 20, g, 18, colors=[ICON, BRAND[brand], BRAND_P[brand], FAINT], width=1.6))


def common_control_images():
    G = "PNGGLOBAL"
    add(G, "COLOR_WHITE", 4, 4, rect(0, 0, 4, 4, WHITE), margin=(1, 1, 1, 1))
    add(G, "COLOR_GRAY", 4, 4, rect(0, 0, 4, 4, "#DCDFE2"), margin=(1, 1, 1, 1))
    add(G, "COLOR_GRAY_LIGHT", 4, 4, rect(0, 0, 4, 4, HOVER), margin=(1, 1, 1, 1))
    add(G, "BG_MENU", 16, 16, framed(0, 0, 16, 16, WHITE, LINE, 0), margin=(2, 2, 2, 2))
    add(G, "bg_menu_round", 24, 24, framed(0, 0, 24, 24, WHITE, LINE, 6), margin=(8, 8, 8, 8))
    add(G, "bg_menu_item_round", 24, 24, item3(24, 24, 4, TINT2, TINT), margin=(6, 6, 6, 6))
    add(G, "BG_CHECKBOX", 16, 16, checkbox(16))
    add(G, "BG_RADIO", 16, 16, radio(16))
    add(G, "BG_RADIO_FOCUS", 16, 16, radio(16, focus=True))
    add(G, "BTN_COMBOBOX_PNG", 16, 16, icon_btn(16, 16, "chev_down", 14, width=1.8))
    add(G, "BG_CBB_LISTITEM", 24, 24, item3(24, 24, 0, TINT, HOVER), margin=(2, 2, 2, 2))
    add_scrollbar(G, "SCROLL_BAR", 12, rail="#F3F4F5")
    add_scrollbar(G, "sb_no_bkgnd", 10, arrows=False)
    add(G, "BG_PROGRESS_EMPTY", 24, 8, rect(0, 0, 24, 8, "#E8ECEE", 4), margin=(4, 0, 4, 0))
    add(G, "BG_PROGRESS_POS", 24, 8, rect(0, 0, 24, 8, ACC, 4), margin=(4, 0, 4, 0))
    add(G, "BG_SLIDERBAR", 24, 16, track(24, 16, 4, "#E1E5E8"), margin=(3, 0, 3, 0))
    add(G, "BG_POS_SLIDERBAR", 24, 16, track(24, 16, 4, ACC), margin=(3, 0, 3, 0))
    add(G, "BTN_SLIDERBAR", 16, 16, thumb(16))
    add(G, "BTN_NORMAL", 112, 34, btn_normal(112, 34), margin=(6, 6, 6, 6))
    add(G, "BTN_STRONG", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    add(G, "btn_normal_v2", 112, 36, btn_normal(112, 36, 18), margin=(18, 0, 18, 0))
    add(G, "btn_strong_v2", 112, 36, btn_strong(112, 36, 18), margin=(18, 0, 18, 0))
    add(G, "btn_normal_blackv2", 112, 36, btn_dark(112, 36, 18), margin=(18, 0, 18, 0))
    add(G, "btn_strong_blackv2", 112, 36,
        [rect(0, 0, 112, 36, c, 18) for c in (ACC, ACC_H, ACC_P, "#3A4A48")], margin=(18, 0, 18, 0))
    # A rating scale ("degree"): its thumb, track, filled part and the mark of a chosen step.
    add(G, "BTN_DEGREE", 18, 18, thumb(18))
    add(G, "BG_DEGREE_EMPTY", 24, 18, track(24, 18, 6, "#E1E5E8"), margin=(4, 0, 4, 0))
    add(G, "BG_DEGREE_POS", 24, 18, track(24, 18, 6, ACC), margin=(4, 0, 4, 0))
    add(G, "BG_DEGREE_SELECT", 10, 10, circle(5, 5, 4, WHITE, ACC, 2))
    add(G, "BG_SHADOWROUND", 40, 40, shadow_frame(40, 40, 7, 8), margin=(16, 16, 16, 16))
    add(G, "BG_SHADOWBORDER", 40, 40, shadow_frame(40, 40, 7, 0, LINE), margin=(9, 9, 9, 9))
    add(G, "BG_BORDER_GRAY", 8, 8, framed(0, 0, 8, 8, WHITE, "#D0D4D7", 0), margin=(2, 2, 2, 2))
    add(G, "BG_LINE_BOTTOM", 8, 8, rect(0, 7, 8, 1, LINE), margin=(0, 0, 0, 2))
    add(G, "BG_LINE_BOTTOM_GRAY_LIGHT", 8, 8, rect(0, 7, 8, 1, HOVER), margin=(0, 0, 0, 2))
    # The busy spinner, on light backgrounds (the first two) and on dark ones.
    add(G, "loading_dotted", 32, 32, spinner_frames(32, ACC))
    add(G, "loading_dotted_v3", 32, 32, spinner_frames(32, ACC))
    add(G, "loading_dotted_black", 32, 32, spinner_frames(32, WHITE))
    # Dialog pieces shared by every window.
    add(G, "BTN_DLG_CLOSE", 24, 24, icon_btn(24, 24, "close", 16, width=1.6,
                                             bg=hover_bg(24, 24, 4)))
    add(G, "btn_close_black", 16, 16, icon_btn(16, 16, "close", 16, colors=[ICON, INK, "#000000", FAINT], width=1.6))
    add(G, "btn_close_white", 16, 16,
        icon_btn(16, 16, "close", 16, colors=["#E6E8EA", WHITE, "#CFD3D6", "#80868B"], width=1.6))
    add(G, "BTN_REFRESH", 16, 16, icon_btn(16, 16, "refresh", 16, width=1.7))
    add(G, "ICON_SUCCESS", 40, 40, round_icon(40, "check", ACC, width=2.6))
    add(G, "ICON_FAIL", 40, 40, round_icon(40, "close", ERR, width=2.6))
    add(G, "ICON_NORMAL", 16, 16, circle(8, 8, 6.5, WHITE, FAINT, 1.5))
    add(G, "ICON_YES", 16, 16, round_icon(16, "check", ACC, width=3, glyph_scale=0.75))
    for brand in ("tolmere", "wrenna"):
        add(G, "icon_warning_" + brand, 40, 40, round_icon(40, "exclaim", BRAND[brand], width=3))
    add(G, "icon_ttd_warning_tolmere", 20, 20, round_icon(20, "exclaim", BRAND["tolmere"], width=3, glyph_scale=0.75))
    add(G, "ICON_WECHAT_40", 40, 40, round_icon(40, "chat", ACC, width=1.8, glyph_scale=0.55))
    add(G, "ICON_PHONE_40", 40, 40, round_icon(40, "phone", ACC, width=1.8, glyph_scale=0.55))
    add(G, "ICON_MAIL_40", 40, 40, round_icon(40, "mail", ACC, width=1.8, glyph_scale=0.55))
    # Web pages that failed to load, light and dark.
    add(G, "bkg_load_fail", 120, 90, illustration(120, 90, "refresh", FAINT, SOFT))
    add(G, "bkg_load_fail_black", 120, 90, illustration(120, 90, "refresh", "#6B7075", "#3A3D41"))
    add(G, "btn_loadclose", 24, 24, icon_btn(24, 24, "close", 16, width=1.6, bg=hover_bg(24, 24, 12)))
    add(G, "btn_loadclose_black", 24, 24,
        icon_btn(24, 24, "close", 16, colors=["#C9CDD1", WHITE, WHITE, "#6B7075"], width=1.6,
                 bg=hover_bg(24, 24, 12, ("none", "#44484D", "#50555A", "none"))))
    add(G, "checkbox_donottip", 14, 14, checkbox(14, accent="#A55E1D", r=2))
    # Error and success tips, in the "ov" and "wrenna" brands.
    for b in ("ov", "wrenna"):
        add(G, "tperr_btn_close_" + b, 16, 16,
            icon_btn(16, 16, "close", 16, colors=[MUTED, BRAND[b], BRAND_P[b], FAINT], width=1.6))
        add(G, "tperr_ic_warn_" + b, 24, 24, round_icon(24, "exclaim", WARN, width=3, glyph_scale=0.75))
        add(G, "tperr_btn_customer_" + b, 112, 34, btn_normal(112, 34, 4, b), margin=(6, 6, 6, 6))
        add(G, "tperr_bg_" + b, 40, 40, framed(0, 0, 40, 40, WHITE, "#E8EAEC", 8), margin=(8.5,) * 4)
        add(G, "tpsuc_bg_" + b, 40, 40, framed(0, 0, 40, 40, WHITE, "#E8EAEC", 8), margin=(8.5,) * 4)
        add(G, "tpsuc_btn_close_" + b, 16, 16,
            icon_btn(16, 16, "close", 16, colors=[MUTED, BRAND[b], BRAND_P[b], FAINT], width=1.6))
        add(G, "tpsuc_ic_success_" + b, 24, 24, round_icon(24, "check", BRAND[b], width=3, glyph_scale=0.75))
    add(G, "tperr_ic_kefu", 16, 16, glyph("headset", 0, 0, 16, ACC, 1.6))


def home_page_images():
    P = "PNG"
    # Mode buttons of the left column, 180 x 48: icon in a fixed left part, the text over the middle.
    modes = (("DELETE", "trash"), ("CARD", "usb"), ("FORMAT", "disk"), ("DEEP", "search"), ("VIDEO", "video"))
    for key, g in modes:
        st = []
        for i in range(4):
            bg = ["", rect(0, 0, 180, 48, HOVER, 6), rect(0, 0, 180, 48, TINT, 6) + rect(0, 12, 3, 24, ACC, 1.5), ""][i]
            st.append(bg + glyph(g, 18, 13, 22, [ICON, ACC, ACC, FAINT][i], 1.7))
        add(P, "HOME_BTN_" + key, 180, 48, st, margin=(52, 0, 12, 0),
            note="fixed height; the text starts 52 px from the left")
    add(P, "HOME_BTN_TIP_NODISK", 16, 16,
        [circle(8, 8, 7.5, c) + glyph("question", 1, 1, 14, WHITE, 2.6) for c in (ACC, ACC_H, ACC_P, FAINT)])
    add(P, "HOME_BTN_TIP_NODISK_HIDE", 16, 16, icon_btn(16, 16, "chev_up", 16, colors=[ACC, ACC_H, ACC_P, FAINT]))
    add(P, "HOME_PROGRESS_EMPTY", 24, 6, rect(0, 0, 24, 6, "#E8ECEE", 3), margin=(3, 0, 3, 0))
    add(P, "HOME_PROGRESS_FULL", 24, 6, rect(0, 0, 24, 6, ACC, 3), margin=(3, 0, 3, 0))
    add(P, "HOME_IMG_PROGRESS_SKIN_EMPTY_H5", 24, 5, rect(0, 0, 24, 5, "#E8ECEE", 2.5), margin=(3, 0, 3, 0))
    add(P, "HOME_IMG_PROGRESS_SKIN_FULL_H5", 24, 5, rect(0, 0, 24, 5, ACC, 2.5), margin=(3, 0, 3, 0))
    add(P, "HOME_BTN_REFRESH", 20, 20, icon_btn(20, 20, "refresh", 18, width=1.7))
    for name, v in (("DISK_NORMAL", "normal"), ("DISK_USB", "usb"), ("PART_OTHER", "other"),
                    ("PART_SYSTEM", "system"), ("PART_USB", "usb"), ("PART_DELETE", "delete")):
        add(P, "HOME_IC_HOME_" + name, 40, 40, disk_icon(40, v))
    add(P, "HOME_IC_HOME_DESKTOP", 40, 40, tile_icon(40, "desktop", "#4A90E2", width=1.8))
    add(P, "HOME_IC_HOME_DISKIMAGE", 40, 40, tile_icon(40, "disc", "#8B5CF6", width=1.8))
    add(P, "HOME_IC_HOME_FOLDER", 40, 40, folder_icon(40))
    add(P, "HOME_IC_HOME_TRASH", 40, 40, tile_icon(40, "trash", "#6B7A89", width=1.8))
    add(P, "HOME_BTN_DISKBKG", 48, 48,
        [framed(0, 0, 48, 48, WHITE, LINE, 6), framed(0, 0, 48, 48, "#F7FDFC", "#A6EDE1", 6),
         framed(0, 0, 48, 48, TINT, ACC, 6), framed(0, 0, 48, 48, SOFT, LINE, 6)], margin=(8, 8, 8, 8))
    add(P, "HOME_BTN_SEARCH", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    add(P, "HOME_BTN_SEARCH_NORMAL", 112, 34, btn_normal(112, 34), margin=(6, 6, 6, 6))
    add(P, "HOME_BTN_OK", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    # Help page pictures: a disk's connector and its data cable.
    con = rect(10, 24, 100, 52, "#E9EDF0", 8) + rect(24, 36, 72, 28, WHITE, 4, "#B8C0C7", 2)
    for i in range(7):
        con += rect(31 + i * 9, 42, 4, 10, "#F7B731", 1)
    con += rect(70, 56, 18, 4, "#B8C0C7", 2) + circle(100, 30, 6, ACC) + glyph("check", 95, 25, 10, WHITE, 3)
    add(P, "HOME_IMG_LIANJIEKOU", 120, 90, con)
    cab = '<path d="M14 70 C40 70 40 30 70 30 H80" fill="none" stroke="#6B7A89" stroke-width="5" stroke-linecap="round"/>'
    cab += rect(78, 22, 22, 16, "#4A90E2", 3) + rect(99, 25, 9, 10, "#B8C0C7", 1.5)
    cab += rect(6, 64, 12, 12, "#6B7A89", 2) + circle(100, 62, 9, "#FDEDEC") + glyph("close", 94, 56, 12, ERR, 2.6)
    add(P, "HOME_IMG_SHUJUXIAN", 120, 90, cab)


def animations():
    import math
    # The scan's progress: twelve spokes, the brightest one going round.
    frames = []
    for f in range(12):
        ring = ""
        for i in range(12):
            a = math.pi * 2 * i / 12 - math.pi / 2
            op = 0.15 + 0.85 * ((i - f - 1) % 12) / 11
            x1, y1 = 24 + math.cos(a) * 12, 24 + math.sin(a) * 12
            x2, y2 = 24 + math.cos(a) * 20, 24 + math.sin(a) * 20
            ring += ('<path d="M%s %s L%s %s" stroke="%s" stroke-width="3.5" stroke-linecap="round" '
                     'stroke-opacity="%s"/>' % (fmt(x1), fmt(y1), fmt(x2), fmt(y2), ACC, fmt(op)))
        frames.append(ring)
    ANIMATIONS.append(("PNG", "PAGE_SCAN_IMG_BUILDING_CIRCLE_2X", 48, 48, 80, frames))


def scan_page_images():
    P = "PNG"
    add(P, "PAGE_SCAN_IC_SCAN_PROGRESS", 24, 24, tile_icon(24, "search", ACC, width=2.4))
    small_x = [MUTED, ICON, INK, FAINT]
    add(P, "PAGE_SCAN_BTN_FILTER_CANCEL", 16, 16, icon_btn(16, 16, "close", 12, colors=small_x, width=2))
    add(P, "PAGE_SCAN_BTN_KEEP", 112, 32,
        [b + glyph("save", 12, 8, 16, c, 1.6) for b, c in zip(btn_normal(112, 32), [ICON, ACC, ACC_P, FAINT])],
        margin=(34, 6, 6, 6), note="text starts 34 px from the left")
    circ = [framed(0, 0, 32, 32, WHITE, "#D0D4D7", 16), framed(0, 0, 32, 32, TINT, ACC, 16),
            framed(0, 0, 32, 32, TINT2, ACC_P, 16), framed(0, 0, 32, 32, SOFT, LINE, 16)]
    add(P, "PAGE_SCAN_BTN_PLAY", 32, 32, icon_btn(32, 32, "play", 16, bg=circ))
    add(P, "PAGE_SCAN_BTN_STOP", 32, 32, icon_btn(32, 32, "pause", 16, bg=circ))
    tool_bg = hover_bg(32, 32, 4)
    add(P, "PAGE_SCAN_BTN_SCAN_FILTER", 32, 32, icon_btn(32, 32, "filter", 20, bg=tool_bg, width=1.6))
    add(P, "PAGE_SCAN_BTN_SCAN_FLATTER", 32, 32, icon_btn(32, 32, "grid", 20, bg=tool_bg, width=1.6))
    add(P, "PAGE_SCAN_BTN_SCAN_LIST", 32, 32, icon_btn(32, 32, "list", 20, bg=tool_bg, width=1.6))
    add(P, "PAGE_SCAN_BTN_SEARCH", 32, 32, icon_btn(32, 32, "search", 18, width=1.8))
    add(P, "PAGE_SCAN_EDIT_SEARCH", 40, 32,
        [framed(0, 0, 40, 32, WHITE, "#D0D4D7", 16), framed(0, 0, 40, 32, WHITE, ACC_H, 16),
         framed(0, 0, 40, 32, WHITE, ACC, 16), framed(0, 0, 40, 32, SOFT, LINE, 16)], margin=(16, 0, 16, 0))
    add(P, "PAGE_SCAN_IC_BACK", 24, 24, icon_btn(24, 24, "back", 18, bg=hover_bg(24, 24, 4)))
    add(P, "PAGE_SCAN_IC_HOME", 20, 20, icon_btn(20, 20, "home", 18, width=1.7))
    add(P, "PAGE_SCAN_IMG_DEFAULT_SCANNING", 160, 120, illustration(160, 120, "search", ACC, TINT))
    add(P, "PAGE_SCAN_IMG_DEFAULT_NOTHING", 160, 120, illustration(160, 120, "folder", FAINT, SOFT))
    add(P, "PAGE_SCAN_BTN_FILTER_DISPLAY", 80, 28, btn_normal(80, 28), margin=(6, 6, 6, 6))
    add(P, "PAGE_SCAN_BTN_TAB_HEADER", 40, 36,
        ["", rect(0, 0, 40, 36, HOVER), rect(0, 0, 40, 36, WHITE) + rect(8, 33, 24, 3, ACC, 1.5), ""],
        margin=(10, 0, 10, 4))
    add(P, "PAGE_SCAN_BTN_RIGHT_VIEW", 24, 24, icon_btn(24, 24, "panel_right", 18, bg=hover_bg(24, 24, 4)))
    add(P, "PAGE_SCAN_BTN_TREE_SHOW", 16, 16, icon_btn(16, 16, "chev_right", 14, colors=small_x, width=2))
    add(P, "PAGE_SCAN_BTN_TREE_HIDE", 16, 16, icon_btn(16, 16, "chev_down", 14, colors=small_x, width=2))
    add(P, "PAGE_SCAN_BKG_TREE", 24, 32, item3(24, 32, 0), margin=(2, 2, 2, 2))
    add(P, "PAGE_SCAN_BKG_LISTVIEW", 24, 42, item3(24, 42, 0), margin=(2, 2, 2, 2))
    add(P, "PAGE_SCAN_BKG_TILEVIEW", 118, 108,
        ["", framed(0, 0, 118, 108, "#F7FDFC", "#A6EDE1", 6), framed(0, 0, 118, 108, TINT, ACC, 6)],
        margin=(8, 8, 8, 8))
    add(P, "PAGE_SCAN_CHECK_ALL", 16, 16, checkbox(16))
    add(P, "PAGE_SCAN_CHECK_NOTALL", 16, 16, checkbox(16, partial=True))
    cats = (("PIC", "picture", KINDS["image"][0]), ("DOCUMENT", "doc", KINDS["word"][0]),
            ("VIDEO", "video", KINDS["video"][0]), ("AUDIO", "note", KINDS["audio"][0]),
            ("COMPRESSED", "zip", KINDS["compressed"][0]), ("MAIL", "mail", KINDS["email"][0]),
            ("OTHER", "dots", KINDS["unknown"][0]))
    for key, g, col in cats:
        add(P, "PAGE_SCAN_IC_SCAN_TYPE_" + key, 16, 16, tile_icon(16, g, col, width=2.2))
    add(P, "PAGE_SCAN_IC_SCAN_TYPE_FOLDER", 16, 16, folder_icon(16))
    for key, v in (("DISK_DISABLED", "disabled"), ("DISK_OTHER", "other"), ("DISK_SYSTEM", "system"),
                   ("DISK_USB", "usb")):
        add(P, "PAGE_SCAN_IC_SCAN_TYPE_" + key, 16, 16, disk_icon(16, v))
    add(P, "PAGE_SCAN_LIST_DRIVER", 20, 20, disk_icon(20, "other"))
    add(P, "PAGE_SCAN_BTN_ARROW_UP", 10, 10, glyph("tri_up", 0, 0, 10, ACC))
    add(P, "PAGE_SCAN_BTN_ARROW_DOWN", 10, 10, glyph("tri_down", 0, 0, 10, ACC))
    add(P, "PAGE_SCAN_IMG_RIGHT", 12, 12, glyph("chev_right", 0, 0, 12, MUTED, 2))
    add(P, "PAGE_SCAN_IMG_JUMP_PATH", 16, 16, icon_btn(16, 16, "jump", 16, width=1.7))
    for kind in ("email", "compressed", "unknown", "pdf", "excel", "image", "ppt", "word", "video", "audio"):
        add(P, "PAGE_SCAN_IC_SCAN_PREVIEW_" + kind.upper(), 96, 96, page_icon(96, kind))
        add(P, "PAGE_SCAN_IC_SCAN_LIST_" + kind.upper(), 20, 20, page_icon(20, kind))
        add(P, "PAGE_SCAN_IC_SCAN_FLATTEN_" + kind.upper(), 40, 40, page_icon(40, kind))
    add(P, "PAGE_SCAN_IC_SCAN_PREVIEW_FOLDER", 96, 96, folder_icon(96))
    add(P, "PAGE_SCAN_IC_SCAN_PREVIEW_FOLDERS_UNSEL", 96, 96, folder_icon(96, gray=True))
    add(P, "PAGE_SCAN_IC_SCAN_LIST_FOLDER", 20, 20, folder_icon(20))
    add(P, "PAGE_SCAN_IC_SCAN_FLATTEN_FOLDER", 40, 40, folder_icon(40))
    # Filter bar: drop buttons (plain and with a filter set) and their pieces.
    def pop(border_hover, set_):
        out = []
        for i, b in enumerate(btn_normal(96, 28)):
            if set_ and i in (0, 1):
                b = framed(0, 0, 96, 28, TINT, ACC, 4)
            out.append(b + glyph("chev_down", 76, 6, 16, [ICON, ACC, ACC_P, FAINT][i] if not set_ else ACC, 1.6))
        return out
    add(P, "PAGE_SCAN_BTN_FILTER_POP", 96, 28, pop(ACC, False), margin=(8, 6, 24, 6),
        note="the drop arrow sits in the right margin")
    add(P, "PAGE_SCAN_BTN_FILTER_POP_RESET", 96, 28, pop(ACC, True), margin=(8, 6, 24, 6),
        note="a filter is set: accent outline")
    add(P, "PAGE_SCAN_BTN_FILTER_RESET", 20, 20, icon_btn(20, 20, "reset", 16, width=1.7))
    add(P, "PAGE_SCAN_IMG_FILTER_RESET", 14, 14,
        [circle(7, 7, 6.5, c) + glyph("close", 3, 3, 8, WHITE, 3) for c in (FAINT, ACC, ACC_P, LINE)])
    sw = []
    for on in (False, True):
        for s in range(4):
            track_c = ([FAINT, "#B3B8BD", "#A3A9AF", LINE] if not on else [ACC, ACC_H, ACC_P, ACC_DIS])[s]
            knob_x = 25 if on else 9
            sw.append(rect(0, 0, 34, 18, track_c, 9) + circle(knob_x, 9, 7, WHITE))
    add(P, "PAGE_SCAN_BTN_FILTER_SWITCH", 34, 18, sw, note="check-box states: 0-3 off, 4-7 on")
    add(P, "PAGE_SCAN_BTN_DATE_LEFT", 16, 16, icon_btn(16, 16, "chev_left", 16, width=1.8))
    add(P, "PAGE_SCAN_BTN_DATE_RIGHT", 16, 16, icon_btn(16, 16, "chev_right", 16, width=1.8))
    add(P, "PAGE_SCAN_BTN_SEARCHDROP", 16, 16, icon_btn(16, 16, "chev_down", 14, width=1.8))
    add(P, "PAGE_SCAN_BTN_TIMESEL", 16, 16, icon_btn(16, 16, "calendar", 16, width=1.6))
    add(P, "PAGE_SCAN_BTN_EDIT_UP", 12, 10,
        [glyph("tri_up", 1, -0.5, 10, c) for c in (MUTED, ACC, ACC_P, FAINT)])
    add(P, "PAGE_SCAN_BTN_EDIT_DOWN", 12, 10,
        [glyph("tri_down", 1, 0.5, 10, c) for c in (MUTED, ACC, ACC_P, FAINT)])
    add(P, "PAGE_SCAN_BTN_CBX_ALPHA", 16, 16, icon_btn(16, 16, "chev_down", 14, width=1.8))
    add(P, "PAGE_SCAN_BTN_OK", 80, 28, btn_strong(80, 28), margin=(6, 6, 6, 6))
    add(P, "PAGE_SCAN_IMG_SCAN_GOU", 14, 14, glyph("check", 0, 0, 14, ACC, 2.6))
    add_scrollbar(P, "SCROLL_BAR", 12, rail="#F3F4F5")


def dialog_images():
    P = "PNG"
    add(P, "TIP_BKG_TIP", 24, 24, framed(0, 0, 24, 24, WHITE, None, 6), margin=(8, 8, 8, 8))
    # Floating window and tray menus (carried for completeness).
    add(P, "FLOW_BG", 40, 40, shadow_frame(40, 40, 6, 8), margin=(15, 15, 15, 15))
    add(P, "FLOW_MENU_BG", 24, 24, framed(0, 0, 24, 24, WHITE, LINE, 6), margin=(8, 8, 8, 8))
    add(P, "FLOW_MENU_ITEM", 24, 32, item3(24, 32, 4, TINT2, TINT), margin=(6, 6, 6, 6))
    add(P, "FLOW_MENU_ICON", 16, 16, glyph("menu", 0, 0, 16, ACC, 1.8))
    add(P, "TRAY_BG", 24, 24, framed(0, 0, 24, 24, WHITE, LINE, 4), margin=(6, 6, 6, 6))
    add(P, "TRAY_ITEM", 24, 28, item3(24, 28, 0, TINT2, TINT), margin=(2, 2, 2, 2))
    # Error list dialog.
    add(P, "DLG_ERROR_BG", 40, 40, framed(0, 0, 40, 40, WHITE, "#E8EAEC", 8), margin=(12, 12, 12, 12))
    add(P, "DLG_ERROR_TOG", 16, 16, toggle_strip(16))
    add(P, "DLG_ERROR_IMG_YELLOWTIP", 20, 20, round_icon(20, "exclaim", WARN, width=3, glyph_scale=0.75))
    add_scrollbar(P, "DLG_ERROR_LISTVIEW_SCROLLBAR", 8, arrows=False)
    add(P, "DLG_ERROR_BTN_CUSTOMER", 112, 34,
        [b + glyph("headset", 12, 9, 16, c, 1.6) for b, c in zip(btn_normal(112, 34), [ICON, ACC, ACC_P, FAINT])],
        margin=(34, 6, 6, 6), note="text starts 34 px from the left")
    add(P, "DLG_ERROR_BTN_CANCEL", 112, 34, btn_normal(112, 34), margin=(6, 6, 6, 6))
    add(P, "DLG_ERROR_BTN_IMPORT", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    add(P, "DLG_ERROR_BTN_EXPORT", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    add(P, "IMG_POP_SHUAXIN", 40, 40, round_icon(40, "refresh", ACC, width=2.4))
    # Preview window.
    add(P, "DLG_PREVIEW_BKG_TILEVIEW", 118, 108,
        ["", framed(0, 0, 118, 108, "#F7FDFC", "#A6EDE1", 6), framed(0, 0, 118, 108, TINT, ACC, 6)],
        margin=(8, 8, 8, 8))
    light = ["#E6E8EA", WHITE, ACC_H, "#80868B"]
    add(P, "DLG_PREVIEW_BTN_START", 24, 24, icon_btn(24, 24, "play", 20, colors=light))
    add(P, "DLG_PREVIEW_BTN_STOP", 24, 24, icon_btn(24, 24, "pause", 20, colors=light))
    add(P, "DLG_PREVIEW_BTN_VOLUMEOPEN", 24, 24, icon_btn(24, 24, "speaker", 20, colors=light, width=1.6))
    add(P, "DLG_PREVIEW_BTN_VOLUMECLOSE", 24, 24, icon_btn(24, 24, "mute", 20, colors=light, width=1.6))
    side = [framed(0, 0, 24, 48, WHITE, LINE, 4), framed(0, 0, 24, 48, TINT, ACC_H, 4),
            framed(0, 0, 24, 48, TINT2, ACC, 4), framed(0, 0, 24, 48, SOFT, LINE, 4)]
    add(P, "DLG_PREVIEW_BTN_PREVIEW_LEFT", 24, 48, icon_btn(24, 48, "chev_left", 18, bg=side))
    add(P, "DLG_PREVIEW_BTN_PREVIEW_RIGHT", 24, 48, icon_btn(24, 48, "chev_right", 18, bg=side))
    add(P, "DLG_PREVIEW_BTN_TXTREOVERY", 80, 30, btn_strong(80, 30), margin=(6, 6, 6, 6))
    add_scrollbar(P, "DLG_PREVIEW_EDIT_SCROLLBAR", 10, arrows=False)
    add(P, "DLG_PREVIEW_IMG_AUDIO", 120, 120, illustration(120, 120, "note", ACC, "#3E4247"))
    add(P, "DLG_PREVIEW_IMG_BIGFILE", 120, 120, illustration(120, 120, "doc", MUTED, SOFT))
    add(P, "DLG_PREVIEW_IMG_CANTPREVIEW", 120, 120, illustration(120, 120, "question", MUTED, SOFT))
    add(P, "DLG_PREVIEW_IMG_PREVIEWFAIL", 120, 120, illustration(120, 120, "warning", WARN, "#FEF3EA"))
    # A slider draws its rail skins into the rail itself, a band a third of the thumb thick: the images
    # are the rail alone, with nothing around it that would squeeze it thinner.
    add(P, "DLG_PREVIEW_PROGRESS_PLAY_EMPTY", 24, 4, track(24, 4, 4, "#5A5F65"), margin=(2, 0, 2, 0))
    add(P, "DLG_PREVIEW_PROGRESS_PLAY_FULL", 24, 4, track(24, 4, 4, ACC), margin=(2, 0, 2, 0))
    add(P, "DLG_PREVIEW_PROGRESS_VOLUME_EMPTY", 4, 24, track(4, 24, 4, "#5A5F65", False), margin=(0, 2, 0, 2))
    add(P, "DLG_PREVIEW_PROGRESS_VOLUME_FULL", 4, 24, track(4, 24, 4, ACC, False), margin=(0, 2, 0, 2))
    add(P, "DLG_PREVIEW_SLIDER_PLAY", 14, 14, thumb(14, ring=(ACC, ACC_H, ACC_P, "#80868B")))
    add(P, "DLG_PREVIEW_SLIDER_AUDIO", 12, 12, thumb(12, ring=(ACC, ACC_H, ACC_P, "#80868B")))
    add(P, "DLG_PREVIEW_BKG_VIDEOBOTTOM", 24, 24, rect(0, 0, 24, 24, "#000000", 0, opacity=0.6), margin=(2, 2, 2, 2))
    add(P, "DLG_PREVIEW_BKG_TIP_VOLUME", 24, 24, rect(0, 0, 24, 24, "#000000", 4, opacity=0.75), margin=(6, 6, 6, 6))
    add(P, "DLG_PREVIEW_IMG_TIP", 16, 16, round_icon(16, "info_i", ACC, width=3, glyph_scale=0.8))
    add(P, "DLG_PREVIEW_BTN_OK", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    # Target folder dialog.
    add(P, "DLG_SAVESET_BTN_MAIN_CLOSE", 24, 24, icon_btn(24, 24, "close", 16, width=1.6, bg=hover_bg(24, 24, 4)))
    add(P, "DLG_SAVESET_BTN_CANCEL", 112, 34, btn_normal(112, 34), margin=(6, 6, 6, 6))
    add(P, "DLG_SAVESET_TREE_TOGGLE", 16, 16, toggle_strip(16))
    add(P, "DLG_SAVESET_ICON_TREEVIEW", 20, 20, folder_icon(20))
    add(P, "DLG_SAVESET_IC_SCAN_TYPE_DISK_OTHER", 20, 20, disk_icon(20, "other"))
    add(P, "DLG_SAVESET_IC_SCAN_TYPE_DISK_SYSTEM", 20, 20, disk_icon(20, "system"))
    add(P, "DLG_SAVESET_IC_SCAN_TYPE_DISK_USB", 20, 20, disk_icon(20, "usb"))
    add(P, "DLG_SAVESET_IC_SCAN_TYPE_FOLDER", 20, 20, folder_icon(20))
    add(P, "DLG_SAVESET_IMG_TRUE", 16, 16, round_icon(16, "check", ACC, width=3, glyph_scale=0.75))
    add(P, "DLG_SAVESET_IMG_TIP", 16, 16, round_icon(16, "exclaim", WARN, width=3, glyph_scale=0.8))
    add(P, "DLG_SAVESET_IMG_VLINE", 1, 4, rect(0, 0, 1, 2, FAINT), note="tiled")
    add(P, "DLG_SAVESET_IMG_HLINE", 4, 1, rect(0, 0, 2, 1, FAINT), note="tiled")
    add(P, "DLG_SAVESET_BKG_TOAST", 24, 24, rect(0, 0, 24, 24, "#333333", 6, opacity=0.9), margin=(8, 8, 8, 8))
    add(P, "DLG_SAVESET_BTN_OK", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    add(P, "DLG_SAVESET_BTN_GOAL", 112, 34,
        [b + glyph("folder", 12, 9, 16, c, 1.6) for b, c in zip(btn_normal(112, 34), [ICON, ACC, ACC_P, FAINT])],
        margin=(34, 6, 6, 6), note="text starts 34 px from the left")
    # Video type dialog.
    add(P, "DLG_VIDEOTYPE_BKG_CBX", 40, 35,
        [framed(0, 0, 40, 35, WHITE, "#D0D4D7", 4), framed(0, 0, 40, 35, WHITE, ACC_H, 4),
         framed(0, 0, 40, 35, WHITE, ACC, 4), framed(0, 0, 40, 35, SOFT, LINE, 4)], margin=(6, 6, 6, 6))
    add(P, "DLG_VIDEOTYPE_BTN_CBX", 16, 16, icon_btn(16, 16, "chev_down", 14, width=1.8))
    add(P, "DLG_VIDEOTYPE_BTN_OK", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    add(P, "DLG_VIDEOTYPE_BTN_CANCEL", 112, 34, btn_normal(112, 34), margin=(6, 6, 6, 6))
    add(P, "DLG_VIDEOTYPE_BKG_CBX_ITEM", 24, 32, item3(24, 32, 0, TINT, HOVER), margin=(2, 2, 2, 2))
    add(P, "DLG_VIDEOTYPE_BKG_CBX_WINDOW", 24, 24, framed(0, 0, 24, 24, WHITE, LINE, 4), margin=(6, 6, 6, 6))
    # Scan finished dialog.
    add(P, "DLG_SCANFINISH_BTN_OK", 112, 34, btn_strong(112, 34), margin=(6, 6, 6, 6))
    add(P, "DLG_SCANFINISH_BTN_CANCEL", 112, 34, btn_normal(112, 34), margin=(6, 6, 6, 6))
    add(P, "DLG_SCANFINISH_IMG_POP_SCAN_FINISH", 40, 40, round_icon(40, "tick_circle", ACC, width=2.2, glyph_scale=0.75))


def logo(size):
    """The program's mark: a teal rounded square holding a drive and a returning arrow."""
    if size <= 16:  # drawn on its own 16 px grid, every edge on a whole pixel; no arrow
        s = rect(0, 0, 16, 16, ACC, 3.5) + rect(3, 5, 10, 7, WHITE, 1.5)
        s += rect(5, 7, 5, 1, ACC) + rect(3, 10, 10, 1, ACC, 0, opacity=0.45) + rect(11, 9, 1, 1, ACC)
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 16 16">\n%s\n</svg>\n'
                % (size, size, s))
    s = rect(0, 0, 32, 32, ACC, 7)
    s += '<path d="M9 11 H23 a2 2 0 0 1 2 2 V21 a2 2 0 0 1 -2 2 H9 a2 2 0 0 1 -2 -2 V13 a2 2 0 0 1 2 -2 Z" ' \
         'fill="#FFFFFF"/>'
    s += rect(7, 18, 18, 1.5, ACC, 0, opacity=0.5)
    s += circle(21.5, 20.8, 1.3, ACC)
    s += '<path d="M11 8 A6.5 6.5 0 0 1 22.5 7.2" fill="none" stroke="#FFFFFF" stroke-width="2" ' \
         'stroke-linecap="round"/><path d="M23.6 3.8 L23 8 L18.9 7.2" fill="none" stroke="#FFFFFF" ' \
         'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>'
    s += rect(10, 14, 8, 1.8, ACC, 0.9)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 32 32">\n%s\n</svg>\n'
            % (size, size, s))


ICON_SIZES = (16, 24, 29, 30, 32, 48, 58, 60, 64)  # 48 and up: the caption logos at scale 200


def main():
    main_window_images()
    common_control_images()
    home_page_images()
    scan_page_images()
    dialog_images()
    animations()
    names = set()
    for im in IMAGES:
        key = (im.type, im.name.lower())
        if key in names:
            sys.exit("drawn twice: %s:%s" % (im.type, im.name))
        names.add(key)
    import shutil
    for type_ in ("PNG", "PNGGLOBAL", "ICON"):
        os.makedirs(os.path.join(HERE, type_), exist_ok=True)
        for f in os.listdir(os.path.join(HERE, type_)):
            path = os.path.join(HERE, type_, f)
            if f.endswith(".svg"):
                os.remove(path)
            elif os.path.isdir(path):
                shutil.rmtree(path)
    rows = ["# type\tname\tstates\tstate width\tstate height\tmargin\tnote",
            "# sizes and margins are PNG pixels (drawn for scale 200): a skin uses scale=\"200\", "
            "states=\"N\" and, for a nine-grid, margin=\"left,top,right,bottom\" as given"]
    for im in IMAGES:
        with open(os.path.join(HERE, im.type, im.name + ".svg"), "w") as f:
            f.write(im.svg())
        states = "grid 4x8" if im.grid else str(len(im.states))
        margin = ",".join(str(int(2 * m)) for m in im.margin) if im.margin else "-"
        rows.append("%s\t%s\t%s\t%d\t%d\t%s\t%s" % (im.type, im.name, states, 2 * im.w, 2 * im.h, margin,
                                                    im.note or "-"))
    # Animations: a folder of frames each, packed by the build into one animated PNG (the frames' delay
    # is in the folder's name: NAME/frame-NN.svg with NAME/delay holding the milliseconds).
    for type_, name, w, h, delay, frames in ANIMATIONS:
        if (type_, name.lower()) in names:
            sys.exit("drawn twice: %s:%s" % (type_, name))
        folder = os.path.join(HERE, type_, name)
        os.makedirs(folder)
        for i, body in enumerate(frames):
            with open(os.path.join(folder, "frame-%02d.svg" % i), "w") as f:
                f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n%s\n'
                        '</svg>\n' % (w, h, w, h, body))
        with open(os.path.join(folder, "delay"), "w") as f:
            f.write("%d\n" % delay)
        rows.append("%s\t%s\t1\t%d\t%d\t-\tanimated: %d frames, %d ms each" % (type_, name, 2 * w, 2 * h,
                                                                             len(frames), delay))
    # The icon: a plain mark for 16 px, the full one above; the build packs the sizes into one .ico.
    for size in ICON_SIZES:
        with open(os.path.join(HERE, "ICON", "ICON_LOGO-%d.svg" % size), "w") as f:
            f.write(logo(size))
    rows.append("ICON\tICON_LOGO\t1\t-\t-\t-\tsizes %s in one .ico" % ",".join(map(str, ICON_SIZES)))
    with open(os.path.join(HERE, "images.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")
    print("%d images, %d animations" % (len(IMAGES), len(ANIMATIONS)))


if __name__ == "__main__":
    main()
