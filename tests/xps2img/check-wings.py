#!/usr/bin/env python3
"""The house rules of xps2img's sources, read from their #include lines.

    check-wings.py XPS2IMG_SOURCE_DIR

The wings stand in this order, from the bottom up: base, report, package,
output, render, then the top (the files beside the wings). A file may include
its own wing and those below it, never one above. A room is a .h with its
.cpp; no two rooms may include each other, directly or round a longer loop.
No file is over 500 lines unless its opening comment says why ("longer than").
Prints each broken rule on a line of its own and exits 1 when there is one.
"""
import os
import re
import sys

WINGS = ["base", "report", "package", "output", "render", ""]
MAX_LINES = 500
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def wing_of(path):
    head = path.split("/")[0] if "/" in path else ""
    return head if head in WINGS else None


def main():
    root = sys.argv[1]
    rooms = {}  # room (path without extension) -> rooms it includes
    faults = []
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            wing = wing_of(path)
            if wing is None:
                faults.append(f"{path}: not in a wing")
                continue
            with open(os.path.join(root, path), encoding="utf-8") as source:
                text = source.read()
            lines = text.count("\n")
            opening = text.split("\n\n", 1)[0]
            if lines > MAX_LINES and "longer than" not in opening:
                faults.append(f"{path}: {lines} lines, and its opening comment does not say why")
            room = os.path.splitext(path)[0]
            targets = rooms.setdefault(room, set())
            for included in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(root, included)):
                    continue  # a test's or a system header
                target_wing = wing_of(included)
                if target_wing is None:
                    faults.append(f"{path}: includes {included}, which is not in a wing")
                elif WINGS.index(target_wing) > WINGS.index(wing):
                    faults.append(f"{path}: includes {included}, a wing above its own")
                if os.path.splitext(included)[0] != room:
                    targets.add(os.path.splitext(included)[0])
    faults += [f"a loop of includes: {' -> '.join(loop)}" for loop in loops(rooms)]
    for fault in faults:
        print(fault)
    if not rooms:
        print(f"{root}: no sources found")
        return 1
    return 1 if faults else 0


def loops(graph):
    """One loop through each strongly connected group of rooms, by Tarjan's walk."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(graph.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group) + [sorted(group)[0]])

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


if __name__ == "__main__":
    sys.exit(main())
