#!/usr/bin/python3
"""The Windows program under Wine, seen from the X display: the window is checked by the pixels
of screenshots of the root window, then a second copy, and the close glyph with its question.

    ui_program_test.py RUNNER PROGRAM.exe PREFIX SHOTS_DIR

RUNNER is scripts/wine-run.sh; the program must be built with loopback endpoints.
Without a display the test starts a virtual one (1280 x 800 x 24) for itself.
"""
import os
import signal
import subprocess
import sys
import time
from collections import Counter

from PIL import Image

WIDTH, HEIGHT = 566, 296
WHITE = (255, 255, 255)
GLYPH_GREY = (96, 98, 104)
TRACK_GREY = (210, 212, 216)
FLATTEN = (209, 214, 220)
FILL_BLUE = (61, 150, 255)
LOGO_BLUE = (0, 112, 249)
LOGO_CYAN = (0, 214, 225)

# Bounds for the waits only: a new Wine prefix takes about a minute to set up.
START_LIMIT = 300
EXIT_LIMIT = 60

failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, stderr=subprocess.DEVNULL)
    return Image.open(path).convert("RGB")


class Client:
    """Pixels of the window's client area (inside the one-pixel border)."""

    def __init__(self, image, left, top):
        self.image, self.x0, self.y0 = image, left + 1, top + 1

    def at(self, x, y):
        return self.image.getpixel((self.x0 + x, self.y0 + y))

    def colours(self, left, top, right, bottom):
        return Counter(self.at(x, y) for x in range(left, right) for y in range(top, bottom))


def expected_origin(image):
    # Centred on the work area (the whole virtual screen: no panel), each division truncating.
    return image.width // 2 - WIDTH // 2, image.height // 2 - HEIGHT // 2


def window_ready(image, origin=None):
    left, top = origin or expected_origin(image)
    client = Client(image, left, top)
    try:
        return client.at(59 + 224, 150 + 6) == TRACK_GREY and client.colours(223, 214, 342, 241)[LOGO_BLUE] > 0
    except IndexError:
        return False


