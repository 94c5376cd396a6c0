# SPDX-License-Identifier: MIT
"""Traffic for the decoder's tests: other devices at the MCUs' addresses (a
24C02-style EEPROM at 0x50, an RTC at 0x51), among it transfers that a
decoder taking whatever fits reads as the boot loaders', and a flash's own
transactions to set beside it."""
import os

import wirelog
from wirelog import T, wire_line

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


def flash_transfers(mcusim, mcuflash, work, board, body, options, name=None):
    """(wire log, the board's flash after it, its transactions in the wire
    log's form) of a flash of an image of `body` (an xo one with a valid
    header in its first five bytes)."""
    name = name or board
    image, dump = os.path.join(work, name + ".bin"), os.path.join(work, name + ".flash")
    with open(image, "wb") as f:
        f.write(body if board == "qe" else bytes([1, 2, 0, 0x20, 0xC5]) + body[5:])
    _, wire, _ = wirelog.mcusim_run(mcusim, ["--board", "board: " + board, *options, "--dump-flash", dump],
                                    mcuflash, image, work, name)
    return wire, open(dump, "rb").read(), [line[4:] for line in wire.splitlines() if line.startswith("i2c ")]


