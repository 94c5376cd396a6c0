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
import random
import sys

import wirelog
from decoder_run import Checks, decoded, decoded_flash, expected
from devices import eeprom_traffic, flash_transfers, interleaved, rtc_traffic
from wirelog import T

mcusim, mcuflash, decoder_dir, trace_vcd = sys.argv[1:5]
def random_image(size):
    return bytes(random.Random(size).randrange(256) for _ in range(size))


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

    runs = {"qe": flash_transfers(mcusim, mcuflash, work, "qe", random_image(640), ["--bad-checksum", "7:1"]),
            "xo": flash_transfers(mcusim, mcuflash, work, "xo", random_image(560), ["--mcu-version", "3,4"])}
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
