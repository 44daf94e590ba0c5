#!/usr/bin/env python3
"""The unpacked package's lumenfold under Xvfb, as a user of the installed program
meets it: a fresh home, two XPS files passed on the command line (as a file
manager's "Open with" does), a batch that converts them with the xps2img beside it,
config.ini and debug.txt in the user's XDG folders, nothing written into bin/, and
an exit code 0 when the window is closed.

Drives the window with the helpers of tests/e2e/e2e_window.py.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_window import (Failure, dismiss, kill_left_over, main_window,  # noqa: E402
                        other_window, run, run_on_display, wait_for)


def snapshot(folder):
    """Every entry below folder with its size and modification time."""
    entries = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            entries[os.path.relpath(path, folder)] = (info.st_size, info.st_mtime_ns)
    return entries


def scenario(args, display, root):
    bin_dir = os.path.join(args.root, "usr", "bin")
    inputs = os.path.join(root, "input files")
    output = os.path.join(root, "output folder")
    home = os.path.join(root, "home")
    for folder in (inputs, output, home):
        os.makedirs(folder)
    os.chmod(home, 0o700)
    run(args.make_fixtures, inputs)
    config_home = os.path.join(home, "config")
    state_home = os.path.join(home, "state")
    bin_before = snapshot(bin_dir)

    env = dict(display.env, QT_QPA_PLATFORM="xcb", HOME=home, LANG="C.UTF-8",
               LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1",
               XDG_CONFIG_HOME=config_home, XDG_STATE_HOME=state_home)
    log = open(os.path.join(args.artifacts, "lumenfold-package.log"), "w")
    # One file relative to the current folder, one absolute, as "Open with" may give them.
    app = subprocess.Popen([os.path.join(bin_dir, "lumenfold"), "报告 一.xps",
                            os.path.join(inputs, "second file.xps")],
                           cwd=inputs, env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        hint = wait_for("the first-run hint", lambda: next(iter(display.visible_windows()), None))
        time.sleep(0.5)
        dismiss(display, hint)
        main = wait_for("the main window", lambda: main_window(display))
        time.sleep(0.5)
        display.screenshot(main, os.path.join(args.artifacts, "package-window.png"))

        # Save the output folder, then convert the two files from the command line.
        display.click(main, 300, 448 + 16)
        display.keys(main, "ctrl+a")
        display.type(main, output)
        display.click(main, 535 + 36, 448 + 17)
        dismiss(display, wait_for("the saved message", lambda: other_window(display, main)))
        config_ini = os.path.join(config_home, "lumenfold", "config.ini")
        with open(config_ini, "rb") as f:
            if f.read() != b"[config]\r\nsavedir=" + output.encode() + b"\r\n":
                raise Failure("unexpected " + config_ini)
        display.click(main, 119 + 53, 8 + 12)
        done = wait_for("the end of the batch", lambda: other_window(display, main), 120)
        expected = ["second file-1.jpg", "报告 一-1.jpg", "报告 一-2.jpg"]
        found = sorted(os.listdir(output))
        if found != sorted(expected):
            raise Failure("output folder holds %s, expected %s" % (found, expected))
        dismiss(display, done)

        debug_txt = os.path.join(state_home, "lumenfold", "debug.txt")
        wait_for("debug.txt", lambda: os.path.exists(debug_txt), 10)
        with open(debug_txt, "rb") as f:
            if f.read().count(b" -f jpeg -d 300 -i ") != 2:
                raise Failure("unexpected " + debug_txt)

        display.close_window(main)
        code = app.wait(30)
        if code != 0:
            raise Failure("lumenfold ended with %s after its window was closed" % code)
        if snapshot(bin_dir) != bin_before:
            raise Failure("the program wrote into its bin folder: %s"
                          % sorted(set(snapshot(bin_dir)) ^ set(bin_before)))
    except (Failure, subprocess.TimeoutExpired, OSError):
        display.screenshot("root", os.path.join(args.artifacts, "package-failure.png"))
        raise
    finally:
        kill_left_over(app)
        log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the package unpacked with dpkg -x")
    parser.add_argument("--make-fixtures", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)

    if not run_on_display(scenario, args, "lumenfold-package-"):
        return 1
    print("package_window: the installed window converted its two command-line files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
