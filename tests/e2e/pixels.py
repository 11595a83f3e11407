"""The window's pixels as the X server holds them, for checks that a control's look changed."""

import subprocess
import time


class Frame:
    """One capture of the window: `width` x `height` RGB pixels, rows top down."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def changed_in(self, other, box, skip=None):
        """How many pixels inside `box` (left, top, right, bottom, in this frame's pixels) differ
        from `other`, leaving out those inside `skip` (a box, or None)."""
        left, top = max(0, int(box[0])), max(0, int(box[1]))
        right, bottom = min(self.width, int(box[2])), min(self.height, int(box[3]))
        count = 0
        for y in range(top, bottom):
            row = y * self.width * 3
            for x in range(left, right):
                if skip and skip[0] <= x < skip[2] and skip[1] <= y < skip[3]:
                    continue
                i = row + x * 3
                a, b = self.data[i:i + 3], other.data[i:i + 3]
                if abs(a[0] - b[0]) + abs(a[1] - b[1]) + abs(a[2] - b[2]) > 24:
                    count += 1
        return count


def capture(session):
    """The window's pixels now."""
    r = session.call("GET", "/window/rect")
    geometry = f"{r['width']}x{r['height']}+{r['x']}+{r['y']}"
    data = subprocess.run(["import", "-display", session.driver.display, "-window", "root", "-crop", geometry,
                           "+repage", "-depth", "8", "rgb:-"], check=True, capture_output=True, timeout=60).stdout
    return Frame(r["width"], r["height"], data)


def settled(session, tries=6):
    """The window's pixels once two captures in a row are equal (the frame painted)."""
    session.execute_async("const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(d));")
    last = capture(session)
    for _ in range(tries):
        time.sleep(0.05)
        now = capture(session)
        if now.data == last.data:
            return now
        last = now
    return last
