#!/usr/bin/env python3
"""Differential check of xps2img against MuPDF's own mutool draw.

Every package of the shared corpus, and a fixed-seed set of mutants of its
documents made by mutate.py's functions, is drawn by both at a low resolution,
side by side on every core. Every page that mutool writes within its time limit
xps2img must write too, of the same pixel size give or take one pixel (such
pages are compared over the area both cover, from the top left corner), and at
least MIN_PSNR dB against mutool's by ImageMagick's compare, except where a row
of KNOWN says why not. Whatever mutool does, xps2img must end on
its own within RUN_SECONDS, without a signal, with a documented exit code, say
something when not every page was written, and leave only final page names in
its folder. A package that mutool crashes on or does not finish within
PEER_SECONDS is not compared.

    differential.py XPS2IMG CORPUS_DIR [--mutants N] [--seed S] [--dpi D]
                    [--jobs J] [--keep DIR]
Prints one line per failure and per known difference, the packages not
compared, and "N passed, N failed" last; exits 1 when any package failed, 77
(skipped) when there is no corpus, or 1 then too when CI=true.
"""
import argparse
import collections
import concurrent.futures
import glob
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutate  # noqa: E402  (mutate.py beside this file)

MIN_PSNR = 35.0
PEER_SECONDS = 60
# xps2img gets more time than its peer: the sanitizer build is several times
# slower, and a page that mutool draws must not fail on our budget alone.
PAGE_TIMEOUT = 120
RUN_SECONDS = 300
# Only mutool's address space is limited: the sanitizer build of xps2img
# reserves terabytes of shadow memory, so its own budget bounds it instead.
PEER_ADDRESS_SPACE = 1 << 30
MEMORY_LIMIT_MB = 512
SUBDIRS = ("real", "generated", "broken")
# Mutants are made from the documents that are meant to render, the smaller
# ones, so that a few hundred runs stay within minutes.
MUTANT_SOURCES = ("real", "generated")
MUTANT_SOURCE_BYTES = 1_500_000
# Deepest element nesting xps2img accepts in a part (PackageLimits::nesting).
XPS2IMG_NESTING = 1000

# What may differ from mutool's pages, by a trait of the package (see
# traits()): "pixels" lets the pages differ, "pages" lets xps2img leave pages
# out that mutool drew; each such page is printed with the reason, and passes.
# A mutant has its source's traits and its own.
KNOWN = {
    "hd-photo": ("pixels", "HD Photo images: mutool cannot decode JPEG XR and leaves them out, "
                           "xps2img draws them through jxrlib"),
    "managed-colour": ("pixels", "colours through an ICC profile: Debian's mutool has no ICC "
                                 "support, xps2img converts them with LittleCMS"),
    "cmyk-jpeg": ("pixels", "CMYK JPEG images: mutool converts them without their profile, "
                            "xps2img through it"),
    # Known faults of xps2img. It refuses markup far below the nesting that
    # mutool draws (that overflows its 8 MB stack at about 7,400 levels): the
    # page, or the whole document when the part is one of its frame.
    "deep-nesting": ("pages", "markup nested more than %d deep: xps2img refuses it, mutool "
                              "draws it" % XPS2IMG_NESTING),
}

def nesting_depth(markup):
    depth = deepest = 0
    for tag in re.finditer(r"<(/?)[^<>!?]*?(/?)>", markup):
        if tag.group(1):
            depth -= 1
        elif not tag.group(2):
            depth += 1
            deepest = max(deepest, depth)
    return deepest


def jpeg_components(data):
    """The number of colour components of a JPEG image, 0 when not found."""
    at = 2
    while at + 10 <= len(data) and data[at] == 0xFF:
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            return data[at + 9]
        at += 2 + length
    return 0


