#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The project's sigrok decoder over other devices at the MCUs' addresses:
a 24C02-style EEPROM at 0x50 (byte-address writes then reads, page writes
of 8 or 16 bytes polled until written, current-address reads) and an RTC
at 0x51 (the register pointer then a read of 7 bytes, writes of several
registers), among them transfers that a decoder taking whatever fits reads
as a version, a trigger, a frame, a finish, a window write or a commit.
Alone they decode to nothing; beside a flash of the other family's MCU the
decode is that flash's alone, steps, warnings and the flash rebuilt. With
family=qe or xo only that loader's address is read and what does not fit
it is named; qe_address moves the loader. The captures are drawn by the
board's own rules (the trace_vcd helper).
    decoder_other_devices.py MCUSIM MCUFLASH DECODER_DIR TRACE_VCD"""
import os
import random
import sys

import wirelog
from decoder_run import Checks, decoded, decoded_flash, expected
from wirelog import T, wire_line

mcusim, mcuflash, decoder_dir, trace_vcd = sys.argv[1:5]
EEPROM, RTC = T.XO_ADDRESS, T.QE_ADDRESS
KEY = [0xA5, 0x5A, 0x96, 0x69]


def eeprom_traffic(rng):
    """A 24C02-style EEPROM's traffic at 0x50."""
    mem, lines = bytearray(rng.randrange(256) for _ in range(256)), []
    mem[0x01] = 0x07

    def read(address, n):
        lines.append(wire_line([("w", EEPROM, [address]), ("r", EEPROM, list(mem[address:address + n]))]))

    def write(address, data):
        lines.append(wire_line([("w", EEPROM, [address] + data)]))
        mem[address:address + len(data)] = bytes(data)
        # The write cycle, polled: the address goes unanswered until it is done.
        lines.extend([wire_line([("w", EEPROM, [])], "ENXIO")] * 3 + [wire_line([("w", EEPROM, [])])])

    read(0x01, 1)  # a version read: 07
    write(0x12, [T.XO_FRAME_DATA, 0x30, 8, 0, 1] + [rng.randrange(256) for _ in range(8)])  # frame 1 of 8 bytes
    write(0x12, [T.XO_FRAME_FINISH] + KEY)  # a finish
    write(0x12, [T.XO_FRAME_TRIGGER] + KEY)  # a trigger
    read(0x00, 16)
    write(0x08, [rng.randrange(256) for _ in range(8)])
    write(0x20, [rng.randrange(256) for _ in range(16)])
    write(0x40, [0x11])
    lines.append(wire_line([("r", EEPROM, list(mem[0x41:0x45]))]))  # current address
    read(0x01, 1)
    return lines


def rtc_traffic(rng):
    """An RTC's traffic at 0x51: time reads and sets, its control registers;
    which of them a forced qe decoder names (the rest fit it)."""
    time_now = [rng.randrange(0x60) for _ in range(7)]
    lines = [wire_line([("w", RTC, [0x02]), ("r", RTC, time_now)]),
             wire_line([("w", RTC, [0x02] + time_now)]),
             wire_line([("w", RTC, [0x00, 0x00, 0x00])]),
             wire_line([("w", RTC, [0x0D, 0x83])]),
             wire_line([("w", RTC, [0x0D]), ("r", RTC, [0x83])]),
             wire_line([("w", RTC, [T.QE_REG_START, T.QE_START_COMMIT])]),  # a commit
             wire_line([("w", RTC, [T.QE_REG_BOOT_VERSION]), ("r", RTC, [0x02])]),  # a boot version
             wire_line([("w", RTC, [0x02]), ("r", RTC, time_now)])]
    named = ["Window 02 read 7 bytes", "Commit page ? refused: no page number since the last commit",
             "Window 02 read 7 bytes"]
    return lines, named


