#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A failed flash said the same way three times: the report's flash line,
the timeline's headline with its detail, and the timeline's callout at the
failure name the same page or block, the first one missing in the order
the units are written (qe: the last page first). A table over fault kinds
and places for both families, the man page's own example among them.
    verdict_words.py MCUSIM MCUFLASH"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import wirelog
from wirelog import T

mcusim, mcuflash = sys.argv[1:3]
NS = "{http://www.w3.org/2000/svg}"
UNIT = re.compile(r"\b(page|block) ([0-9]+)\b")
# A qe page takes 68 transfers (64 window writes, the checksum read-back,
# number, checksum, commit), after one boot-version read; 4 KiB are 64
# pages, the 8 KiB image 128; the xo image has 585 blocks.
CASES = [
    # name, board, image, options, report's flash line after "lacks image: "
    ("qe power cut, mcusim(1)'s example", "qe", "qe4k", ["--power-cut", "900"],
     "page 50 not written; written: pages 51-63, no stop"),
    ("qe power cut in page 114", "qe", "qe", ["--power-cut", str(1 + 13 * 68 + 30)],
     "page 114 not written; written: pages 115-127, no stop"),
    ("qe checksum read-back NAKed on page 13", "qe", "qe4k",
     ["--fail", "read/0x%02x:%d" % (T.QE_REG_CHECKSUM, 64 - 13)], "page 13 not written"),
    ("qe page number NAKed on page 54", "qe", "qe4k",
     ["--fail", "write/0x%02x:%d" % (T.QE_REG_PAGE_NO, 64 - 54)], "page 54 not written"),
    ("qe checksum never right on page 60", "qe", "qe4k", ["--bad-checksum", "60:6"], "page 60 not written"),
    ("qe killed in page 3", "qe", "qe4k", ["--signal", "KILL@transfer:%d" % (1 + 60 * 68 + 5)],
     "page 3 not written"),
    ("xo data frame NAKed at block 400", "xo", "xo", ["--fail", "data:400"], "block 400 not written"),
    ("xo first data frame NAKed", "xo", "xo", ["--fail", "data:1:ENXIO"], "block 1 not written"),
    # The version read and the trigger come first.
    ("xo power cut at block 298", "xo", "xo", ["--power-cut", "300"],
     "block 298 not written; written: blocks 1-297, no finish"),
    ("xo killed at block 48", "xo", "xo", ["--signal", "KILL@transfer:50"], "block 48 not written"),
]
ADDRESS = {"qe": T.QE_ADDRESS, "xo": T.XO_ADDRESS}


def timeline_words(svg):
    """(verdict kind, its headline and detail, the callout's text) of a timeline."""
    elements = list(ET.parse(svg).getroot().iter())
    texts = [e.text or "" for e in elements if e.tag == NS + "text"]
    kinds = [e.get("data-verdict") for e in elements if e.get("data-verdict")]
    headline = next((t for t in texts if t.startswith("The flash ")), None)
    detail = texts[texts.index(headline) + 1] if headline in texts[:-1] else None
    callouts = []
    for i, e in enumerate(elements):
        if e.tag == NS + "rect" and e.get("class") == "callout":
            callouts.append(next((f.text for f in elements[i + 1:] if f.tag == NS + "text"), None))
    return kinds, headline, detail, callouts


failures = 0
with wirelog.scratch() as work:
    qe, xo = wirelog.images(work)
    qe4k = os.path.join(work, "qe4k.bin")
    with open(qe4k, "wb") as f:
        f.write(os.urandom(4096))
    images = {"qe": qe, "qe4k": qe4k, "xo": xo}
    for name, board, image, options, reason in CASES:
        report, svg = os.path.join(work, "report"), os.path.join(work, "timeline.svg")
        subprocess.run([mcusim, "--board", "board: " + board, *options, "--report", report, "--timeline", svg,
                        "--", mcuflash, images[image]], capture_output=True, text=True)
        problems = []
        line = "flash 0x%02x lacks image: %s" % (ADDRESS[board], reason)
        flash_lines = [l for l in open(report).read().splitlines() if l.startswith("flash 0x%02x" % ADDRESS[board])]
        if flash_lines != [line]:
            problems.append("report %s, expected %r" % (flash_lines, line))
        kinds, headline, detail, callouts = timeline_words(svg)
        if kinds != ["lacks"] or headline != "The flash lacks the image" or detail != reason:
            problems.append("timeline's verdict %s %r: %r" % (kinds, headline, detail))
        unit = UNIT.search(reason).groups()
        named = [UNIT.search(c or "") for c in callouts]
        if len(callouts) != 1 or not named[0] or named[0].groups() != unit:
            problems.append("callout %s, expected one naming %s %s" % (callouts, *unit))
        print("%s %s: %s" % ("FAIL" if problems else "ok  ", name, "; ".join(problems) or line))
        failures += bool(problems)
sys.exit(1 if failures else 0)
