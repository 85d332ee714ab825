#!/usr/bin/python3
"""What a blind user hears from the program: Orca, the screen reader, runs headless on an X
display, a window manager, a D-Bus session and a speech server of the test's own (Xvfb,
openbox, dbus-run-session, speech-dispatcher with espeak-ng into a silent audio driver), and
what it says is read from its debug log as it is written.

    screen_reader_test.py PROGRAM FIXTURE_SERVER PORT WORKDIR

PROGRAM must be built with its three endpoints at http://127.0.0.1:PORT/client.php.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import tty

if os.environ.get("STUB_SCREEN_READER_SESSION") != "1":
    # A session bus of our own; the accessibility bus and its registry start from it on demand.
    # Started without the test run's display: the accessibility bus would be published on that
    # display's root window, where the programs of other window tests would find it.
    os.environ["STUB_SCREEN_READER_SESSION"] = "1"
    os.environ.pop("NO_AT_BRIDGE", None)
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)

PROGRAM, SERVER, PORT, WORK = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
LIMIT = 60  # seconds for anything to be said; a loaded machine says it in a few
LAUNCHES = 4

failures = []
started = []  # every process we start, ended in reverse order


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def start(args, **kwargs):
    kwargs.setdefault("stdout", subprocess.DEVNULL)
    kwargs.setdefault("stderr", subprocess.DEVNULL)
    process = subprocess.Popen(args, **kwargs)
    started.append(process)
    return process


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process in started:
        started.remove(process)


def wait_for(predicate, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class Speech:
    """What Orca says, line by line from its debug log. The log is a terminal's: Orca's Python
    writes to a terminal a line at a time, where a file or a pipe would hold lines back."""

    PATTERN = re.compile(r"SPEECH OUTPUT: '(.*)'(?: voice=\w+)?(?:\{.*\})?\s*$")

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.lines = []
        self.said = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            pending += data
            *complete, pending = pending.split(b"\n")
            with self.lock:
                for raw in complete:
                    line = raw.decode("utf-8", "replace")
                    self.lines.append(line)
                    found = self.PATTERN.search(line)
                    if found:
                        self.said.append(found.group(1))

    def mark(self):
        with self.lock:
            return len(self.said)

    def since(self, mark):
        with self.lock:
            return list(self.said[mark:])

    def heard(self, mark, pattern, limit=LIMIT):
        """The first utterance since `mark` that holds `pattern` (a regular expression)."""
        found = []

        def said():
            for text in self.since(mark):
                if re.search(pattern, text):
                    found.append(text)
                    return True
            return False
        wait_for(said, limit)
        return found[0] if found else None


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def desktop(root):
    """An X display, a window manager, a speech server and Orca; their environment."""
    env = dict(os.environ)
    home = os.path.join(root, "orca-home")
    runtime = os.path.join(root, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", LC_ALL="C.UTF-8")

    # The display: Xvfb picks a free number and writes it to us.
    read_end, write_end = os.pipe()
    start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"], pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    env["DISPLAY"] = ":" + number.decode().strip()

    start(["openbox", "--sm-disable"], env=env)
    wait_for(lambda: "window id" in subprocess.run(["xprop", "-display", env["DISPLAY"], "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                   capture_output=True, text=True).stdout)

    # Speech: espeak-ng through speech-dispatcher into libao's silent driver, on a socket of ours.
    config = os.path.join(root, "speechd")
    os.makedirs(os.path.join(config, "modules"))
    with open(os.path.join(config, "speechd.conf"), "w") as f:
        f.write('AudioOutputMethod "libao"\nAddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\nDefaultModule espeak-ng\n')
    open(os.path.join(config, "modules", "espeak-ng.conf"), "w").close()
    with open(os.path.join(home, ".libao"), "w") as f:
        f.write("default_driver=null\n")
    speech_socket = os.path.join(runtime, "speechd.sock")
    env["SPEECHD_ADDRESS"] = "unix_socket:" + speech_socket
    start(["speech-dispatcher", "--run-single", "--timeout", "0", "--communication-method", "unix_socket",
           "--socket-path", speech_socket, "--config-dir", config, "--log-dir", root,
           "--pid-file", os.path.join(runtime, "speechd.pid")], env=env)
    wait_for(lambda: os.path.exists(speech_socket))

    speech = Speech()
    start(["orca", "--debug-file", speech.path], env=env)
    return env, speech


class Program:
    """The fixture server with a road of its own, and one copy of the program."""

    def __init__(self, env, root, name, road):
        self.root = os.path.join(root, name)
        os.makedirs(self.root)
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        installer = os.path.join(self.root, "setup.bin")
        with open(installer, "wb") as f:
            f.write(b"x" * 400000)
        answer = {"md5": "0" * 32, "sessionid": "reader", "url": [{"u": "http://127.0.0.1:{port}/files/setup.exe", "c": 0}]}
        routes = [{"path": "/client.php", "body": json.dumps(answer), "contentType": "application/json"},
                  {"path": "/files/setup.exe", "bodyFile": installer, "bytesPerSecond": 20000}]
        if road == "no endpoint answers":
            routes = [{"path": "/client.php", "body": "down", "status": 503}]
        if road == "write fails":
            with open(os.path.join(home, "Downloads"), "w") as f:
                f.write("not a folder")
        script = os.path.join(self.root, "routes.json")
        with open(script, "w") as f:
            json.dump({"routes": routes}, f)
        self.server = start([SERVER, "--port", str(PORT), "--script", script])
        wait_for(lambda: port_answers(PORT))
        self.program = start([PROGRAM], env=dict(env, HOME=home))

    def end(self):
        stop(self.program)
        stop(self.server)


def key(env, name):
    subprocess.run(["xdotool", "key", name], env=env, check=False, capture_output=True)


def window_count(env, program):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.program.pid)],
                           env=env, capture_output=True, text=True).stdout.split()
    return len(found)


def download_view(env, speech, root, launch):
    """The window named as it appears; on the first launch also the progress, the buttons,
    the close question and what comes back after it."""
    mark = speech.mark()
    run = Program(env, root, f"launch-{launch}", "download")
    try:
        named = speech.heard(mark, r"^Pelkyn frame")
        check(named is not None, f"launch {launch + 1}: the window is named when it appears ({named!r})")
        if named is None:
            return
        progress = speech.heard(mark, r"^\d+ percent")
        check(progress is not None, f"launch {launch + 1}: the progress is spoken without a key ({progress!r})")
        # The progress comes after the window's activation, however it reached Orca: by then a
        # second activation would have been said too.
        names = [s for s in speech.since(mark) if re.search(r"^Pelkyn frame", s)]
        check(len(names) == 1, f"launch {launch + 1}: the window is named once ({len(names)} times)")
        if launch != 0:
            return
        mark = speech.mark()
        key(env, "Tab")
        check(speech.heard(mark, r"^关闭 push button") is not None, "Tab: the close glyph is spoken with its role")
        mark = speech.mark()
        key(env, "shift+Tab")
        check(speech.heard(mark, r"^最小化 push button") is not None, "Shift+Tab: the minimise glyph is spoken with its role")
        key(env, "Tab")
        mark = speech.mark()
        key(env, "space")
        question = speech.heard(mark, "尚未完成下载，是否取消下载")
        check(question is not None, f"Space on the close glyph: the close question is spoken ({question!r})")
        check(wait_for(lambda: window_count(env, run) == 2, 10), "the question is open")
        mark = speech.mark()
        key(env, "Escape")
        check(wait_for(lambda: window_count(env, run) == 1, 10) and run.program.poll() is None,
              "Esc dismisses the question and the program goes on")
        back = speech.heard(mark, r"^Pelkyn frame")
        check(back is not None, f"after the question the window is named again ({back!r})")
        focus = speech.heard(mark, r"^关闭 push button")
        check(focus is not None, "and the close glyph, which has the focus, is spoken again")
    finally:
        run.end()
        print("    said: " + " | ".join(speech.since(mark))[:2000], flush=True)


def endpoints_fail(env, speech, root):
    mark = speech.mark()
    run = Program(env, root, "exhausted", "no endpoint answers")
    try:
        check(speech.heard(mark, r"^Pelkyn frame") is not None, "every endpoint failing: the window is named")
        final = speech.heard(mark, "下载异常，请重新打开APP进行下载")
        check(final is not None, f"the final status text is spoken when it appears ({final!r})")
    finally:
        run.end()
        print("    said: " + " | ".join(speech.since(mark))[:2000], flush=True)


def error_view(env, speech, root):
    mark = speech.mark()
    run = Program(env, root, "error", "write fails")
    try:
        check(speech.heard(mark, r"^Pelkyn frame") is not None, "error view: the window is named")
        text = speech.heard(mark, "下载发生错误,错误码23")
        check(text is not None, f"the error view's text is spoken when it appears ({text!r})")
        after = speech.mark()
        for _ in range(3):
            key(env, "Tab")
        check(speech.heard(after, r"^帮助 push button") is not None, "three Tabs: the help button is spoken with its role")
        spoken = speech.since(after)
        check(not any(re.search(r"percent", s) for s in spoken), f"the hidden bar is not spoken: {spoken}")
        mark = after
    finally:
        run.end()
        print("    said: " + " | ".join(speech.since(mark))[:2000], flush=True)


def main():
    root = os.path.abspath(WORK)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    began = time.monotonic()
    try:
        env, speech = desktop(root)
        if not check(speech.heard(0, "Screen reader on") is not None, "Orca starts and speaks"):
            return 1
        for launch in range(LAUNCHES):
            download_view(env, speech, root, launch)
        endpoints_fail(env, speech, root)
        error_view(env, speech, root)
    finally:
        for process in reversed(list(started)):
            stop(process)
        if "speech" in locals():
            with open(os.path.join(root, "orca-debug.log"), "w") as f:
                f.write("\n".join(speech.lines) + "\n")
        print(f"ran for {time.monotonic() - began:.1f} s", flush=True)
    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
