#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The board's logic trace, read by sigrok's own i2c decoder: for full
flashes of both families, NAKs and an absent MCU, the decoded messages must
be the wire log's, in order. A trace with one bit broken must fail.
    sigrok_decode.py MCUSIM MCUFLASH"""
import sys

import wirelog
from wirelog import T

mcusim, mcuflash = sys.argv[1:3]
CASES = [
    # name, board, options, image
    ("qe-full", "qe", [], "qe"),
    ("xo-full", "xo", [], "xo"),
    ("qe-nak-page-write", "qe", ["--fail", "raw/0x00:3"], "qe"),
    ("qe-nak-checksum-read", "qe", ["--fail", "read/0x%02x:2" % T.QE_REG_CHECKSUM], "qe"),
    ("xo-nak-data-frame", "xo", ["--fail", "data:5"], "xo"),
    ("qe-absent", "qe", ["--absent", "0x51"], "qe"),
    ("xo-absent", "xo", ["--absent", "0x50"], "xo"),
    # Killed in the middle: the trace ends where the board's record does.
    ("qe-killed", "qe", ["--signal", "KILL@2"], "qe"),
]

failures = 0
with wirelog.scratch() as work:
    qe, xo = wirelog.images(work)
    vcds = {}
    for name, board, options, image in CASES:
        status, wire, vcd = wirelog.mcusim_run(mcusim, ["--board", "board: " + board, *options], mcuflash,
                                               qe if image == "qe" else xo, work, name)
        expected = wirelog.expected_messages(wire)
        try:
            seen = wirelog.sigrok_messages(vcd)
        except RuntimeError as e:
            print("FAIL %s: %s" % (name, e))
            failures += 1
            continue
        diff = wirelog.first_difference(expected, seen)
        naks = sum(line.endswith("NAK") for line in expected)
        if diff or not expected:
            print("FAIL %s: message %s: expected %r, sigrok saw %r" % ((name,) + (diff or (0, None, None))))
            failures += 1
        else:
            print("ok   %s: %d messages (%d NAKed), status %d" % (name, len(seen), naks, status))
        vcds[name] = (vcd, expected)

    # The check itself: one data bit of a page write flipped must be seen.
    vcd, expected = vcds["qe-full"]
    with open(vcd) as f:
        lines = f.read().split("\n")
    # A data bit: SDA set while SCL is low and sampled by an SCL rise before
    # it changes again (a flipped START or STOP may decode to the same
    # messages, as a repeated START), and not a byte's ninth clock (a flipped
    # acknowledge of the master's after a read changes no message).
    data_bits = []
    scl, pending, clock = "1", None, 0
    for n, line in enumerate(lines):
        if line in ('1!', '0!'):
            if line == '1!':
                if pending is not None and clock % 9 != 8:
                    data_bits.append(pending)
                pending = None
                clock += 1
            scl = line[0]
        elif line in ('1"', '0"'):
            if scl == "1":  # a START or a STOP: a byte begins after it
                clock, pending = 0, None
            else:
                pending = n
    i = data_bits[len(data_bits) // 2]
    lines[i] = ('0"' if lines[i] == '1"' else '1"')
    broken = vcd + ".broken.vcd"
    with open(broken, "w") as f:
        f.write("\n".join(lines))
    diff = wirelog.first_difference(expected, wirelog.sigrok_messages(broken))
    if diff:
        print("ok   broken bit: caught at message %d: expected %r, sigrok saw %r" % diff)
    else:
        print("FAIL broken bit: the check did not notice")
        failures += 1
    # sigrok exits 0 on a wrong channel name: its complaint must count.
    try:
        wirelog.sigrok_messages(vcd, channels="scl=SCK:sda=SDA")
        print("FAIL wrong channel name: not noticed")
        failures += 1
    except RuntimeError as e:
        print("ok   wrong channel name: %s" % str(e).splitlines()[0])
sys.exit(1 if failures else 0)
