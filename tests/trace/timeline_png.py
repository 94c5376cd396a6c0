#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The timeline picture of good and failed flashes: the verdict, the flash
map (one mark a page or block, in write order, coloured by what became of
each, named "verified" where the MCU read it back and "written" where it
did not), the callout at a failure, folded waits and visible pulses, each
phase's duration, what the picture's time is made of, a tooltip on every
mark and a legend of only what is drawn; nothing drawn over anything else
(svg_layout.py); rendered by rsvg-convert to a PNG of the SVG's size that
shows those colours. The cases include the README's three pictures.
    timeline_png.py MCUSIM MCUFLASH"""
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

import svg_layout
import wirelog
from wirelog import T

mcusim, mcuflash = sys.argv[1:3]
NS = "{http://www.w3.org/2000/svg}"
MAX_SVG_BYTES = 300 * 1024  # one mark a page or block, never one a transfer
COLOURS = {"verified": (0x2e, 0x9e, 0x44), "resent": (0xf0, 0xa0, 0x00), "failed": (0xd6, 0x27, 0x28),
           "not-reached": (0xe4, 0xe4, 0xe4)}
QE_ORDER, XO_ORDER = list(range(127, -1, -1)), list(range(1, 586))
CASES = [
    # name, board, options, verdict, ending, cells {state: count, or the numbers},
    # the callout's words, reset pulses
    ("qe-resend", "qe", ["--bad-checksum", "88:1"], "holds", "exit 0",
     {"verified": 127, "resent": [88]}, None, 2),
    # The 50th page's checksum read-back is NAKed: page 127 - 49.
    ("qe-nak", "qe", ["--fail", "read/0x%02x:50" % T.QE_REG_CHECKSUM], "lacks", "exit 1",
     {"verified": 49, "failed": [78], "not-reached": 78}, "page 78: NAK (EIO) on its checksum read-back", 2),
    ("qe-checksum", "qe", ["--bad-checksum", "100:5"], "lacks", "exit 1",
     {"verified": 27, "failed": [100], "not-reached": 100}, "page 100: checksum read back wrong 5 times", 2),
    # Transfer 3000 is in the 45th page sent (1 boot-version read, 68 transfers a page).
    ("qe-power-cut", "qe", ["--power-cut", "3000"], "lacks", "power cut",
     {"verified": 44, "failed": [83], "not-reached": 83}, "page 83: power cut", 1),
    ("xo-good", "xo", ["--mcu-version", "3,4"], "holds", "exit 0", {"verified": 585}, None, 1),
    ("xo-nak", "xo", ["--fail", "data:400"], "lacks", "exit 1",
     {"verified": 399, "failed": [400], "not-reached": 185}, "block 400: NAK (EIO)", 1),
    # Four attempts sent again close together, then the failure.
    ("qe-checksum-close", "qe", ["--bad-checksum", "60:6"], "lacks", "exit 1",
     {"verified": 67, "failed": [60], "not-reached": 60}, "page 60: checksum read back wrong", 2),
    # The trigger refused: a failure with no cell to point at, its callout by its mark.
    ("xo-wrong-key", "xo", ["--key", "1, 2, 3, 4"], "untouched", "exit 0", {"failed": 585}, "trigger refused", 1),
]
BANNER = {"holds": ((0x2e, 0x9e, 0x44), "The flash holds the image"),
          "lacks": ((0xd6, 0x27, 0x28), "The flash lacks the image"),
          "untouched": ((0xd6, 0x27, 0x28), "")}
LEFT, RIGHT = 112, 1172  # the time axis
DURATION = re.compile(r"^[0-9.]+ (s|ms|\u00b5s)$")
PHASE = re.compile(r"^(pages?|blocks?) [0-9]+( to [0-9]+)?$|^(boot )?version( [0-9]+)?( \(invalid\))?$|"
                   r"^(trigger|finish|stop)$")


def png_pixels(path):
    """(width, height, set of RGB pixels) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6), "not 8-bit RGB or RGBA"
            n = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, prev, seen = zlib.decompress(idat), width * n, bytearray(width * n), {}
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b = prev[i]
            c = prev[i - n] if i >= n else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        for x in range(0, stride, n):
            pixel = bytes(line[x:x + 3])
            seen[pixel] = seen.get(pixel, 0) + 1
        prev = line
    return width, height, seen


