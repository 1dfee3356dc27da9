#!/usr/bin/env python3
"""Draws a contact sheet of the program's images: every PNG of the built image folder and of
resources/global, each on a small card with its name and state count, and the icon's frames.

  make-contact-sheet.py SVG2PNG BUILT_IMAGES_DIR OUT.png [SCALE [TEXT]]

The PNGs are drawn for scale 200; the sheet shows them at 100 % (SCALE 1, the default) or at their
own pixels (SCALE 2); with TEXT, only the images whose name holds it (to look closer). The sheet is an SVG with the images inlined, drawn by the build's svg2png.
"""
import base64
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TABLE = os.path.join(ROOT, "resources", "main", "svg", "images.tsv")
DARK_HINTS = ("black", "_white", "DLG_PREVIEW_BTN_START", "DLG_PREVIEW_BTN_STOP", "DLG_PREVIEW_BTN_VOLUME",
              "PROGRESS_PLAY", "PROGRESS_VOLUME", "DLG_PREVIEW_SLIDER", "VIDEOBOTTOM", "TIP_VOLUME",
              "BKG_TOAST", "IMG_AUDIO")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def states_of(table):
    out = {}
    if os.path.exists(table):
        for line in open(table, encoding="utf-8"):
            if line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            out[(cols[0], cols[1].lower())] = cols[2]
    return out


def esc(t):
    return t.replace("&", "&amp;").replace("<", "&lt;")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    svg2png, built, out = sys.argv[1], sys.argv[2], sys.argv[3]
    scale = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    only = sys.argv[5].lower() if len(sys.argv) > 5 else ""
    states = states_of(TABLE)
    items = []  # (title, type, name, path, image scale)
    for type_ in ("PNGGLOBAL", "PNG"):
        folder = os.path.join(built, type_)
        for f in sorted(os.listdir(folder), key=str.lower):
            items.append((type_, f[:-4], os.path.join(folder, f), 2.0))
    glob_dir = os.path.join(ROOT, "resources", "global", "PNG")
    for f in sorted(os.listdir(glob_dir), key=str.lower):  # older images drawn for scale 100
        items.append(("global PNG", f[:-4], os.path.join(glob_dir, f), 1.0))

    items = [i for i in items if any(t in i[1].lower() for t in only.split(","))]
    cols, cell_w, pad = 8, 150, 8
    x = y = 0
    row_h = 0
    body = []
    col = 0
    for type_, name, path, img_scale in items:
        w, h = png_size(path)
        dw, dh = w / img_scale, h / img_scale
        fit = min(1.0, (cell_w - 2 * pad) / dw, 200.0 / dh)
        dw, dh = dw * fit, dh * fit
        card_h = dh + 2 * pad + 26
        dark = any(k.lower() in name.lower() for k in DARK_HINTS)
        cx = col * cell_w
        body.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s" stroke="#D5D9DC"/>' % (
            cx + 2, y + 2, cell_w - 4, card_h - 4, "#3A3D41" if dark else "#ECEFF1"))
        data = base64.b64encode(open(path, "rb").read()).decode()
        body.append('<image x="%.1f" y="%.1f" width="%.1f" height="%.1f" xlink:href="data:image/png;base64,%s"/>' % (
            cx + (cell_w - dw) / 2, y + pad, dw, dh, data))
        st = states.get((type_, name.lower()), "1" if type_ == "global PNG" else "?")
        label = name if len(name) <= 26 else name[:25] + "…"
        colour = "#E6E8EA" if dark else "#333333"
        body.append('<text x="%d" y="%.1f" font-family="sans-serif" font-size="9" fill="%s">%s</text>' % (
            cx + 6, y + pad + dh + 12, colour, esc(label)))
        body.append('<text x="%d" y="%.1f" font-family="sans-serif" font-size="8" fill="%s">%s %dx%d s%s%s</text>' % (
            cx + 6, y + pad + dh + 22, "#AEB4B9" if dark else "#888888", esc(type_), w, h, st,
            "" if fit == 1.0 else " (shrunk)"))
        row_h = max(row_h, card_h)
        col += 1
        if col == cols:
            col = 0
            y += row_h
            row_h = 0
    if col:
        y += row_h
    # The icon's frames at their sizes, read back from the .ico through the SVGs they came from.
    icon_dir = os.path.join(ROOT, "resources", "main", "svg", "ICON")
    frames = sorted((int(f.split("-")[1].split(".")[0]), f) for f in os.listdir(icon_dir))
    ix = 10
    y += 10
    body.append('<text x="10" y="%d" font-family="sans-serif" font-size="11" fill="#333333">ICON_LOGO '
                '(%s px)</text>' % (y + 12, ", ".join(str(size) for size, _ in frames)))
    y += 20
    for size, f in frames:
        data = base64.b64encode(open(os.path.join(icon_dir, f), "rb").read()).decode()
        body.append('<image x="%d" y="%d" width="%d" height="%d" xlink:href="data:image/svg+xml;base64,%s"/>' % (
            ix, y, size, size, data))
        ix += size + 16
    y += max(size for size, _ in frames) + 12
    width = cols * cell_w
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
           'width="%d" height="%d" viewBox="0 0 %d %d">\n<rect width="%d" height="%d" fill="#FFFFFF"/>\n%s\n</svg>\n'
           % (width, y, width, y, width, y, "\n".join(body)))
    with tempfile.TemporaryDirectory() as tmp:
        stem = os.path.splitext(os.path.basename(out))[0]
        src = os.path.join(tmp, stem + ".svg")
        with open(src, "w", encoding="utf-8") as f:
            f.write(svg)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ASAN_OPTIONS="detect_leaks=0")
        subprocess.run([svg2png, str(scale), tmp, src], check=True, env=env)
        os.replace(os.path.join(tmp, stem + ".png"), out)
    print("%d images on %s" % (len(items), out))


if __name__ == "__main__":
    main()