def wait_for(predicate, limit, step=0.5):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def check_window(image):
    left, top = expected_origin(image)
    row = [image.getpixel((x, top + HEIGHT // 2)) for x in range(image.width)]
    column = [image.getpixel((left + WIDTH // 2, y)) for y in range(image.height)]
    background = image.getpixel((0, 0))
    inside_x = [x for x, c in enumerate(row) if c != background]
    inside_y = [y for y, c in enumerate(column) if c != background]
    check(inside_x[:1] == [left] and inside_x[-1:] == [left + WIDTH - 1],
          f"the window spans columns {left}-{left + WIDTH - 1} (centred, {WIDTH} wide)")
    check(inside_y[:1] == [top] and inside_y[-1:] == [top + HEIGHT - 1],
          f"the window spans rows {top}-{top + HEIGHT - 1} (centred, {HEIGHT} high)")
    border = Counter([image.getpixel((left, y)) for y in range(top, top + HEIGHT)] +
                     [image.getpixel((x, top)) for x in range(left, left + WIDTH)])
    check(len(border) == 1 and WHITE not in border, f"a one-pixel border of one colour, no title bar: {border}")

    client = Client(image, left, top)
    for name, rect in [("above the status line", (0, 34, 564, 90)),
                       ("between status line and bar", (0, 118, 564, 150)),
                       ("between bar and logo", (0, 163, 564, 214)),
                       ("below the logo", (0, 241, 564, 294)),
                       ("left of the glyphs", (0, 0, 510, 16))]:
        colours = client.colours(*rect)
        check(set(colours) == {WHITE}, f"only white {name}: {colours.most_common(3)}")

    close = client.colours(534, 16, 550, 32)
    check(close[GLYPH_GREY] >= 8 and close[WHITE] >= 150,
          f"close glyph: the grey cross at half size on white: {close.most_common(4)}")
    check(all(abs(r - g) <= 8 and abs(b - r) <= 10 for (r, g, b) in close),
          "close glyph: nothing but the cross's greys and white (no button face)")
    minimise = client.colours(510, 16, 526, 32)
    bar_row = [client.at(x, 16 + 8) for x in range(511, 525)] + [client.at(x, 16 + 7) for x in range(511, 525)]
    check(minimise[GLYPH_GREY] >= 12 and GLYPH_GREY in bar_row and set(minimise) <= {WHITE, GLYPH_GREY} | set(bar_row),
          f"minimise glyph: a grey bar on white: {minimise.most_common(3)}")
    check(set(client.colours(510, 16, 526, 23)) == {WHITE} and set(client.colours(510, 25, 526, 32)) == {WHITE},
          "minimise glyph: white above and below the bar")

    logo = client.colours(223, 214, 342, 241)
    check(logo[LOGO_BLUE] >= 200 and logo[LOGO_CYAN] >= 100 and logo[WHITE] >= 1000,
          f"logo squeezed to 119 x 27 on white: {logo.most_common(3)}")

    track_row = [client.at(x, 156) for x in range(59 + 7, 507 - 7)]
    check(set(track_row) == {TRACK_GREY}, "the track's middle row is the track grey")
    check(client.at(59, 150) == FLATTEN and client.at(506, 162) == FLATTEN,
          "the track's transparent corners flattened over (209,214,220)")
    track = client.colours(59, 150, 507, 163)
    check(FILL_BLUE not in track, "no fill before any progress")
    check(set(client.colours(59, 149, 507, 150)) == {WHITE} and set(client.colours(59, 163, 507, 164)) == {WHITE},
          "white right above and below the track")

    status = client.colours(50, 90, 516, 118)
    check(sum(n for (r, g, b), n in status.items() if r < 96 and g < 96 and b < 96) >= 100,
          "the status line shows dark text")
    return client


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", sys.executable] + sys.argv)
    runner, program, prefix, shots = sys.argv[1:5]
    os.makedirs(shots, exist_ok=True)
    env = dict(os.environ)
    run = [runner, "--prefix", prefix, program]
    # Nothing of an earlier run may hold the single-instance guard.
    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)

    first = subprocess.Popen(run, env=env, start_new_session=True,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        shot = os.path.join(shots, "window.png")
        ready = wait_for(lambda: window_ready(screenshot(shot)), START_LIMIT)
        check(ready, "the window appears")
        if not ready:
            return 1
        # The status line changes while the endpoints fail in turn; then the window stays as it is.
        last = [screenshot(shot).tobytes()]

        def settled():
            time.sleep(1)
            now = screenshot(shot).tobytes()
            same, last[0] = now == last[0], now
            return same

        wait_for(settled, EXIT_LIMIT, step=0)
        image = screenshot(shot)
        check_window(image)

        second = subprocess.run(run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=EXIT_LIMIT)
        check(second.returncode == 0, f"a second copy ends by itself with exit code 0 (got {second.returncode})")
        check(first.poll() is None and window_ready(screenshot(shot)), "the first copy goes on, its window shown")

        # Dragged by the surface: the window follows the pointer at the same offset. The press
        # reads the cursor where it is when handled, so the hand moves at a person's pace.
        left, top = expected_origin(image)
        grab = (left + 1 + 150, top + 1 + 60)
        subprocess.run(["xdotool", "mousemove", str(grab[0]), str(grab[1]), "mousedown", "1", "sleep", "0.3",
                        "mousemove", str(grab[0] + 20), str(grab[1] + 15), "sleep", "0.3",
                        "mousemove", str(grab[0] + 40), str(grab[1] + 30), "sleep", "0.3", "mouseup", "1"],
                       check=True)
        moved = (left + 40, top + 30)
        check(wait_for(lambda: window_ready(screenshot(shot), moved), EXIT_LIMIT),
              "a drag on the surface moves the window by the pointer's travel (40, 30)")
        check(window_ready(screenshot(shot), moved) and not window_ready(screenshot(shot)),
              "the window is no longer at its first place")

        left, top = moved
        before = screenshot(shot).tobytes()
        subprocess.run(["xdotool", "mousemove", str(left + 1 + 542), str(top + 1 + 24), "click", "1"], check=True)
        question = os.path.join(shots, "question.png")
        asked = wait_for(lambda: screenshot(question).tobytes() != before, EXIT_LIMIT)
        check(asked, "the close glyph opens the question")
        check(first.poll() is None, "the question alone ends nothing")
        subprocess.run(["xdotool", "key", "Return"], check=True)
        try:
            code = first.wait(timeout=EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"OK in the question ends the program with exit code 0 (got {code})")
    finally:
        stop(first)
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)
    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