def high_runs(d):
    """Widths of the stretches a line path spends at its top level."""
    points, x, y = [], 0.0, 0.0
    for cmd, value in re.findall(r"([MHV])\s*([-0-9.]+(?:\s+[-0-9.]+)?)", d):
        if cmd == "M":
            x, y = map(float, value.split())
        elif cmd == "H":
            x = float(value)
        else:
            y = float(value)
        points.append((x, y))
    top = min(p[1] for p in points)
    return [x1 - x0 for (x0, y0), (x1, y1) in zip(points, points[1:]) if y0 == y1 == top]


def check(root, text, board, options, verdict, ending, cells, callout, pulses):
    problems = []
    banner = [r for r in root.iter(NS + "rect") if r.get("data-verdict")]
    if [r.get("data-verdict") for r in banner] != [verdict] or BANNER[verdict][1] not in text or ending not in text:
        problems.append("verdict %s, expected %s / %s" % ([r.get("data-verdict") for r in banner], verdict, ending))

    marks = [e for e in root.iter() if e.get("data-kind")]
    untitled = [e.get("data-kind") for e in marks if not (e.findtext(NS + "title") or "").strip()]
    if untitled:
        problems.append("marks without a tooltip: %s" % sorted(set(untitled)))
    legend = {g.get("data-legend") for g in root.iter(NS + "g") if g.get("data-legend")}
    drawn = {e.get("data-kind") for e in marks}
    # Besides the kinds: the pale band of steps too close to tell apart, and the dashed line never driven.
    if any(e.get("data-steps") and e.get("fill-opacity") for e in marks):
        drawn.add("band")
    if any(p.get("class") == "undriven" for p in root.iter(NS + "path")):
        drawn.add("undriven")
    if legend != drawn:
        problems.append("legend %s, drawn %s" % (sorted(legend), sorted(drawn)))
    word = "verified" if board == "qe" else "written"
    taken = [t.text for g in root.iter(NS + "g") if g.get("data-legend") == "verified" for t in g.iter(NS + "text")]
    if "verified" in cells and not (taken and taken[0].startswith(word + " (")):
        problems.append("the cells the MCU took are called %s, not %s" % (taken, word))

    # Nothing drawn over anything else; the lines' labels inside the axis.
    pieces = svg_layout.items(root)
    problems += ["%r over %r" % pair for pair in svg_layout.overlaps(pieces)[:5]]
    outside = [p.words for p in pieces if p.words in ("on", "off", "pulse") and not
               (LEFT <= p.box[0] and p.box[2] <= RIGHT)]
    if outside:
        problems.append("line labels outside the axis: %s" % outside)
    # Each phase named on the bus has its duration under it.
    texts = [(t, "".join(t.itertext()).replace(t.findtext(NS + "title") or "", "", 1)) for t in root.iter(NS + "text")]
    at = {(t.get("x"), float(t.get("y"))): w for t, w in texts}
    phases = [(t, w) for t, w in texts if PHASE.match(w) and t.get("text-anchor") == "middle"]
    untimed = [w for t, w in phases if not DURATION.match(at.get((t.get("x"), float(t.get("y")) + 12), ""))]
    if not phases or untimed:
        problems.append("phases without their duration: %s (of %d)" % (untimed, len(phases)))
    # The picture's time: the board's clock and what the axis adds to it.
    parts = re.search(r"The picture's ([0-9.]+) (s|ms) are the board's clock.*\(([0-9.]+) (s|ms) here\), plus .*: "
                      r"([0-9.]+) (s|ms) for the transfers on a 100 kHz bus and 10 ms for each of its ([0-9]+) line",
                      re.sub(r"\s+", " ", text))
    if not parts:
        problems.append("no account of the picture's time")
    else:
        total, clock, bus = (float(parts.group(i)) * (1e-3 if parts.group(i + 1) == "ms" else 1) for i in (1, 3, 5))
        commands = int(parts.group(7))
        if abs(total - (clock + bus + commands * 0.01)) > 0.01 * total:
            problems.append("the picture's %g s are not %g + %g + %d x 10 ms" % (total, clock, bus, commands))

    map_cells = [e for e in marks if e.get("data-number")]
    order = [int(e.get("data-number")) for e in map_cells]
    if order != (QE_ORDER if board == "qe" else XO_ORDER):
        problems.append("map order %s..." % order[:5])
    by_state = {}
    for e in map_cells:
        by_state.setdefault(e.get("data-kind"), []).append(int(e.get("data-number")))
    for state, want in cells.items():
        got = by_state.get(state, [])
        if (len(got) if isinstance(want, int) else got) != want:
            problems.append("%s cells %s, expected %s" % (state, got if len(got) < 5 else len(got), want))
    extra = set(by_state) - set(cells)
    if extra:
        problems.append("unexpected cells: %s" % sorted(extra))
    if "resent" in cells and [e.get("data-sends") for e in map_cells if e.get("data-kind") == "resent"] != ["2"]:
        problems.append("the resent page was not sent twice")

    callouts = [t for t in root.iter(NS + "text") if callout and (t.text or "").startswith(callout)]
    if callout and len(callouts) != 1:
        problems.append("callout %r not drawn once" % callout)
    if not callout and "failure" in drawn:
        problems.append("a failure drawn on a good flash")

    # The waits are folded, their length written; the bus's work fills the width.
    folds = [(e.findtext(NS + "title"), float(e.get("width"))) for e in marks if e.get("data-kind") == "fold"]
    waits = [w for t, _ in folds for w in re.sub(r".*: the waits? | \(folded\)$", "", t).split(", ")]
    if not folds or any(w > 60 for _, w in folds) or "1 s" not in waits:
        problems.append("folds %s" % folds)
    bulk = [e for e in marks if e.get("data-steps")]
    span = max(float(e.get("x")) + float(e.get("width")) for e in bulk) - min(float(e.get("x")) for e in bulk)
    if span < 400:
        problems.append("the pages or blocks take %d px" % span)
    if "--mcu-version" in options and not {"version 3", "version 4"} <= {t.text for t in root.iter(NS + "text")}:
        problems.append("no version read before and after")

    reset = [p for p in root.iter(NS + "path") if p.get("class") == "line mcu-reset"]
    widths = high_runs(reset[0].get("d")) if reset else []
    if len(widths) != pulses or any(w < 20 for w in widths):
        problems.append("reset pulses %s px wide" % widths)
    return problems


