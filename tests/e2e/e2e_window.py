#!/usr/bin/env python3
"""End-to-end test: the real lumenfold in a real X window (Xvfb), driven with
xdotool, converting real XPS files with the real xps2img.

It checks that the first-run hint comes before the window, saves screenshots of
the hint, the full layout and the finished batch as artifacts, fills the list
through the open dialog, saves the output folder, runs a batch and checks the
images, config.ini and debug.txt that it leaves, then closes the window as a user
does and expects exit code 0. A second run closes the window while a converter
that ignores SIGTERM, and has a child that ignores it too, runs: the program must
stop both and end at once. A third opens an OpenXPS file (.oxps) from the command
line and converts it. A fourth clicks "清空目录" while a slow converter runs: every
page stays. A fifth closes the window while a row's thumbnail is being made: the
maker and its child go too. Then, on a 1280x800 screen with a screen reader's AT-SPI bus: the window
at scale 2 lies wholly on the screen, and every control has a meaningful name and
each row's state is said in words; two files of one name from two folders keep all
their pages, and a drop of a file whose name is not valid UTF-8 with a valid one
after it lists the valid one and names the other. Every close waits until the
window is mapped and has painted.
"""

import argparse
import contextlib
import ctypes
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

MAIN_SIZE = (771, 504)
# What the user types into the open dialog's name field.
CHOSEN_FILES = '"second file.xps" "报告 一.xps"'