def interleaved(flash_lines, others):
    """The flash's transfers with the other device's between them, spread over it."""
    out, step = [], max(1, len(flash_lines) // (len(others) + 1))
    others = list(others)
    for i, line in enumerate(flash_lines):
        if i % step == 0 and others:
            out.append(others.pop(0))
        out.append(line)
    return out + others


def flash_run(work, board, size, options):
    """(wire log, the board's flash, its transfers) of a flash."""
    image, dump = os.path.join(work, board + ".bin"), os.path.join(work, board + ".flash")
    rng = random.Random(size)
    body = bytes(rng.randrange(256) for _ in range(size))
    with open(image, "wb") as f:
        f.write(body if board == "qe" else bytes([1, 2, 0, 0x20, 0xC5]) + body[5:])
    _, wire, _ = wirelog.mcusim_run(mcusim, ["--board", "board: " + board, *options, "--dump-flash", dump],
                                    mcuflash, image, work, board)
    return wire, open(dump, "rb").read(), [line[4:] for line in wire.splitlines() if line.startswith("i2c ")]


check = Checks()
rng = random.Random(24)
with wirelog.scratch() as work:
    def vcd(name, lines):
        return wirelog.traffic_vcd(trace_vcd, work, name, lines)

    eeprom = eeprom_traffic(rng)
    rtc, rtc_named = rtc_traffic(rng)
    for name, lines in (("eeprom at 0x50", eeprom), ("rtc at 0x51", rtc)):
        capture = vcd(name.split()[0], lines)
        rows = decoded(capture, decoder_dir)
        flash = decoded_flash(capture, decoder_dir)
        check(name, not rows["Order"] and not flash, "%d transfers: %d annotations %s, %s" %
              (len(lines), len(rows["Order"]), [text for _, text, _, _ in rows["Order"]][:6],
               flash if isinstance(flash, str) else "%d bytes of flash" % len(flash)))

    runs = {"qe": flash_run(work, "qe", 640, ["--bad-checksum", "7:1"]),
            "xo": flash_run(work, "xo", 560, ["--mcu-version", "3,4"])}
    for board, others in (("qe", eeprom), ("xo", rtc)):
        wire, board_flash, lines = runs[board]
        capture = vcd(board + "-beside", interleaved(lines, others))
        steps, warnings = expected(wire)
        rows = decoded(capture, decoder_dir)
        name = "%s flash beside the %s" % (board, "eeprom" if board == "qe" else "rtc")
        check.same(name + ": steps", steps, rows["Steps"], "steps")
        check.same(name + ": warnings", warnings, rows["Warnings"], "warnings")
        flash = decoded_flash(capture, decoder_dir)
        check(name + ": flash", flash == board_flash, flash if isinstance(flash, str) else
              "%d bytes decoded, the board's %d%s" %
              (len(flash), len(board_flash), "" if flash == board_flash else ", not the same"))

    # Forced, a family reads its address alone and names what does not fit.
    rows = decoded(vcd("rtc-forced", rtc), decoder_dir, ":family=qe")
    check.same("rtc, family=qe: warnings", rtc_named, rows["Warnings"], "warnings")
    rows = decoded(vcd("qe-beside-xo", interleaved(runs["qe"][2], eeprom)), decoder_dir, ":family=xo")
    ours = [s for s in rows["Steps"] if s.startswith(("Boot", "Page", "Resend", "Checksum", "Commit", "Stop"))]
    named = [w for w in rows["Warnings"] if w.startswith("Not the framed boot loader's: ")]
    check("qe flash beside the eeprom, family=xo", not ours and len(named) == 3,
          "%d qe steps; the eeprom's %d transfers that no frame makes named: %s" % (len(ours), len(named), named))

    # The loader at another address: its transfers moved there.
    moved = [line.replace("@0x%02x" % T.QE_ADDRESS, "@0x52") for line in runs["qe"][2]]
    capture = vcd("qe-moved", moved)
    steps, _ = expected(runs["qe"][0])
    check.same("qe at 0x52, qe_address=0x52", steps, decoded(capture, decoder_dir, ":qe_address=0x52")["Steps"],
               "steps")
    rows = decoded(capture, decoder_dir)
    check("qe at 0x52, by default", not rows["Order"], "%d annotations" % len(rows["Order"]))
sys.exit(check.status())
