#!/usr/bin/python3
"""What a screen reader finds of a program on the AT-SPI bus: every accessible of the
application of the given name, as JSON lines {depth, role, name, description, extents}
(extents in screen pixels: x, y, width, height), in tree order. Nothing when the
program is not on the bus yet. Run with Debian's python3, which has pyatspi."""

import json
import sys

import pyatspi

MOST_CHILDREN = 50


def extents_of(accessible):
    try:
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return [box.x, box.y, box.width, box.height]
    except NotImplementedError:
        return None


def walk(accessible, depth):
    yield {"depth": depth, "role": accessible.getRoleName(), "name": accessible.name,
           "description": accessible.description, "extents": extents_of(accessible)}
    for index in range(min(accessible.childCount, MOST_CHILDREN)):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.name == sys.argv[1]:
            for node in walk(application, 0):
                print(json.dumps(node, ensure_ascii=False))
            return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
