#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The project's sigrok decoder over a capture that begins mid-flash, as a
logic analyser started late records one: the board's logic trace of a full
flash cut inside a page's window writes (qe) and between two data frames
(xo). The decoder names the same steps as over the whole trace from there
on and warns of nothing: a page's checksum is held to the window only when
the capture saw all of it, a frame's number only after a trigger or a first
frame. The flash it rebuilds holds the units committed after the cut, as
the board's flash has them, and the erased byte everywhere else.
    decoder_mid_capture.py MCUSIM MCUFLASH DECODER_DIR"""
import os
import sys

import wirelog
from decoder_run import Checks, decoded, decoded_flash
from wirelog import T

mcusim, mcuflash, decoder_dir = sys.argv[1:4]
CASES = [
    # name, board, image, where to cut: the step whose middle it falls in, or whose start it precedes
    ("qe cut inside page 80's window writes", "qe", "Page 80 write", "middle"),
    ("xo cut before frame 75", "xo", "Frame 75: 56 bytes", "before"),
]

check = Checks()
with wirelog.scratch() as work:
    images = dict(zip(("qe", "xo"), wirelog.images(work)))
    for name, board, step, where in CASES:
        dump = os.path.join(work, board + ".flash")
        _, _, vcd = wirelog.mcusim_run(mcusim, ["--board", "board: " + board, "--dump-flash", dump], mcuflash,
                                       images[board], work, board)
        whole = decoded(vcd, decoder_dir, timed=True)
        steps = whole["Steps"]
        k = next(i for i, s in enumerate(steps) if s[0] == step)
        # Half way through the step, or half way from the step before it.
        at = int((steps[k][1] + steps[k][2]) / 2 if where == "middle" else (steps[k - 1][2] + steps[k][1]) / 2)
        cut = os.path.join(work, board + "-cut.vcd")
        wirelog.cut_vcd(vcd, cut, at)
        rows = decoded(cut, decoder_dir)
        check.same(name + ": steps", [s for s, _, t1 in steps if t1 > at], rows["Steps"], "steps")
        check.same(name + ": warnings", [], rows["Warnings"], "warnings")

        # The units the capture saw whole, as the board has them; those it
        # did not see erased (the one cut through is neither).
        flash, board_flash = decoded_flash(cut, decoder_dir), open(dump, "rb").read()
        unit = T.QE_WINDOW_SIZE if board == "qe" else T.XO_BLOCK_SIZE
        erased = T.QE_FLASH_ERASED if board == "qe" else T.XO_FLASH_ERASED
        spans = {}
        for text, t0, t1 in steps:
            words = text.replace(":", "").split()
            if words[0] in ("Page", "Resend", "Commit", "Frame"):
                n = int(words[-1] if words[0] != "Page" and words[0] != "Frame" else words[1]) - (board == "xo")
                first, last = spans.get(n, (t0, t1))
                spans[n] = (min(first, t0), max(last, t1))
        seen = [n for n, (t0, _) in spans.items() if t0 > at]
        unseen = [n for n, (_, t1) in spans.items() if t1 < at]
        problems = ["unit %d not the board's" % n for n in seen
                    if flash[n * unit:(n + 1) * unit] != board_flash[n * unit:(n + 1) * unit]]
        problems += ["unit %d not erased" % n for n in unseen if any(b != erased for b in flash[n * unit:(n + 1) * unit])]
        if isinstance(flash, str):
            check(name + ": flash", False, flash)
            continue
        check(name + ": flash", len(flash) == len(board_flash) and seen and not problems,
              "; ".join(problems) or "%d bytes: %d units as the board's, %d erased" %
              (len(flash), len(seen), len(unseen)))
sys.exit(check.status())
