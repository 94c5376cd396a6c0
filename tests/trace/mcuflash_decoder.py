#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The project's sigrok decoder (sigrok/mcuflash), stacked on sigrok's i2c
decoder by sigrok-cli: over the board's logic traces its steps are the
page/frame sequence the wire log holds (full flashes of both families, a
resend, NAKs, an absent MCU), each warning after the step it belongs to,
and the flash it rebuilds (sigrok-cli -B) is the board's (--dump-flash);
over a logic analyser's capture of its own timing it names the same steps;
a capture of other devices at other addresses gives nothing.
    mcuflash_decoder.py MCUSIM MCUFLASH DECODER_DIR"""
import os
import sys

import wirelog
from decoder_run import Checks, decoded, decoded_flash, expected, failed_bytes, stray_warnings
from wirelog import T

mcusim, mcuflash, decoder_dir = sys.argv[1:4]


CASES = [
    # name, board, options, image size, the NAKs expected (from the failed transaction's bytes)
    ("qe-full", "qe", [], 8192, lambda b: []),
    ("xo-full", "xo", [], 32760, lambda b: []),
    ("qe-resend", "qe", ["--bad-checksum", "7:2"], 640, lambda b: []),
    ("qe-nak-page-write", "qe", ["--fail", "raw/0x00:3"], 640, lambda b: ["NAK: Window 00 = %02X" % b[1]]),
    ("qe-nak-checksum-read", "qe", ["--fail", "read/0x%02x:2" % T.QE_REG_CHECKSUM], 640,
     lambda b: ["NAK: Page Checksum read"]),
    ("xo-nak-data-frame", "xo", ["--fail", "data:5"], 560, lambda b: ["NAK: Frame 5"]),
    ("qe-absent", "qe", ["--absent", "0x51"], 640, lambda b: ["NAK: no answer at 0x51"]),
]

# A logic analyser's capture: 400 kHz with an uneven clock, sampled at
# 10 MHz, idle gaps between transactions; a qe page step as i2c-dev sends it
# (a read-back's write and read joined by a repeated start) and one whose
# read is a transaction of its own, and xo frames, one with a wrong checksum.
UNIT_NS = 100


def capture_vcd(path, transactions):
    """transactions: [[(dir, address, bytes)]], every byte ACKed by its receiver."""
    changes, t = [], 0
    scl = sda = 1

    def put(dt, new_scl, new_sda):
        nonlocal t, scl, sda
        t += dt
        if new_scl != scl:
            changes.append((t, "!", new_scl))
        if new_sda != sda:
            changes.append((t, '"', new_sda))
        scl, sda = new_scl, new_sda

    def bit(level, n):
        low = 10 + n % 3  # 400 kHz: 2.5 us a bit, give or take 0.2 us
        put(4, 0, level)
        put(low - 4, 1, level)
        put(13, 0, level)

    n = 0
    for msgs in transactions:
        put(500, 1, 1)  # idle
        put(10, 1, 0)   # START
        for i, (d, address, data) in enumerate(msgs):
            if i:
                put(4, 0, 1)  # repeated START
                put(8, 1, 1)
                put(8, 1, 0)
            words = [(address << 1 | (d == "r"), 0)]
            words += [(b, 1 if d == "r" and k == len(data) - 1 else 0) for k, b in enumerate(data)]
            for value, ack in words:
                for k in range(7, -1, -1):
                    n += 1
                    bit(value >> k & 1, n)
                bit(ack, n)
        put(4, 0, 0)  # STOP
        put(8, 1, 0)
        put(8, 1, 1)
    with open(path, "w") as f:
        f.write("$timescale %d ns $end\n$scope module analyser $end\n" % UNIT_NS)
        f.write('$var wire 1 ! SCL $end\n$var wire 1 " SDA $end\n$upscope $end\n$enddefinitions $end\n')
        f.write('#0\n1!\n1"\n')
        for when, ident, level in changes:
            f.write("#%d\n%d%s\n" % (when, level, ident))
        f.write("#%d\n" % (t + 500))


def checksum(data):
    s = sum(data) & 0xFF
    return 0 if s == 0xFF else s


page = [(i * 37 + 5) & 0xFF for i in range(64)]
frame1, frame2 = [1, 2, 0, 0x20, 0xC5], [9, 8, 7]
DEVICE = ([[("w", 0x51, [0x51]), ("r", 0x51, [0x02])]]
          + [[("w", 0x51, [i, b])] for i, b in enumerate(page)]
          + [[("w", 0x51, [T.QE_REG_CHECKSUM]), ("r", 0x51, [checksum(page) ^ 1])]]
          + [[("w", 0x51, [i, b])] for i, b in enumerate(page)]
          + [[("w", 0x51, [T.QE_REG_CHECKSUM])], [("r", 0x51, [checksum(page)])]]
          + [[("w", 0x51, [T.QE_REG_PAGE_NO, 0x05])], [("w", 0x51, [T.QE_REG_CHECKSUM, checksum(page)])],
             [("w", 0x51, [T.QE_REG_START, T.QE_START_COMMIT])],
             [("w", 0x51, [T.QE_REG_START, T.QE_START_STOP])],
             [("w", 0x50, [0x01]), ("r", 0x50, [0x04])],
             [("w", 0x50, [0x12, 0x01, 1, 2, 3, 4])],
             [("w", 0x50, [0x12, 0x02, checksum(frame1), 5, 0, 1] + frame1)],
             [("w", 0x50, [0x12, 0x02, 0x00, 3, 0, 2] + frame2)],
             [("w", 0x50, [0x12, 0x04, 1, 2, 3, 4])]])
DEVICE_STEPS = ["Boot version: 02", "Page 5 write", "Checksum read-back: %02X" % (checksum(page) ^ 1),
                "Resend page 5", "Checksum read-back: %02X" % checksum(page), "Commit page 5", "Stop",
                "Version: 04", "Trigger", "Frame 1: 5 bytes", "Frame 2: 3 bytes", "Finish"]
DEVICE_WARNINGS = ["Checksum mismatch on page 5: read back %02X, the page sums to %02X"
                   % (checksum(page) ^ 1, checksum(page)),
                   "Frame 2: checksum 00, the data sums to %02X" % checksum(frame2)]
# Other devices on the bus, some bytes as ours would be.
OTHERS = [[("w", 0x57, [T.QE_REG_CHECKSUM]), ("r", 0x57, [0x81])], [("w", 0x57, [0x00, 0x12])],
          [("w", 0x68, [0x12, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00])], [("w", 0x20, [T.QE_REG_START, T.QE_START_COMMIT])]]

check = Checks()
with wirelog.scratch() as work:
    for name, board, options, size, naks in CASES:
        image, dump = (os.path.join(work, name + ext) for ext in (".bin", ".flash"))
        with open(image, "wb") as f:
            body = os.urandom(size)
            f.write(body if board == "qe" else bytes([1, 2, 0, 0x20, 0xC5]) + body[5:])
        status, wire, vcd = wirelog.mcusim_run(mcusim, ["--board", "board: " + board, *options, "--dump-flash", dump],
                                               mcuflash, image, work, name)
        steps, warnings = expected(wire)
        warnings += naks(failed_bytes(wire))
        flash = decoded_flash(vcd, decoder_dir)
        try:
            rows = decoded(vcd, decoder_dir, timed=True)
        except RuntimeError as e:
            check(name, False, str(e))
            continue
        check.same(name + " steps", steps, [text for text, _, _ in rows["Steps"]], "steps")
        check.same(name + " warnings", warnings, [text for text, _, _ in rows["Warnings"]], "warnings")
        strays = stray_warnings(rows)
        check(name + " warnings after their steps", not strays, "; ".join(strays) or "all")
        # The flash rebuilt from the capture, one image at the update's end;
        # an MCU that never answered had no update.
        board_flash = open(dump, "rb").read() if "--absent" not in options else b""
        check(name + " flash", flash == board_flash,
              "%d bytes, as the board's" % len(flash) if flash == board_flash else flash if isinstance(flash, str)
              else "%d bytes decoded, the board's %d, first difference at %s" %
              (len(flash), len(board_flash), next((i for i, (a, b) in enumerate(zip(flash, board_flash)) if a != b),
                                                  min(len(flash), len(board_flash)))))

    device, others = os.path.join(work, "device.vcd"), os.path.join(work, "others.vcd")
    capture_vcd(device, DEVICE)
    capture_vcd(others, OTHERS)
    rows = decoded(device, decoder_dir)
    check.same("analyser capture steps", DEVICE_STEPS, rows["Steps"], "steps")
    check.same("analyser capture warnings", DEVICE_WARNINGS, rows["Warnings"], "warnings")
    # sigrok's i2c decoder sees the other devices' messages; ours names none.
    seen = wirelog.sigrok_messages(others)
    rows = decoded(others, decoder_dir)
    check("other devices", len(seen) == 5 and not any(rows.values()),
          "i2c saw %d messages, mcuflash annotated %r" % (len(seen), rows))
sys.exit(check.status())