def traits(path):
    """The traits of the package at path that KNOWN names;
    none when it is no zip Python can read."""
    found = set()
    try:
        package = zipfile.ZipFile(path)
        names = package.namelist()
    except Exception:  # damaged zips raise all kinds, down to NotImplementedError
        return found
    with package:
        for name in names:
            try:
                data = package.read(name)
            except Exception:  # a damaged entry: zipfile and zlib raise several kinds
                continue
            if data.startswith(b"II\xbc"):
                found.add("hd-photo")
            elif data.startswith(b"\xff\xd8") and jpeg_components(data) == 4:
                found.add("cmyk-jpeg")
            elif data.lstrip().startswith((b"<", b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff")):
                encoding = "utf-16" if data.startswith((b"\xff\xfe", b"\xfe\xff")) else "utf-8"
                markup = data.decode(encoding, errors="replace")
                if '"ContextColor ' in markup:
                    found.add("managed-colour")
                if nesting_depth(markup) > XPS2IMG_NESTING:
                    found.add("deep-nesting")
    return found


def png_size(path):
    """(width, height) of a whole PNG file, None for anything else: mutool
    leaves a partial file behind when a page fails while it is written."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if not (data.startswith(b"\x89PNG\r\n\x1a\n") and data[12:16] == b"IHDR"
            and data.endswith(b"IEND\xaeB`\x82")):
        return None
    return struct.unpack(">II", data[16:24])


def psnr(ours, theirs, width, height):
    """ImageMagick's PSNR of two images over their top-left width x height;
    inf when equal. Raises RuntimeError when compare cannot tell."""
    area = "[%dx%d+0+0]" % (width, height)
    run = subprocess.run(["compare", "-metric", "PSNR", ours + area, theirs + area, "null:"],
                         capture_output=True, text=True, timeout=PEER_SECONDS)
    answer = run.stderr.split()
    # compare exits 1 for images that differ at all, 2 when it failed
    if run.returncode not in (0, 1) or len(answer) != 1:
        raise RuntimeError("compare failed: " + " ".join(answer))
    return float(answer[0])


def limited(command, address_space=None):
    """command under prlimit: no core files, and at most address_space bytes."""
    limits = ["prlimit", "--core=0"]
    if address_space:
        limits.append("--as=%d" % address_space)
    return limits + ["--"] + command


def draw_peer(path, folder, dpi):
    """mutool's whole pages {number: path}, or None when mutool crashed or ran
    out of time."""
    try:
        run = subprocess.run(limited(["mutool", "draw", "-q", "-F", "png", "-r", str(dpi), "-o",
                                      os.path.join(folder, "m%d.png"), path],
                                     PEER_ADDRESS_SPACE),
                             capture_output=True, timeout=PEER_SECONDS)
    except subprocess.TimeoutExpired:
        return None
    if run.returncode < 0:
        return None
    pages = {}
    for name in os.listdir(folder):
        match = re.fullmatch(r"m(\d+)\.png", name)
        if match and png_size(os.path.join(folder, name)):
            pages[int(match.group(1))] = os.path.join(folder, name)
    return pages


def run_converter(xps2img, path, folder, dpi):
    """The failures of xps2img's run as a whole, and its standard error."""
    command = [xps2img, path, folder, "-f", "png", "-d", str(dpi), "-i", "p", "-j", "1",
               "--page-timeout", str(PAGE_TIMEOUT), "--memory-limit", str(MEMORY_LIMIT_MB)]
    try:
        run = subprocess.run(limited(command), capture_output=True, timeout=RUN_SECONDS)
    except subprocess.TimeoutExpired:
        return ["xps2img did not end within %d s" % RUN_SECONDS], ""
    errors = run.stderr.decode("utf-8", errors="replace")
    failures = []
    if run.returncode < 0:
        failures.append("xps2img ended by signal %d" % -run.returncode)
    elif run.returncode not in (0, 1, 3):
        failures.append("xps2img exit %d: %s" % (run.returncode, errors.strip()))
    elif run.returncode != 0 and not errors.strip():
        failures.append("xps2img exit %d without a message" % run.returncode)
    strays = sorted(name for name in os.listdir(folder) if not re.fullmatch(r"p\d+\.png", name))
    if strays:
        failures.append("left behind in the output folder: " + ", ".join(strays))
    return failures, errors


def compare_page(ours, theirs, errors, number, ratios):
    """What is wrong with our page against mutool's: (None, None) when
    nothing, else the KNOWN kind that could excuse it ("pages", "pixels", or
    None for neither) and what. Adds the page's PSNR to ratios."""
    ours_size = png_size(ours)
    if ours_size is None:
        lines = errors.strip().splitlines()
        told = [line for line in lines if ": page %d: " % number in line] or lines[-1:]
        return "pages", "mutool drew it, xps2img did not (%s)" % (told[0] if told else
                                                                   "no message")
    theirs_size = png_size(theirs)
    if abs(ours_size[0] - theirs_size[0]) > 1 or abs(ours_size[1] - theirs_size[1]) > 1:
        return None, "%dx%d, mutool %dx%d" % (ours_size + theirs_size)
    try:
        ratio = psnr(ours, theirs, min(ours_size[0], theirs_size[0]),
                     min(ours_size[1], theirs_size[1]))
    except RuntimeError as error:
        return None, str(error)
    ratios.append(ratio)
    if ratio < MIN_PSNR:
        return "pixels", "%.1f dB against mutool" % ratio
    return None, None


Outcome = collections.namedtuple("Outcome", "failures known compared ratios")


def check(xps2img, path, inherited, work, dpi):
    """What one package did (an Outcome): its failures, its known differences
    (each with the reason), whether mutool's pages were compared, and their
    PSNRs. inherited: the traits of the package a mutant was made from."""
    excuses = {}
    rows = [KNOWN[trait] for trait in sorted(inherited | traits(path))]
    for kind, reason in rows:
        excuses[kind] = excuses[kind] + "; " + reason if kind in excuses else reason
    ours = os.path.join(work, "ours")
    theirs = os.path.join(work, "theirs")
    os.makedirs(ours)
    os.makedirs(theirs)
    known = []
    ratios = []
    try:
        peer = draw_peer(path, theirs, dpi)
        failures, errors = run_converter(xps2img, path, ours, dpi)
        for number, theirs_page in sorted((peer or {}).items()):
            kind, problem = compare_page(os.path.join(ours, "p%d.png" % number), theirs_page,
                                         errors, number, ratios)
            if kind in excuses:
                known.append("page %d: %s; known: %s" % (number, problem, excuses[kind]))
            elif problem:
                failures.append("page %d: %s" % (number, problem))
        return Outcome(failures, known, peer is not None, ratios)
    finally:
        shutil.rmtree(work)


def corpus_files(corpus, subdirs, max_bytes=float("inf")):
    paths = [path for sub in subdirs
             for path in sorted(glob.glob(os.path.join(glob.escape(corpus), sub, "*.xps")))]
    return [path for path in paths if os.path.getsize(path) < max_bytes]


def main():
    parser = argparse.ArgumentParser(description="xps2img against mutool draw")
    parser.add_argument("xps2img", help="the converter to check")
    parser.add_argument("corpus", help="the shared corpus (real/, generated/, broken/)")
    parser.add_argument("--mutants", type=int, default=300, help="how many mutants")
    parser.add_argument("--seed", type=int, default=2, help="the mutants' seed")
    parser.add_argument("--dpi", type=int, default=30, help="the resolution of both")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="packages at a time")
    parser.add_argument("--keep", help="folder for the mutants that failed")
    args = parser.parse_args()
    xps2img = os.path.abspath(args.xps2img)

    if not os.path.isdir(args.corpus):
        return mutate.without_corpus(args.corpus)
    documents = corpus_files(args.corpus, SUBDIRS)
    sources = corpus_files(args.corpus, MUTANT_SOURCES, MUTANT_SOURCE_BYTES)
    if not sources:
        print("no documents to mutate in " + args.corpus)
        return 1
    inherited = {path: traits(path) for path in sources}

    passed = failed = 0
    uncompared = []
    lowest = (float("inf"), "")
    pages = equal = 0
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = {}

        def submit(label, path, source_traits):
            folder = os.path.join(work, "run%d" % len(runs))
            future = pool.submit(check, xps2img, path, source_traits, folder, args.dpi)
            runs[future] = (label, path)

        for path in documents:
            submit(os.path.basename(path), path, set())
        rng = random.Random(args.seed)
        for index in range(args.mutants):
            source = rng.choice(sources)
            with open(source, "rb") as f:
                package = mutate.mutate_package(rng, f.read())
            path = os.path.join(work, "m%d.xps" % index)
            with open(path, "wb") as f:
                f.write(package)
            submit("m%d (from %s)" % (index, os.path.basename(source)), path, inherited[source])

        for future, (label, path) in runs.items():  # in the order they were made
            failures, known, compared, ratios = future.result()
            if not compared:
                uncompared.append(label)
            pages += len(ratios)
            equal += ratios.count(float("inf"))
            lowest = min([lowest] + [(ratio, label) for ratio in ratios])
            for line in known + failures:
                print("%s: %s" % (label, line), flush=True)
            if path.startswith(work):
                if failures and args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    shutil.copy(path, args.keep)
                os.remove(path)
            failed += bool(failures)
            passed += not failures
    print("not compared (mutool crashed or ran past %d s): %s"
          % (PEER_SECONDS, ", ".join(sorted(uncompared)) or "none"))
    print("%d pages compared, %d of them equal to mutool's" % (pages, equal) +
          ("" if equal == pages else "; the lowest at %.1f dB (%s)" % lowest))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
