#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The timeline picture: rendered by rsvg-convert, the PNG has the SVG's
size and is not blank, the colours of the phases it should show are in it,
and its bands and marks are the wire log's phases.
    timeline_png.py MCUSIM MCUFLASH"""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

import wirelog

mcusim, mcuflash = sys.argv[1:3]
MAX_SVG_BYTES = 300 * 1024
COLOURS = {"pages": (0x2c, 0xa0, 0x2c), "frames": (0x17, 0xbe, 0xcf), "version": (0x94, 0x67, 0xbd),
           "boot-version": (0x1f, 0x77, 0xb4), "resend": (0xd6, 0x27, 0x28), "nak": (0xff, 0x7f, 0x0e)}
CASES = [
    # name, board, options, image, phases whose colour must show
    ("qe-full", "qe", [], "qe", ["pages", "boot-version"]),
    ("qe-resend", "qe", ["--bad-checksum", "120:2"], "qe", ["pages", "resend"]),
    ("xo-full", "xo", [], "xo", ["frames", "version"]),
    ("xo-nak", "xo", ["--fail", "data:7"], "xo", ["frames", "nak"]),
]


def png_pixels(path):
    """(width, height, channels, rows of bytes) of an 8-bit RGB or RGBA PNG."""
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
    raw, stride, rows, prev = zlib.decompress(idat), width * n, [], bytearray(width * n)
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
        rows.append(line)
        prev = line
    return width, height, n, rows


def expected_phases(wire_text):
    """Bands [(phase, first, count)] and marks [(kind, transfer)] by the
    timeline's rules (sim/trace/timeline.h)."""
    bands, marks, checksum_read, frames = [], [], False, set()
    for i, (msgs, result) in enumerate(wirelog.wire_transactions(wire_text)):
        d, addr, _, data = msgs[0]
        reg_read = len(msgs) == 2 and d == "w" and len(data) == 1 and msgs[1][0] == "r"
        if addr == 0x51:
            phase = "boot-version" if reg_read and data[0] == 0x51 else "pages"
        elif addr == 0x50 and reg_read and data[0] == 0x01:
            phase = "version"
        elif addr == 0x50 and d == "w" and data[:1] == [0x12]:
            phase = "frames"
        else:
            phase = "other"
        if bands and bands[-1][0] == phase:
            bands[-1][2] += 1
        else:
            bands.append([phase, i, 1])
        if result != "ok":
            marks.append(("nak", i))
        if addr == 0x51 and d == "w" and data:
            if reg_read and data[0] == 0x4a and result == "ok":
                checksum_read = True
            elif data == [0x48, 0x01]:
                checksum_read = False
            elif data[0] < 0x40 and checksum_read:
                marks.append(("resend", i))
                checksum_read = False
        if phase == "frames" and len(data) >= 6 and data[1] == 0x02:
            number = data[4] << 8 | data[5]
            if number in frames:
                marks.append(("resend", i))
            frames.add(number)
    return [tuple(b) for b in bands], marks


failures = 0
with wirelog.scratch() as work:
    qe, xo = wirelog.images(work)
    for name, board, options, image, colours in CASES:
        wire, svg, png = (os.path.join(work, name + ext) for ext in (".wire", ".svg", ".png"))
        subprocess.run([mcusim, "--board", "board: " + board, *options, "--wire", wire, "--timeline", svg, "--",
                        mcuflash, qe if image == "qe" else xo], capture_output=True)
        problems = []
        size = os.path.getsize(svg)
        if size > MAX_SVG_BYTES:
            problems.append("%d bytes" % size)
        root = ET.parse(svg).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        bands = [(r.get("class").split()[1], int(r.get("data-first")), int(r.get("data-transfers")))
                 for r in root.iter(ns + "rect") if (r.get("class") or "").startswith("phase ")]
        marks = [(r.get("class").split()[1], int(r.get("data-transfer")))
                 for r in root.iter(ns + "rect") if (r.get("class") or "").startswith("mark ")]
        want_bands, want_marks = expected_phases(open(wire).read())
        if sorted(bands, key=lambda b: b[1]) != want_bands:
            problems.append("bands %s, expected %s" % (bands, want_bands))
        if sorted(marks, key=lambda m: m[1]) != want_marks:
            problems.append("marks %s, expected %s" % (marks, want_marks))
        render = subprocess.run(["rsvg-convert", "-o", png, svg], capture_output=True, text=True)
        if render.returncode or render.stderr:
            problems.append("rsvg-convert: " + render.stderr)
        else:
            width, height, n, rows = png_pixels(png)
            if (width, height) != (int(root.get("width")), int(root.get("height"))):
                problems.append("PNG %dx%d, SVG %sx%s" % (width, height, root.get("width"), root.get("height")))
            seen = set()
            drawn = 0
            for row in rows:
                for x in range(0, len(row), n):
                    pixel = tuple(row[x:x + 3])
                    seen.add(pixel)
                    drawn += pixel != (255, 255, 255)
            if drawn < width * height // 20:
                problems.append("nearly blank: %d of %d pixels drawn" % (drawn, width * height))
            for phase in colours:
                if COLOURS[phase] not in seen:
                    problems.append("no %s colour in the PNG" % phase)
        if problems:
            print("FAIL %s: %s" % (name, "; ".join(problems)))
            failures += 1
        else:
            print("ok   %s: %d bands, %d marks, %d bytes of SVG" % (name, len(bands), len(marks), size))
sys.exit(1 if failures else 0)
