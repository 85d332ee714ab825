#!/usr/bin/python3
"""The program as a screen reader sees it: its accessible tree read over AT-SPI, in a D-Bus
session and with an accessibility bus of the test's own, in the download view and in the error
view; the changes it announces; and the keyboard, with real key presses (xdotool).

    accessibility_program_test.py PROGRAM FIXTURE_SERVER PORT WORKDIR

PROGRAM must be built with its three endpoints at http://127.0.0.1:PORT/client.php. Needs a
display (the test suite runs under xvfb-run).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


if os.environ.get("STUB_A11Y_SESSION") != "1":
    # A session bus of our own; the accessibility bus and its registry start from it on demand.
    os.environ["STUB_A11Y_SESSION"] = "1"
    os.environ.pop("NO_AT_BRIDGE", None)
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

PROGRAM, SERVER, PORT, WORK = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
LIMIT = 60

events = []


def on_event(event):
    try:
        events.append((event.type, event.source.getRoleName(), event.source.name, event.detail1, event.any_data))
    except Exception:  # the source went while the event travelled
        pass


def pump(seconds=0.05):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def wait_for(predicate, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if predicate():
                return True
        except Exception:
            pass
        pump()
    return False


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=False, capture_output=True, text=True).stdout


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Run:
    """The fixture server and one copy of the program with a profile folder of its own."""

    def __init__(self, name, downloads_is_a_file):
        self.root = os.path.join(WORK, name)
        shutil.rmtree(self.root, ignore_errors=True)
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        if downloads_is_a_file:
            with open(os.path.join(home, "Downloads"), "w") as f:
                f.write("not a folder")
        installer = os.path.join(self.root, "setup.bin")
        with open(installer, "wb") as f:
            f.write(b"x" * 400000)
        script = os.path.join(self.root, "routes.json")
        answer = {"md5": "0" * 32, "sessionid": "a11y",
                  "url": [{"u": "http://127.0.0.1:{port}/files/setup.exe", "c": 0}]}
        with open(script, "w") as f:
            # A download slow enough to be read while it goes.
            json.dump({"routes": [{"path": "/client.php", "body": json.dumps(answer), "contentType": "application/json"},
                                  {"path": "/files/setup.exe", "bodyFile": installer, "bytesPerSecond": 20000}]}, f)
        self.server = subprocess.Popen([SERVER, "--port", str(PORT), "--script", script],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The program asks its endpoint a second after it starts; a loaded machine may take
        # longer than that to bring the server up, so the program starts once the port answers.
        wait_for(lambda: port_answers(PORT))
        self.program = subprocess.Popen([PROGRAM], env=dict(os.environ, HOME=home),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.frame = None
        self.window = None

    def find_frame(self):
        def found():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.program.pid and app.childCount > 0:
                    for child in app:
                        if child.getRoleName() == "frame" and child.name == "Pelkyn":
                            self.frame = child
                            return True
            return False
        wait_for(found)
        ids = xdotool("search", "--onlyvisible", "--pid", self.program.pid).split()
        self.window = ids[0] if ids else None
        return self.frame

    def children(self):
        return [self.frame.getChildAtIndex(i) for i in range(self.frame.childCount)]

    def end(self):
        for process in (self.program, self.server):
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
            process.wait()


def describe(accessible):
    states = accessible.getState()
    return {
        "role": accessible.getRoleName(),
        "name": accessible.name,
        "visible": states.contains(pyatspi.STATE_VISIBLE) and states.contains(pyatspi.STATE_SHOWING),
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
    }


def check_tree(run, expected, view):
    got = [describe(c) for c in run.children()]
    check([(d["role"], d["name"]) for d in got] == [(r, n) for r, n, _ in expected],
          f"{view}: the frame 'Pelkyn' holds exactly the visible controls in order: {[(d['role'], d['name']) for d in got]}")
    for d, (role, name, focusable) in zip(got, expected):
        check(d["visible"], f"{view}: {role} '{name}' is visible and showing")
        check(d["focusable"] == focusable, f"{view}: {role} '{name}' is {'' if focusable else 'not '}focusable")


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def grab(x, y, width, height, path):
    from PIL import Image
    subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", path],
                   check=True, stderr=subprocess.DEVNULL)
    return Image.open(path).convert("RGB")


def focused_name(run):
    for c in run.children():
        if c.getState().contains(pyatspi.STATE_FOCUSED):
            return (c.getRoleName(), c.name, c.getIndexInParent())
    return None


def download_view():
    run = Run("download", downloads_is_a_file=False)
    try:
        if not check(run.find_frame() is not None, "download view: the program's frame is on the AT-SPI bus, named 'Pelkyn'"):
            return
        check(run.frame.parent.getRoleName() == "application", "the frame is a top level of the application")
        bar = None

        def progressing():
            nonlocal bar
            children = run.children()
            bars = [c for c in children if c.getRoleName() == "progress bar"]
            if not bars or bars[0].queryValue().currentValue < 1:
                return False
            bar = bars[0]
            return True
        check(wait_for(progressing), "the bar's value moves with the download")

        def consistent():
            value = bar.queryValue().currentValue
            status = [c for c in run.children() if c.getRoleName() == "label"][0].name
            return status == f"下载中......已下载{int(value)}%" and value == bar.queryValue().currentValue
        check(wait_for(consistent, 20), "the status line's name is the text shown, with the bar's value as its per cent")
        status = [c for c in run.children() if c.getRoleName() == "label"][0].name
        check_tree(run, [("push button", "关闭", True), ("push button", "最小化", True), ("image", "Pelkyn", False),
                         ("label", status, False), ("progress bar", "下载进度", False)], "download view")
        value = bar.queryValue()
        check((value.minimumValue, value.maximumValue) == (0.0, 100.0) and 0 < value.currentValue <= 100,
              f"the bar's range is 0-100 and its value the per cent shown: {value.currentValue}")
        frame_box = extents(run.frame)
        bar_box = extents(bar)
        check(bar_box == (frame_box[0] + 1 + 59, frame_box[1] + 1 + 150, 448, 13),
              f"the bar is where it is drawn: {bar_box} in the frame at {frame_box}")
        pump(1.5)
        names = [e for e in events if e[0].startswith("object:property-change:accessible-name") and e[1] == "label"]
        values = [e for e in events if e[0] in ("object:property-change:accessible-value", "object:value-changed")
                  and e[1] == "progress bar"]
        check(len(names) >= 2, f"the status text's changes raise name-change events ({len(names)} seen)")
        check(len(values) >= 2, f"the bar's value changes raise value-change events ({len(values)} seen)")

        # The keyboard: nothing is focused and no cue is drawn until Tab; then the close glyph
        # has the focus and its cue, and Space asks the close question, which Esc answers.
        check(focused_name(run) is None, "no control has the focus at start")
        glyph = (frame_box[0] + 1 + 534, frame_box[1] + 1 + 16)
        xdotool("windowfocus", "--sync", run.window)
        before = grab(*glyph, 16, 16, os.path.join(run.root, "glyph-before.png"))
        check(all(before.getpixel((x, 0)) == (255, 255, 255) for x in range(16)),
              "before Tab the close glyph's top row is white: no cue for the mouse")
        events.clear()
        xdotool("key", "Tab")
        check(wait_for(lambda: focused_name(run) == ("push button", "关闭", 0), 10),
              "Tab moves the focus to the close glyph (the focused state on '关闭')")
        pump(0.5)
        check(any(e[0] == "object:state-changed:focused" and e[2] == "关闭" and e[3] == 1 for e in events),
              f"the focus change raises a focused event: {[e for e in events if 'focus' in e[0]]}")
        time.sleep(0.3)
        after = grab(*glyph, 16, 16, os.path.join(run.root, "glyph-after-tab.png"))
        dots = [after.getpixel((x, 0)) for x in range(0, 16, 2)]
        gaps = [after.getpixel((x, 0)) for x in range(1, 16, 2)]
        check(all(p == (0, 0, 0) for p in dots) and all(p == (255, 255, 255) for p in gaps),
              f"after Tab the focus cue dots the glyph's edge: {dots[:3]} / {gaps[:3]}")
        xdotool("key", "shift+Tab")
        check(wait_for(lambda: focused_name(run) == ("push button", "最小化", 1), 10), "Shift+Tab goes back round to the minimise glyph")
        xdotool("key", "Tab")
        check(wait_for(lambda: focused_name(run) == ("push button", "关闭", 0), 10), "and Tab round again to the close glyph")
        xdotool("key", "space")
        check(wait_for(lambda: len(xdotool("search", "--onlyvisible", "--pid", run.program.pid).split()) == 2, 10),
              "Space on the close glyph opens the close question")
        questions = [w for w in xdotool("search", "--onlyvisible", "--pid", run.program.pid).split() if w != run.window]
        if questions:
            xdotool("windowfocus", "--sync", questions[0])
            xdotool("key", "Escape")
        check(wait_for(lambda: len(xdotool("search", "--onlyvisible", "--pid", run.program.pid).split()) == 1, 10)
              and run.program.poll() is None, "Esc answers the question with Cancel and the program goes on")
        print("tree (download view):")
        print(f"  frame '{run.frame.name}' {frame_box}")
        for c in run.children():
            v = f" value {c.queryValue().currentValue:g} of {c.queryValue().minimumValue:g}-{c.queryValue().maximumValue:g}" \
                if c.getRoleName() == "progress bar" else ""
            print(f"    {c.getRoleName()} '{c.name}' {extents(c)}{v}")
    finally:
        run.end()


def error_view():
    run = Run("error", downloads_is_a_file=True)
    try:
        if not check(run.find_frame() is not None, "error view: the program's frame is on the AT-SPI bus"):
            return
        check(wait_for(lambda: any(c.name == "帮助" for c in run.children())), "the error view shows its buttons")
        pump(0.5)
        check_tree(run, [("push button", "关闭", True), ("push button", "最小化", True), ("image", "Pelkyn", False),
                         ("push button", "帮助", True), ("push button", "关闭", True),
                         ("alert", "下载发生错误,错误码23", False)], "error view")
        check(not any(c.getRoleName() == "progress bar" for c in run.children()), "error view: the hidden bar is not exposed")
        check(any(e[0].startswith("object:children-changed:add") for e in events)
              and any(e[0].startswith("object:children-changed:remove") for e in events),
              "the switch of views raises children-changed events")
        check(any(e[0] == "object:state-changed:showing" and e[1] == "alert" and e[2] == "下载发生错误,错误码23" and e[3] == 1
                  for e in events), "the error line is raised as an alert as it appears, with its text")
        print("tree (error view):")
        print(f"  frame '{run.frame.name}' {extents(run.frame)}")
        for c in run.children():
            print(f"    {c.getRoleName()} '{c.name}' {extents(c)}")
        # Four Tabs reach the close button of the error view; Enter presses it: the program ends.
        xdotool("windowfocus", "--sync", run.window)
        for _ in range(4):
            xdotool("key", "Tab")
        check(wait_for(lambda: focused_name(run) == ("push button", "关闭", 4), 10),
              "four Tabs reach the close button of the error view")
        xdotool("key", "Return")
        try:
            code = run.program.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"Enter on the close button ends the program with exit code 0 (got {code})")
    finally:
        run.end()


def main():
    os.makedirs(WORK, exist_ok=True)
    pyatspi.Registry.registerEventListener(
        on_event, "object:property-change:accessible-name", "object:property-change:accessible-value",
        "object:value-changed", "object:state-changed:focused", "object:state-changed:showing",
        "object:children-changed")
    download_view()
    events.clear()
    error_view()
    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
