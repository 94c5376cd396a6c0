#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""mcusim --compare against captures: a logic trace of the same flash, as a
VCD and as a sigrok session, agrees (status 0, one line); a VCD with one
byte changed, one message dropped or a NAK added is caught at the message
where that happened, with the capture's time and line of it and where in
the update it is (status 1). The simulated board's verdict comes first,
named as the board's, then the capture's.
    compare_capture.py MCUSIM MCUFLASH"""
import os
import re
import subprocess
import sys

import wirelog

mcusim, mcuflash = sys.argv[1:3]
VERDICT = re.compile(r"^mcusim: the capture (\S+?)(?::(\d+))? differs at message (\d+) \(([0-9.]+) s in the capture\)"
                     r"(?:, ([^:]*))?: expected (.*), seen (.*)$")
BOARD = "mcusim: the simulated board: flash 0x%02x holds image (8192 bytes)" % wirelog.T.QE_ADDRESS


def vcd_parse(text):
    """(header, [(t, id, value)]) of our own 1-bit VCD."""
    head, body = text.split("$enddefinitions $end\n", 1)
    changes, t = [], 0
    for line in body.split("\n"):
        if line.startswith("#"):
            t = int(line[1:])
        elif line:
            changes.append((t, line[1:], line[0]))
    return head + "$enddefinitions $end\n", changes


def vcd_text(head, changes):
    out, now = [head], None
    for t, ident, value in sorted(changes, key=lambda c: c[0]):
        if t != now:
            out.append("#%d\n" % t)
            now = t
        out.append(value + ident + "\n")
    return "".join(out)


def starts(changes):
    """Times of the transactions' STARTs: SDA falling while SCL is high and
    the bus idle (a repeated start is not one)."""
    scl, sda, idle, found = "1", "1", True, []
    for t, ident, value in changes:
        if ident == "!":
            scl = value
        elif ident == '"':
            if scl == "1" and sda == "1" and value == "0" and idle:
                found.append(t)
                idle = False
            elif scl == "1" and sda == "0" and value == "1":
                idle = True
            sda = value
    return found


def compare(capture, image):
    """Status and the capture's verdict, after the board's as it should be."""
    run = subprocess.run([mcusim, "--board", "board: qe", "--compare", capture, "--", mcuflash, image],
                         capture_output=True, text=True)
    lines = run.stderr.strip().splitlines()
    board = lines[-2] if len(lines) > 1 else ""
    return run.returncode, lines[-1] if board == BOARD else "(not after the board's verdict) " + lines[-1]


def time_line(path, t):
    """The line of a VCD's last time at or before t."""
    found = 0
    for number, line in enumerate(open(path), 1):
        if line.startswith("#"):
            if int(line[1:]) > t:
                break
            found = number
    return found


failures = 0


def check(name, ok, detail):
    global failures
    print("%s %s: %s" % ("ok  " if ok else "FAIL", name, detail))
    failures += not ok


with wirelog.scratch() as work:
    qe, _ = wirelog.images(work)
    status, wire, vcd = wirelog.mcusim_run(mcusim, ["--board", "board: qe"], mcuflash, qe, work, "capture")
    expected = wirelog.expected_messages(wire)
    transactions = wirelog.wire_transactions(wire)
    sr = os.path.join(work, "capture.sr")
    subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-o", sr], check=True)

    for capture in (vcd, sr):
        status, line = compare(capture, qe)
        want = "mcusim: the capture %s agrees: %d messages in %d transfers" % (capture, len(expected), len(transactions))
        check("agrees " + os.path.basename(capture), status == 0 and line == want, "status %d: %s" % (status, line))

    head, changes = vcd_parse(open(vcd).read())
    start_times = starts(changes)
    # A page write in the middle of the flash, and the messages before it.
    k = next(i for i in range(len(transactions) // 2, len(transactions))
             if transactions[i][0][0][0] == "w" and transactions[i][0][0][3][0] < wirelog.T.QE_WINDOW_SIZE)
    before = sum(len(msgs) for msgs, _ in transactions[:k])
    t_k = start_times[k]

    def mutated(name, new_changes):
        path = os.path.join(work, name + ".vcd")
        with open(path, "w") as f:
            f.write(vcd_text(head, new_changes))
        return path

    # One data bit of transaction k's first data byte inverted: SDA is set
    # 2 us into a bit's 10 us cell, SCL is high from 5 us to its end
    # (sim/trace/bus_wave.h); the level is put back after SCL fell.
    cell = t_k + 5 + 10 * (9 + 3)
    level = next(v for t, i, v in reversed(changes) if i == '"' and t <= cell + 2)
    flipped = "0" if level == "1" else "1"
    byte_changed = [c for c in changes if not (c[1] == '"' and cell < c[0] < cell + 10)]
    byte_changed += [(cell + 2, '"', flipped), (cell + 11, '"', level)]
    # Transaction k cut out: the bus stays idle where it was.
    dropped = [c for c in changes if not (t_k <= c[0] < start_times[k + 1])]
    # The MCU NAKs transaction k's last byte: SDA high through its ninth clock.
    ack = t_k + 5 + 10 * 26
    nak_added = [c for c in changes if not (c[1] == '"' and ack < c[0] < ack + 10)]
    nak_added += [(ack + 2, '"', "1"), (ack + 11, '"', "0")]

    for name, changes_, index, seen_t in (("byte changed", byte_changed, before, t_k),
                                          ("message dropped", dropped, before, start_times[k + 1]),
                                          ("NAK added", nak_added, before, t_k)):
        path = mutated(name.replace(" ", "-"), changes_)
        status, line = compare(path, qe)
        m = VERDICT.match(line)
        right = (status == 1 and m and m.group(1) == path and int(m.group(3)) == index + 1 and
                 m.group(6) == expected[index] and abs(float(m.group(4)) - seen_t / 1e6) < 1e-4 and
                 m.group(2) and int(m.group(2)) == time_line(path, round(float(m.group(4)) * 1e6)))
        # A page's window write, in the MCU model's words.
        right = right and re.fullmatch(r"page [0-9]+, window byte 0x%02x" % transactions[k][0][0][3][0],
                                       m.group(5) or "")
        if name == "byte changed":
            # The same message with one byte of another value.
            right = right and len(m.group(7).split()) == len(expected[index].split())
        check(name, right, "status %d: %s (expected message %d near %.6f s)" % (status, line, index + 1, seen_t / 1e6))
    # The NAK's own form.
    status, line = compare(os.path.join(work, "NAK-added.vcd"), qe)
    check("NAK shown", line.endswith("seen %s NAK" % expected[before]), line)
sys.exit(1 if failures else 0)
