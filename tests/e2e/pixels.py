"""The window's pixels as the X server holds them, for checks that a control's look changed."""

import subprocess
import time


def capture(session, box):
    """The RGB pixels of `box` (left, top, right, bottom, in window pixels) now, rows top down."""
    r = session.call("GET", "/window/rect")
    left, top = max(0, int(box[0])), max(0, int(box[1]))
    right, bottom = min(r["width"], int(box[2]) + 1), min(r["height"], int(box[3]) + 1)
    geometry = f"{right - left}x{bottom - top}+{r['x'] + left}+{r['y'] + top}"
    return subprocess.run(["import", "-display", session.driver.display, "-window", "root", "-crop", geometry,
                           "+repage", "-depth", "8", "rgb:-"], check=True, capture_output=True, timeout=60).stdout


def settled(session, box, tries=4):
    """The pixels of `box` once two captures in a row are equal (the frame painted)."""
    session.execute_async("const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(d));")
    last = capture(session, box)
    for _ in range(tries):
        time.sleep(0.03)
        now = capture(session, box)
        if now == last:
            return now
        last = now
    return last


def changed(a, b):
    """How many pixels of two captures of the same box differ visibly."""
    count = 0
    for i in range(0, min(len(a), len(b)) - 2, 3):
        if abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2]) > 24:
            count += 1
    return count