class Failure(Exception):
    pass


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def started_telling(command, what):
    """Starts a server that writes where it can be reached on the descriptor it is
    given ("FD" in its command); returns the process and that line."""
    read_fd, write_fd = os.pipe()
    command = [part.replace("FD", str(write_fd)) for part in command]
    server = subprocess.Popen(command, pass_fds=[write_fd], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        line = pipe.readline().strip()
    if not line:
        raise Failure(what + " did not start")
    return server, line


class Display:
    def __init__(self, screen="1280x900", accessible=False):
        self.screen = tuple(int(n) for n in screen.split("x"))
        self.bus = None
        # Without -noreset the server starts afresh whenever its last client leaves:
        # a program that connects meanwhile fails to start, and the keys bound for
        # typing are gone.
        self.server, number = started_telling(
            ["Xvfb", "-displayfd", "FD", "-screen", "0", screen + "x24", "-nolisten", "tcp",
             "-noreset"], "Xvfb")
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name)
        if accessible:
            self.start_accessibility_bus()

    def start_accessibility_bus(self):
        """A session bus of our own with the AT-SPI bus on it, as a desktop with a
        screen reader has; programs started with env find it and register there."""
        self.bus, address = started_telling(
            ["dbus-daemon", "--session", "--nofork", "--print-address=FD"], "the session bus")
        self.env.update(DBUS_SESSION_BUS_ADDRESS=address, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        # Started before any program, so that each finds the AT-SPI bus at its start.
        run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
            "org.a11y.Bus.GetAddress", env=self.env)

    def close(self):
        if self.bus:
            # The AT-SPI bus launcher ends with the session bus it serves.
            self.bus.terminate()
            self.bus.wait(10)
        self.server.terminate()
        self.server.wait(10)

    def geometry(self, wid):
        """The window's place and size on the screen: x, y, width, height."""
        shell = self.xdotool("getwindowgeometry", "--shell", wid)
        values = dict(line.split("=", 1) for line in shell.split())
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def accessibles(self, atspi_tree, application="lumenfold"):
        """What a screen reader finds of the program (atspi_tree.py): a list of
        {depth, role, name, description, extents}, empty while it is not on the bus."""
        listing = subprocess.run(["/usr/bin/python3", atspi_tree, application], check=True,
                                 capture_output=True, text=True, env=self.env, timeout=60)
        return [json.loads(line) for line in listing.stdout.splitlines()]

    def xdotool(self, *args):
        return run("xdotool", *args, env=self.env)

    def visible_windows(self, window_class="lumenfold"):
        """Visible top-level windows of a program (by its window class), as {id: (width, height)}."""
        try:
            ids = self.xdotool("search", "--onlyvisible", "--class", window_class).split()
        except subprocess.CalledProcessError:
            return {}
        windows = {}
        for wid in ids:
            try:
                shell = self.xdotool("getwindowgeometry", "--shell", wid)
            except subprocess.CalledProcessError:
                continue  # closed since the search
            values = dict(line.split("=", 1) for line in shell.split())
            windows[wid] = (int(values["WIDTH"]), int(values["HEIGHT"]))
        return windows

    def connect(self):
        """A connection of our own to the server through libX11, and the library."""
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(XEvent)]
        x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
        x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int)]
        x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        connection = x11.XOpenDisplay(self.name.encode())
        if not connection:
            raise Failure("cannot connect to " + self.name)
        return x11, connection

    def bind_keys_for(self, text):
        """Gives each character of text that the keyboard map lacks a spare key of its
        own, before any program starts. Left to itself, xdotool maps such a character to
        a spare key for a moment and maps it back after the key press; a window that
        reads the press late, on a busy machine, then reads it with the old map, and the
        character is lost."""
        x11, connection = self.connect()
        try:
            first, last = ctypes.c_int(), ctypes.c_int()
            x11.XDisplayKeycodes(connection, ctypes.byref(first), ctypes.byref(last))
            per_key = ctypes.c_int()
            count = last.value - first.value + 1
            keysyms = x11.XGetKeyboardMapping(connection, first.value, count,
                                              ctypes.byref(per_key))
            spare = [first.value + key for key in range(count)
                     if not any(keysyms[key * per_key.value + level]
                                for level in range(per_key.value))]
            x11.XFree(keysyms)
            missing = sorted({c for c in text if not c.isascii()})
            if len(missing) > len(spare):
                raise Failure("the keyboard map has no room for " + "".join(missing))
            for char, keycode in zip(missing, spare):
                # The keysym of any Unicode character.
                keysym = (ctypes.c_ulong * 1)(0x01000000 + ord(char))
                x11.XChangeKeyboardMapping(connection, keycode, 1, keysym, 1)
            x11.XSync(connection, 0)
        finally:
            x11.XCloseDisplay(connection)

    def ready(self, wid):
        """The window is mapped and viewable, takes WM_DELETE_WINDOW, and has painted
        its content (more than one colour): the program has come to its event loop.
        Without a window manager a close that comes before then may be lost, in any
        Qt program."""
        try:
            if "Map State: IsViewable" not in run("xwininfo", "-id", wid, env=self.env):
                return False
            if "WM_DELETE_WINDOW" not in run("xprop", "-id", wid, "WM_PROTOCOLS", env=self.env):
                return False
            colours = subprocess.run(["import", "-window", wid, "-format", "%k", "info:"],
                                     check=True, capture_output=True, text=True, env=self.env)
            return int(colours.stdout.split()[0]) > 1
        except (subprocess.CalledProcessError, ValueError, IndexError):
            return False

    def close_window(self, wid):
        """Asks the window to close as a window manager does when the user clicks its
        close button: a WM_DELETE_WINDOW message (xdotool's windowclose would destroy
        the window instead, which no user can do), once the window is ready for it."""
        wait_for("the window to be ready to close", lambda: self.ready(wid), 30)
        time.sleep(0.3)
        x11, connection = self.connect()
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(wid)
        event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(connection, int(wid), 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
        x11.XCloseDisplay(connection)

    def signature(self, wid, area):
        """A digest of what the window shows in the area (x, y, width, height)."""
        x, y, width, height = area
        return run("import", "-window", wid, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                   "-format", "%#", "info:", env=self.env)

    def screenshot(self, wid, path):
        run("import", "-window", wid, path, env=self.env)

    def click(self, wid, x, y):
        self.xdotool("mousemove", "--window", wid, str(x), str(y))
        self.xdotool("click", "1")

    def drag(self, source, target, x, y, accepted):
        """Presses on the source window and moves onto the target at (x, y) in steps,
        so that the drag-and-drop protocol sees the pointer travel; lets go once
        accepted() has returned: a drop before the target has answered would be
        dropped on nothing."""
        self.xdotool("mousemove", "--window", source, "80", "60")
        self.xdotool("mousedown", "1")
        for step in range(1, 6):
            time.sleep(0.1)
            self.xdotool("mousemove", "--window", target, str(x - 50 + 10 * step), str(y))
        accepted()
        self.xdotool("mouseup", "1")

    def keys(self, wid, *keys):
        self.xdotool("windowfocus", "--sync", wid)
        self.xdotool("key", "--clearmodifiers", *keys)

    def type(self, wid, text):
        """Types text; characters beyond ASCII need keys from bind_keys_for first."""
        self.xdotool("windowfocus", "--sync", wid)
        self.xdotool("type", "--delay", "20", text)


def wait_for(what, predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise Failure("timed out waiting for " + what)


def main_window(display):
    for wid, size in display.visible_windows().items():
        if size == MAIN_SIZE:
            return wid
    return None


def other_window(display, main):
    """A visible Lumenfold window that is not the main one: a box or the dialog."""
    for wid in display.visible_windows():
        if wid != main:
            return wid
    return None


def dismiss(display, wid):
    display.keys(wid, "Return")
    wait_for("the box to close", lambda: wid not in display.visible_windows(), 20)


class Output:
    """What a helper program writes to its standard output, read line by line."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.lines = []
        self.partial = b""

    def wait_for(self, line, timeout=30.0):
        deadline = time.monotonic() + timeout
        while line not in self.lines:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("timed out waiting for the drag source to say " + line)
            if not select.select([self.pipe], [], [], left)[0]:
                continue
            chunk = os.read(self.pipe.fileno(), 4096)
            if not chunk:
                raise Failure("the drag source ended before it said " + line)
            *complete, self.partial = (self.partial + chunk).split(b"\n")
            self.lines += [text.decode() for text in complete]


def drag_onto_the_list(args, display, env, log, main, paths, helpers):
    """Drags the files (a path, or a list of paths as text or as the system's bytes)
    onto the list from another program, as from a file manager.
    The program is added to helpers and must run on until the caller ends it: the
    window asks it for the file names when it gets to the drop, which on a busy
    machine can be well after the drop was sent. What the test does to the window
    afterwards reaches it after the drop."""
    if not isinstance(paths, list):
        paths = [paths]
    source_app = subprocess.Popen([args.drag_source] + paths, env=env, stdout=subprocess.PIPE,
                                  stderr=log)
    helpers.append(source_app)
    said = Output(source_app.stdout)
    source = wait_for("the drag source",
                      lambda: next(iter(display.visible_windows("drag_source")), None))
    time.sleep(0.5)
    display.drag(source, main, 300, 200, lambda: said.wait_for("accepted"))
    said.wait_for("ended copy")


def end_helpers(helpers):
    for helper in helpers:
        helper.terminate()
        helper.wait(10)


def kill_left_over(app):
    """Ends a program that a failed check left running; a passing test has closed it
    as a user would (see ended)."""
    if app.poll() is None:
        app.kill()
        app.wait(10)


@contextlib.contextmanager
def watched(display, args, app, shot, helpers=(), strays=()):
    """Around a scenario's steps: the screen kept as shot when a check fails, and
    whatever is left running ended afterwards (helpers, the program, stray pids)."""
    try:
        yield
    except Failure:
        display.screenshot("root", os.path.join(args.artifacts, shot))
        raise
    finally:
        end_helpers(helpers)
        kill_left_over(app)
        for pid in strays:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


def ended(app, timeout, when):
    try:
        code = app.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure("lumenfold was still running %d s %s" % (timeout, when))
    if code != 0:
        raise Failure("lumenfold ended with %s %s" % (code, when))


def program_folder(args, root, number, converter):
    """A program folder of its own beside an output folder, with config.ini naming
    the output folder: lumenfold and the given converter in it."""
    program_dir = os.path.join(root, "program %d" % number)
    output = os.path.join(root, "output %d" % number)
    for folder in (program_dir, output):
        os.makedirs(folder)
    shutil.copy2(args.lumenfold, program_dir)
    shutil.copy2(converter, os.path.join(program_dir, "xps2img"))
    with open(os.path.join(program_dir, "config.ini"), "wb") as f:
        f.write(b"[config]\r\nsavedir=" + output.encode() + b"\r\n")
    return program_dir, output


def pid_in(path):
    with open(path) as f:
        return int(f.read().strip())


def running(pid):
    """Whether the process runs (a killed one left to init as a zombie does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state not in ("Z", "X")


def expect_gone(pid, what):
    if running(pid):
        raise Failure(what + " outlived the program")


def closing_during_the_batch(args, display, root, env, log):
    """A converter that ignores SIGTERM, and has started a child that ignores it too,
    runs for a minute; the user closes the window."""
    program_dir, output = program_folder(args, root, 2, args.fake_converter)
    pid_file = os.path.join(root, "converter.pid")
    child_file = os.path.join(root, "converter child.pid")
    env = dict(env, FAKE_XPS2IMG_MODE="family", FAKE_XPS2IMG_PIDFILE=pid_file,
               FAKE_XPS2IMG_CHILD=child_file)
    app = subprocess.Popen([os.path.join(program_dir, "lumenfold")], env=env,
                           stdout=log, stderr=subprocess.STDOUT)
    strays = []
    helpers = []
    with watched(display, args, app, "failure-closing.png", helpers, strays=strays):
        main = wait_for("the second main window", lambda: main_window(display))
        time.sleep(0.5)
        drag_onto_the_list(args, display, env, log, main,
                           os.path.join(root, "input files", "dropped.xps"), helpers)

        display.click(main, 119 + 53, 8 + 12)
        wait_for("the converter to run", lambda: os.path.exists(pid_file), 30)
        converter = pid_in(pid_file)
        strays.append(converter)
        strays.append(pid_in(child_file))
        display.close_window(main)
        # It would run for a minute; SIGTERM is ignored, SIGKILL comes after 3 s.
        ended(app, 20, "after the window was closed during the batch")
        expect_gone(converter, "the converter")
        wait_for("the converter's child to be gone", lambda: not running(strays[-1]), 10)
        if os.path.exists(os.path.join(program_dir, "debug.txt")):
            raise Failure("debug.txt was written by a batch that was stopped")
        if os.listdir(output):
            raise Failure("the stopped batch left %s" % os.listdir(output))


def closing_while_a_thumbnail_is_made(args, display, root, env, log):
    """The pointer rests on a row, so its first page is being made (by a maker that
    ignores SIGTERM and has a child that does too); the user closes the window: the
    maker and its child go with it."""
    program_dir, _ = program_folder(args, root, 7, args.fake_converter)
    pid_file = os.path.join(root, "maker.pid")
    child_file = os.path.join(root, "maker child.pid")
    env = dict(env, FAKE_XPS2IMG_MODE="family", FAKE_XPS2IMG_PIDFILE=pid_file,
               FAKE_XPS2IMG_CHILD=child_file)
    app = subprocess.Popen([os.path.join(program_dir, "lumenfold"), "dropped.xps"],
                           cwd=os.path.join(root, "input files"), env=env, stdout=log,
                           stderr=subprocess.STDOUT)
    strays = []
    with watched(display, args, app, "failure-thumbnail.png", strays=strays):
        main = wait_for("the main window for the thumbnail", lambda: main_window(display))
        wait_for("the main window to be ready", lambda: display.ready(main))
        # Tooltips show in the active window only; then the pointer rests over the
        # first row's path, below the column headers.
        display.xdotool("windowfocus", "--sync", main)
        display.xdotool("mousemove", "--window", main, "100", str(41 + 30))
        display.xdotool("mousemove", "--window", main, "101", str(41 + 31))
        wait_for("the thumbnail maker", lambda: os.path.exists(child_file), 30)
        strays.extend([pid_in(pid_file), pid_in(child_file)])
        display.close_window(main)
        ended(app, 20, "after the window was closed while a thumbnail was made")
        expect_gone(strays[0], "the thumbnail maker")
        wait_for("the thumbnail maker's child to be gone", lambda: not running(strays[1]), 10)


def clearing_while_the_converter_runs(args, display, root, env, log):
    """The user clicks "清空目录" while a slow converter is between its two pages: the
    click is not taken, then or later, and both pages stay."""
    program_dir, output = program_folder(args, root, 4, args.fake_converter)
    go = os.path.join(root, "second page")
    env = dict(env, FAKE_XPS2IMG_MODE="pages", FAKE_XPS2IMG_GO=go)
    app = subprocess.Popen([os.path.join(program_dir, "lumenfold"), "dropped.xps"],
                           cwd=os.path.join(root, "input files"), env=env, stdout=log,
                           stderr=subprocess.STDOUT)
    with watched(display, args, app, "failure-clearing.png"):
        main = wait_for("the main window for clearing", lambda: main_window(display))
        wait_for("the main window to be ready", lambda: display.ready(main))
        display.click(main, 119 + 53, 8 + 12)
        wait_for("the first page", lambda: os.path.exists(os.path.join(output, "dropped-1.jpeg")))
        clear_button = (692, 448 + 6, 72, 22)
        click_while_busy(display, main, clear_button)
        open(go, "w").close()
        done = wait_for("the end of the batch", lambda: other_window(display, main), 60)
        expect_names(output, ["dropped-1.jpg", "dropped-2.jpg"])
        dismiss(display, done)
        display.close_window(main)
        ended(app, 30, "after the window of the cleared batch was closed")


def click_while_busy(display, wid, button):
    """Clicks the flat button (x, y, width, height in the window) while the program
    waits for a converter, and returns once the program has read the click. While it
    waits it takes no pointer motion, but it does see the pointer enter and leave the
    window: the button is drawn raised once the pointer's entering the window onto it
    has been read, and flat again once its leaving has, which comes after the click.
    The pointer then rests on the button again, as a user's does."""
    x, y, width, height = button
    display.xdotool("mousemove", "0", "0")
    flat = display.signature(wid, button)
    display.xdotool("mousemove", "--window", wid, str(x + width // 2), str(y + height // 2))
    wait_for("the button to be drawn raised", lambda: display.signature(wid, button) != flat, 20)
    display.xdotool("click", "1")
    display.xdotool("mousemove", "0", "0")
    wait_for("the button to be drawn flat again",
             lambda: display.signature(wid, button) == flat, 20)
    # Back over the button, as a user's pointer rests where it clicked.
    display.xdotool("mousemove", "--window", wid, str(x + width // 2), str(y + height // 2))
    wait_for("the button to be drawn raised again",
             lambda: display.signature(wid, button) != flat, 20)


def expect_names(output, expected):
    """The output folder holds exactly the expected files."""
    found = sorted(os.listdir(output))
    if found != sorted(expected):
        raise Failure("output folder holds %s, expected %s" % (found, sorted(expected)))


def expect_jpegs(output, expected):
    """The output folder holds exactly the expected files, each a JPEG."""
    expect_names(output, expected)
    for name in expected:
        with open(os.path.join(output, name), "rb") as f:
            if f.read(3) != b"\xff\xd8\xff":
                raise Failure(name + " is not a JPEG")


def opening_openxps_from_the_command_line(args, display, root, env, log):
    """An .oxps file, as Windows' own XPS writer saves them, opened with the program
    (as the file manager's "Open with" does) and converted."""
    program_dir, output = program_folder(args, root, 3, args.xps2img)
    inputs = os.path.join(root, "input files")
    app = subprocess.Popen([os.path.join(program_dir, "lumenfold"), "printed.oxps"], cwd=inputs,
                           env=env, stdout=log, stderr=subprocess.STDOUT)
    with watched(display, args, app, "failure-oxps.png"):
        main = wait_for("the main window with the .oxps file", lambda: main_window(display))
        wait_for("the main window to be ready", lambda: display.ready(main))
        display.click(main, 119 + 53, 8 + 12)
        done = wait_for("the end of the .oxps batch", lambda: other_window(display, main), 120)
        # The prefix drops the whole five-character extension.
        expect_jpegs(output, ["printed-1.jpg"])
        dismiss(display, done)
        display.close_window(main)
        ended(app, 30, "after the window of the .oxps batch was closed")


def scenario(args, display, root):
    program_dir = os.path.join(root, "program")
    inputs = os.path.join(root, "input files")
    output = os.path.join(root, "output folder")
    home = os.path.join(root, "home")
    for folder in (program_dir, inputs, output, home):
        os.makedirs(folder)
    os.chmod(home, 0o700)
    shutil.copy2(args.lumenfold, program_dir)
    shutil.copy2(args.xps2img, program_dir)
    run(args.make_fixtures, inputs)

    env = base_env(display, home)
    log = open(os.path.join(args.artifacts, "lumenfold.log"), "w")
    display.bind_keys_for(CHOSEN_FILES)
    app = subprocess.Popen([os.path.join(program_dir, "lumenfold")], env=env, cwd=inputs,
                           stdout=log, stderr=subprocess.STDOUT)
    helpers = []
    with watched(display, args, app, "failure.png", helpers):
        # No config.ini yet: the first-run hint comes alone, before the window.
        hint = wait_for("the first-run hint",
                        lambda: next(iter(display.visible_windows()), None))
        time.sleep(0.5)
        if main_window(display):
            raise Failure("the main window was visible before the first-run hint was closed")
        display.screenshot(hint, os.path.join(args.artifacts, "first-run-hint.png"))
        dismiss(display, hint)

        main = wait_for("the main window", lambda: main_window(display))
        time.sleep(0.5)
        display.screenshot(main, os.path.join(args.artifacts, "layout.png"))

        # Fill the list through the open dialog: it opens in the folder the program was
        # started in, where both files are chosen by name. (Typing the folder's path
        # first would race with the completion list the dialog pops up while it reads
        # the folder.)
        display.click(main, 8 + 52, 8 + 12)
        dialog = wait_for("the open dialog", lambda: other_window(display, main))
        time.sleep(0.5)
        display.type(dialog, CHOSEN_FILES)
        display.keys(dialog, "Return")
        wait_for("the open dialog to close", lambda: dialog not in display.visible_windows(), 20)

        # Drag a third file onto the list from another program, as from a file manager.
        drag_onto_the_list(args, display, env, log, main, os.path.join(inputs, "dropped.xps"),
                           helpers)

        # Type the output folder and save it.
        display.click(main, 300, 448 + 16)
        display.keys(main, "ctrl+a")
        display.type(main, output)
        display.click(main, 535 + 36, 448 + 17)
        saved = wait_for("the saved message", lambda: other_window(display, main))
        dismiss(display, saved)
        with open(os.path.join(program_dir, "config.ini"), "rb") as f:
            config = f.read()
        if config != b"[config]\r\nsavedir=" + output.encode() + b"\r\n":
            raise Failure("unexpected config.ini: %r" % config)

        # Convert.
        display.click(main, 119 + 53, 8 + 12)
        done = wait_for("the end of the batch", lambda: other_window(display, main), 120)
        time.sleep(0.3)
        display.screenshot("root", os.path.join(args.artifacts, "after-batch.png"))
        expected = ["dropped-1.jpg", "second file-1.jpg", "报告 一-1.jpg", "报告 一-2.jpg"]
        expect_jpegs(output, expected)
        dismiss(display, done)

        debug_txt = os.path.join(program_dir, "debug.txt")
        wait_for("debug.txt", lambda: os.path.exists(debug_txt), 10)
        with open(debug_txt, "rb") as f:
            lines = f.read().split(b"\r\n")
        if len(lines) != 4 or lines[3] != b"" or not all(b" -f jpeg -d 300 -i " in l for l in lines[:3]):
            raise Failure("unexpected debug.txt: %r" % lines)
        if app.poll() is not None:
            raise Failure("lumenfold ended on its own with %s" % app.returncode)

        # The user closes the window: the program ends cleanly, the open dialog too.
        display.close_window(main)
        ended(app, 30, "after the window was closed")

    try:
        closing_during_the_batch(args, display, root, env, log)
        opening_openxps_from_the_command_line(args, display, root, env, log)
        clearing_while_the_converter_runs(args, display, root, env, log)
        closing_while_a_thumbnail_is_made(args, display, root, env, log)
    finally:
        log.close()


def base_env(display, home):
    return dict(display.env, QT_QPA_PLATFORM="xcb", HOME=home, LANG="C.UTF-8",
                LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1")


def inputs_and_home(args, root):
    inputs = os.path.join(root, "input files")
    home = os.path.join(root, "home")
    for folder in (inputs, home):
        os.makedirs(folder)
    os.chmod(home, 0o700)
    run(args.make_fixtures, inputs)
    return inputs, home


def window_on_the_bus(args, display):
    """The program's accessibles once its main window's are all there."""
    def found():
        nodes = display.accessibles(args.atspi_tree)
        return nodes if any(node["role"] == "text" for node in nodes) else None
    return wait_for("the window on the AT-SPI bus", found, 60)


def screen_reader_at_scale_two(args, display, root):
    """At scale 2 on a 1280x800 screen the whole window is on the screen, and a screen
    reader finds a meaningful name for every control, and each row's state."""
    inputs, home = inputs_and_home(args, root)
    program_dir, _ = program_folder(args, root, 5, args.xps2img)
    env = dict(base_env(display, home), QT_SCALE_FACTOR="2")
    log = open(os.path.join(args.artifacts, "lumenfold-accessible.log"), "w")
    app = subprocess.Popen([os.path.join(program_dir, "lumenfold"), "dropped.xps"], cwd=inputs,
                           env=env, stdout=log, stderr=subprocess.STDOUT)
    with watched(display, args, app, "failure-scale-two.png"), log:
        main = wait_for("the main window at scale 2",
                        lambda: next(iter(display.visible_windows()), None))
        wait_for("the main window to be ready", lambda: display.ready(main))
        display.screenshot(main, os.path.join(args.artifacts, "scale-two.png"))
        screen_width, screen_height = display.screen
        x, y, width, height = display.geometry(main)
        if x < 0 or y < 0 or x + width > screen_width or y + height > screen_height:
            raise Failure("at scale 2 the window is %dx%d at %d,%d on a %dx%d screen"
                          % (width, height, x, y, screen_width, screen_height))

        nodes = window_on_the_bus(args, display)
        controls = [n for n in nodes
                    if n["role"] in ("push button", "text", "tree", "table", "frame", "label")]
        for control in controls:
            if not control["name"].strip() or control["name"] == "?":
                raise Failure("a %s has no meaningful name: %r" % (control["role"], control))
            left, top, w, h = control["extents"]
            if left < 0 or top < 0 or left + w > screen_width or top + h > screen_height:
                raise Failure("%s %r is off the screen: %s"
                              % (control["role"], control["name"], control["extents"]))
        names = {(n["role"], n["name"]) for n in nodes}
        for expected in [("text", "输出目录"), ("push button", "帮助"),
                         ("push button", "清空目录"), ("push button", "导入XPS文件")]:
            if expected not in names:
                raise Failure("the screen reader finds no %s named %s" % expected)
        if not any(n["role"] in ("tree", "table") and n["name"] for n in nodes):
            raise Failure("the list has no name")
        if not any(n["name"] == "等待转换" for n in nodes):
            raise Failure("the row's state is not said in words: %s" % nodes)
        display.close_window(main)
        ended(app, 30, "after the window at scale 2 was closed")


def same_names_and_an_undecodable_drop(args, display, root):
    """Two files of one name from two folders keep all their pages; a drop of a file
    whose name is Latin-1 bytes, with a valid one after it, lists the valid one and
    names the other as a file manager shows it."""
    inputs, home = inputs_and_home(args, root)
    program_dir, output = program_folder(args, root, 6, args.xps2img)
    for folder in ("A", "B"):
        os.makedirs(os.path.join(inputs, folder))
    shutil.copy2(os.path.join(inputs, "报告 一.xps"), os.path.join(inputs, "A", "same.xps"))
    shutil.copy2(os.path.join(inputs, "dropped.xps"), os.path.join(inputs, "B", "same.xps"))
    latin1 = os.fsencode(inputs) + b"/caf\xe9.xps"
    with open(os.path.join(inputs, "dropped.xps"), "rb") as source, open(latin1, "wb") as copy:
        copy.write(source.read())
    shutil.copy2(os.path.join(inputs, "printed.oxps"), os.path.join(inputs, "report.oxps"))
    env = base_env(display, home)
    log = open(os.path.join(args.artifacts, "lumenfold-names.log"), "w")
    app = subprocess.Popen([os.path.join(program_dir, "lumenfold"), "A/same.xps", "B/same.xps"],
                           cwd=inputs, env=env, stdout=log, stderr=subprocess.STDOUT)
    helpers = []
    with watched(display, args, app, "failure-names.png", helpers), log:
        main = wait_for("the main window with two same.xps", lambda: main_window(display))
        wait_for("the main window to be ready", lambda: display.ready(main))
        drag_onto_the_list(args, display, env, log, main,
                           [latin1, os.path.join(inputs, "report.oxps")], helpers)
        refused = wait_for("the box naming the refused file", lambda: other_window(display, main))
        shown = inputs + "/caf\ufffd.xps"
        texts = [n["name"] for n in display.accessibles(args.atspi_tree) if n["role"] == "label"]
        if not any(shown in text and "文件名" in text for text in texts):
            raise Failure("no box names %s in Chinese: %s" % (shown, texts))
        dismiss(display, refused)

        display.click(main, 119 + 53, 8 + 12)
        done = wait_for("the end of the batch", lambda: other_window(display, main), 120)
        expect_jpegs(output, ["same-1.jpg", "same-2.jpg", "same(2)-1.jpg", "report-1.jpg"])
        dismiss(display, done)
        display.close_window(main)
        ended(app, 30, "after the window of same names was closed")


def accessible_scenarios(args, display, root):
    screen_reader_at_scale_two(args, display, os.path.join(root, "scale two"))
    same_names_and_an_undecodable_drop(args, display, os.path.join(root, "names"))


def run_on_display(scenario, args, prefix, **display_options):
    """Runs scenario(args, display, root) on a new Xvfb with a scratch folder, and
    reports a failure; true when it passed."""
    display = Display(**display_options)
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        scenario(args, display, root)
    except (Failure, subprocess.TimeoutExpired, OSError) as failure:
        print("FAIL:", failure, file=sys.stderr)
        print("screenshots and the program's output are in", args.artifacts, file=sys.stderr)
        return False
    finally:
        display.close()
        shutil.rmtree(root, ignore_errors=True)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lumenfold", required=True)
    parser.add_argument("--xps2img", required=True)
    parser.add_argument("--make-fixtures", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--fake-converter", required=True)
    parser.add_argument("--atspi-tree", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)

    if not run_on_display(scenario, args, "lumenfold-e2e-"):
        return 1
    if not run_on_display(accessible_scenarios, args, "lumenfold-e2e-a11y-", screen="1280x800",
                          accessible=True):
        return 1
    print("e2e_window: the window converted 3 files into 4 pages and an .oxps file opened with it,"
          " kept its pages from a click on 清空目录, fit the screen at scale 2 with every control"
          " named, and kept every page of two same.xps; screenshots in", args.artifacts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
