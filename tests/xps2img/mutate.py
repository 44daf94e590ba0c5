#!/usr/bin/env python3
"""Bounded mutation test of xps2img over the shared corpus.

A fixed seed picks packages from the corpus and damages them the way real
files and hostile ones are damaged: characters of page markup replaced,
inserted or cut (mostly inside attribute values, where MuPDF's number parsers
live), elements nested, attributes truncated, and now and then raw bytes of
the zip itself. Each mutated package is converted once, with a time limit, and
must end on its own with 0, 1 or 3, say something when it does not succeed,
leave only final page names in OUTDIR, and only whole JPEG files.

    mutate.py XPS2IMG CORPUS_DIR [--count N] [--seed S] [--keep DIR] [--options TEXT]
Prints one line per failure and a summary; exits 1 when any run failed, 77
(skipped) when there is no corpus, or 1 then too when CI=true: a CI run without
the corpus must not look green.
"""
import argparse
import io
import os
import random
import re
import resource
import subprocess
import sys
import tempfile
import time
import zipfile

CHARS = "0123456789,. -+eEéxZzMLCQAaHVinf;:()#{}<>\"'\t\n"


def mutate_text(rng, text):
    """A few edits of page markup, most of them inside attribute values."""
    values = [m.span(1) for m in re.finditer(r'="([^"]*)"', text)]
    for _ in range(rng.randint(1, 4)):
        kind = rng.random()
        if values and kind < 0.7:
            start, end = rng.choice(values)
            at = rng.randint(start, max(start, end - 1))
        else:
            at = rng.randint(0, max(0, len(text) - 1))
        op = rng.random()
        if op < 0.4:  # replace a character
            text = text[:at] + rng.choice(CHARS) + text[at + 1:]
        elif op < 0.6:  # insert a few
            text = text[:at] + "".join(rng.choice(CHARS) for _ in range(rng.randint(1, 3))) + text[at:]
        elif op < 0.75:  # cut a run
            text = text[:at] + text[at + rng.randint(1, 12):]
        elif op < 0.85:  # a huge or odd number
            text = text[:at] + rng.choice(["1e10", "-1e39", "inf", "NaN", "0.0001", "99999999"]) + text[at:]
        elif op < 0.93:  # truncate the rest of a value
            close = text.find('"', at)
            if close > at:
                text = text[:at] + text[close:]
        else:  # deep nesting
            depth = rng.choice([50, 500, 2000, 20000])
            tag = text.find("<", at)
            if tag >= 0:
                text = text[:tag] + "<Canvas>" * depth + "</Canvas>" * depth + text[tag:]
    return text


def mutate_package(rng, data):
    if rng.random() < 0.1:  # raw bytes of the zip
        raw = bytearray(data)
        for _ in range(rng.randint(1, 8)):
            raw[rng.randrange(len(raw))] = rng.randrange(256)
        return bytes(raw)
    source = zipfile.ZipFile(io.BytesIO(data))
    names = source.namelist()
    markup = [n for n in names if re.search(r"\.(fpage|fdoc|fdseq|rels|dict|xml)$", n, re.I)]
    pages = [n for n in markup if n.lower().endswith((".fpage", ".dict"))] or markup
    targets = set(rng.sample(pages, min(len(pages), rng.randint(1, 2)))) if pages else set()
    if markup and rng.random() < 0.15:
        targets.add(rng.choice(markup))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for name in names:
            content = source.read(name)
            if name in targets:
                text = content.decode("utf-8", errors="replace")
                content = mutate_text(rng, text).encode("utf-8")
            target.writestr(name, content)
    return out.getvalue()


def without_corpus(corpus):
    """The exit code of a check that finds no corpus: 77 (skipped), or 1 when
    CI=true, as a CI run without the corpus must not look green."""
    ci = os.environ.get("CI") == "true"
    print("%s: no corpus at %s (LUMENFOLD_CORPUS)%s" %
          ("FAIL" if ci else "SKIP", corpus, ", and CI=true: it must run" if ci else ""))
    return 1 if ci else 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("xps2img")
    parser.add_argument("corpus")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--seed", type=int, default=8)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--keep", help="folder for the packages that failed")
    parser.add_argument("--verbose", action="store_true", help="print every run's last line")
    # The memory limit keeps a runaway conversion from taking the machine with it.
    parser.add_argument("--options", default="--page-timeout 20 --memory-limit 2048",
                        help="xps2img's own options beyond the resolution and threads")
    args = parser.parse_args()

    if not os.path.isdir(args.corpus):
        return without_corpus(args.corpus)
    sources = []
    for sub in ("real", "generated"):
        folder = os.path.join(args.corpus, sub)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            path = os.path.join(folder, name)
            if name.endswith(".xps") and os.path.getsize(path) < 1_500_000:
                sources.append(path)
    if not sources:
        print("no documents to mutate in " + args.corpus)
        return 1
    rng = random.Random(args.seed)
    failures = 0
    exits = {}
    slowest = (0.0, "")
    peak = (0, "")
    with tempfile.TemporaryDirectory() as work:
        for index in range(args.count):
            source = rng.choice(sources)
            with open(source, "rb") as f:
                package = mutate_package(rng, f.read())
            path = os.path.join(work, "m%d.xps" % index)
            with open(path, "wb") as f:
                f.write(package)
            out = os.path.join(work, "out")
            os.makedirs(out, exist_ok=True)
            for leftover in os.listdir(out):
                os.remove(os.path.join(out, leftover))
            started = time.monotonic()
            problem = None
            try:
                run = subprocess.run([args.xps2img, path, out, "-d", "24", "-i", "p", "-j", "2"] +
                                     args.options.split(),
                                     capture_output=True, timeout=args.timeout)
            except subprocess.TimeoutExpired:
                problem = "did not end within %g s" % args.timeout
                run = None
            seconds = time.monotonic() - started
            if run is not None:
                usage = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
                if usage > peak[0]:
                    peak = (usage, os.path.basename(source))
                exits[run.returncode] = exits.get(run.returncode, 0) + 1
                err = run.stderr.decode("utf-8", errors="replace")
                names = os.listdir(out)
                if run.returncode < 0:
                    problem = "signal %d" % -run.returncode
                elif run.returncode not in (0, 1, 3):
                    problem = "exit %d" % run.returncode
                elif run.returncode != 0 and not err.strip():
                    problem = "exit %d without a message" % run.returncode
                elif any(not re.fullmatch(r"p\d+\.jpeg", n) for n in names):
                    problem = "left behind: " + ", ".join(sorted(names))
                else:
                    for name in names:
                        with open(os.path.join(out, name), "rb") as f:
                            jpeg = f.read()
                        if not (jpeg.startswith(b"\xff\xd8") and jpeg.endswith(b"\xff\xd9")):
                            problem = name + " is not a whole JPEG file"
            if args.verbose and run is not None:
                lines = run.stderr.decode("utf-8", errors="replace").strip().splitlines()
                print("m%d: exit %d: %s" % (index, run.returncode, lines[-1] if lines else ""))
            if seconds > slowest[0]:
                slowest = (seconds, os.path.basename(source))
            if problem:
                failures += 1
                print("m%d (from %s): %s" % (index, os.path.basename(source), problem))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    with open(os.path.join(args.keep, "m%d.xps" % index), "wb") as f:
                        f.write(package)
    print("%d packages, %d failed; exit codes %s; slowest %.1f s (%s); peak memory %.0f MB (of "
          "all runs so far, %s)" % (args.count, failures, dict(sorted(exits.items())), slowest[0],
                                    slowest[1], peak[0] / 1024, peak[1]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
