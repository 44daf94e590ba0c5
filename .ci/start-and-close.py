#!/usr/bin/env python3
"""start-and-close.py -- COMMAND...: runs a command that builds and then starts
Lumenfold, with a virtual screen of its own, and ends the window as a user would:
each box it shows first (the first start's hint) answered, then the main window
closed. Passes when the command then ends with exit code 0.

Drives the window with the helpers of tests/e2e/e2e_window.py.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_window import Display, Failure, dismiss, kill_left_over, main_window, wait_for  # noqa: E402

# Building comes before the window: a fresh machine takes its time.
BUILD_TIME = 60 * 60


def shown_or_ended(display, app):
    return app.poll() is not None or next(iter(display.visible_windows()), None)


def close_as_a_user(display, app):
    wait_for("the window", lambda: shown_or_ended(display, app), BUILD_TIME)
    while app.poll() is None:
        windows = display.visible_windows()
        main = main_window(display)
        boxes = [wid for wid in windows if wid != main]
        if boxes:
            time.sleep(0.5)
            dismiss(display, boxes[0])
        elif main:
            display.close_window(main)
            return app.wait(60)
        else:
            time.sleep(0.2)
    raise Failure("the command ended with %d before the window was closed" % app.returncode)


def main():
    command = sys.argv[sys.argv.index("--") + 1:]
    display = Display()
    app = subprocess.Popen(command, env=display.env)
    try:
        code = close_as_a_user(display, app)
    except (Failure, subprocess.TimeoutExpired, OSError) as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    finally:
        kill_left_over(app)
        display.close()
    if code != 0:
        print("FAIL: lumenfold ended with %d after its window was closed" % code, file=sys.stderr)
        return 1
    print("start-and-close: the window started and ended with 0 when it was closed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
