"""The program's one busy spinner: twelve dots on a ring, a large head and a shrinking tail, turning
clockwise with the head starting at the top. Every busy image of the program is drawn from these frames:
the glyphs of the loading font (global/fonts/make-loading-font.py) and the loading images
(main/svg/draw.py), so that a busy program looks the same everywhere."""
import math

DOTS = 12
RING = 370 / 448  # the ring the dots' centres sit on, in units of the spinner's outer radius
HEAD = 78 / 448  # the head's radius; each dot of the tail is smaller by TAIL_STEP
TAIL_STEP = 5.5 / 448


def frame(f, frames):
    """The dots of frame f of `frames` as (x, y, r) around the centre (0, 0), y pointing up, in units of the
    spinner's outer radius (no dot reaches past 1)."""
    head = math.pi / 2 - 2 * math.pi * f / frames
    return [(RING * math.cos(head + i * 2 * math.pi / DOTS), RING * math.sin(head + i * 2 * math.pi / DOTS),
             HEAD - i * TAIL_STEP) for i in range(DOTS)]