def other_mcu_counts_for_nothing(work):
    """On a bench bus with both MCUs the picture is of the first one the bus
    went to: what the other makes of its own frames is not the drawn flash's."""
    svg = os.path.join(work, "bench.svg")
    subprocess.run([mcusim, "--in-boot-loader", "--timeline", svg, "--", "sh", "-c",
                    "i2cset -y 0 0x51 0x00 0x12; i2ctransfer -y 0 w2@0x50 0x12 0x07"], capture_output=True, text=True)
    root = ET.parse(svg).getroot()
    kinds = [e.get("data-kind") for e in root.iter() if e.get("data-kind")]
    text = " ".join(t.strip() for t in root.itertext())
    problems = []
    if "failed" in kinds or "failure" in kinds or "refused" in text:
        problems.append("the framed MCU's refusal drawn on the flash at 0x51: %s" % sorted(set(kinds)))
    if "The flash at 0x51" not in text:
        problems.append("not the flash at 0x51")
    return problems


failures = 0
with wirelog.scratch() as work:
    problems = other_mcu_counts_for_nothing(work)
    print("%s bench: %s" % ("FAIL" if problems else "ok  ", "; ".join(problems) or "the other MCU counts for nothing"))
    failures += bool(problems)
    images = dict(zip(("qe", "xo"), wirelog.images(work)))
    for name, board, options, verdict, ending, cells, callout, pulses in CASES:
        svg, png = (os.path.join(work, name + ext) for ext in (".svg", ".png"))
        run = subprocess.run([mcusim, "--board", "board: " + board, *options, "--timeline", svg, "--",
                              mcuflash, images[board]], capture_output=True, text=True)
        problems = []
        size = os.path.getsize(svg)
        if size > MAX_SVG_BYTES:
            problems.append("%d bytes" % size)
        root = ET.parse(svg).getroot()
        text = " ".join(t.strip() for t in root.itertext())
        problems += check(root, text, board, options, verdict, ending, cells, callout, pulses)
        render = subprocess.run(["rsvg-convert", "-o", png, svg], capture_output=True, text=True)
        if render.returncode or render.stderr:
            problems.append("rsvg-convert: " + render.stderr)
        else:
            width, height, seen = png_pixels(png)
            if (width, height) != (int(root.get("width")), int(root.get("height"))):
                problems.append("PNG %dx%d, SVG %sx%s" % (width, height, root.get("width"), root.get("height")))
            if seen.get(b"\xff\xff\xff", 0) > width * height * 0.95:
                problems.append("nearly blank")
            for colour in [BANNER[verdict][0]] + [COLOURS[state] for state in cells]:
                if seen.get(bytes(colour), 0) < 20:
                    problems.append("colour #%02x%02x%02x hardly in the PNG" % colour)
        if problems:
            print("FAIL %s: %s\n%s" % (name, "; ".join(problems), run.stderr))
            failures += 1
        else:
            print("ok   %s: %s, %d bytes of SVG" % (name, verdict, size))
sys.exit(1 if failures else 0)
