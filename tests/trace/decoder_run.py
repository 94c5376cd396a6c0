# SPDX-License-Identifier: MIT
"""The project's sigrok decoder (sigrok/mcuflash) run by sigrok-cli, and what
it should say of a run: the MCUs' own record in the wire log."""
import json
import os
import subprocess

import wirelog
from wirelog import T


def sigrok_cli(vcd, decoder_dir, options, output):
    run = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-P", "i2c:scl=SCL:sda=SDA,mcuflash" + options,
                          *output], capture_output=True, env=dict(os.environ, SIGROKDECODE_DIR=decoder_dir))
    if run.returncode != 0 or run.stderr:
        raise RuntimeError("sigrok-cli %s: status %d: %s" % (vcd, run.returncode, run.stderr.decode().strip()))
    return run.stdout


def decoded(vcd, decoder_dir, options="", timed=False):
    """{row: [annotation text]} of the mcuflash decoder over a VCD, in the
    order it put them, and "Order": [(row, text, start, end)] across the
    rows; `timed`: the rows' items too are (text, start, end). `options`
    such as ":family=qe"."""
    out = sigrok_cli(vcd, decoder_dir, options, ["-A", "mcuflash", "--protocol-decoder-jsontrace"]).decode()
    rows, open_at = {"Fields": [], "Steps": [], "Warnings": [], "Order": []}, {}
    # sigrok-cli writes no JSON at all when nothing was annotated.
    for e in json.loads(out)["traceEvents"] if out.strip() else []:
        if e["ph"] == "B":
            open_at[e["tid"]] = e["ts"]
        elif e["ph"] == "E":
            item = (e["name"], open_at[e["tid"]], e["ts"])
            rows[e["tid"]].append(item if timed else e["name"])
            rows["Order"].append((e["tid"],) + item)
    return rows


def stray_warnings(rows):
    """The warnings put before the step they belong to: a step put after a
    warning begins later than it, or it was the warning's own."""
    strays, order = [], rows["Order"]
    for i, (row, text, t0, _) in enumerate(order):
        if row == "Warnings" and any(r == "Steps" and s0 <= t0 for r, _, s0, _ in order[i + 1:]):
            strays.append(text)
    return strays


def decoded_flash(vcd, decoder_dir, options=""):
    """The decoder's binary output, the flash at the end of each update; a
    decoder without one gives sigrok-cli's complaint instead."""
    try:
        return sigrok_cli(vcd, decoder_dir, options, ["-B", "mcuflash"])
    except RuntimeError as e:
        return str(e)


def expected(wire_text):
    """(steps, warnings) that the wire log holds: the MCUs' own record of
    what they took, and the register reads. The page window writes before a
    commit are the page's write, each checksum read-back between them
    starting a resend; a transfer that fails ends the page being sent (the
    one after the last commit), and its NAK follows the step it belongs to."""
    steps, warnings, committed_sum, last_commit = [], [], None, None
    attempts = []  # the page's: the value read back after each, or None
    reads = {(T.QE_ADDRESS, T.QE_REG_BOOT_VERSION): "Boot version: %02X",
             (T.XO_ADDRESS, T.XO_REG_VERSION): "Version: %02X"}

    def page_steps(n):
        for i, value in enumerate(attempts):
            steps.append("Resend page %d" % n if i else "Page %d write" % n)
            if value is not None:
                steps.append("Checksum read-back: %02X" % value)
                if value != committed_sum:
                    warnings.append("Checksum mismatch on page %d: read back %02X, the page sums to %02X"
                                    % (n, value, committed_sum))
        attempts.clear()

    for line in wire_text.splitlines():
        if line.startswith("i2c "):
            [(msgs, result)] = wirelog.wire_transactions(line)
            data = msgs[0][3]
            if len(msgs) == 1 and msgs[0][1] == T.QE_ADDRESS and len(data) == 2 and data[0] < T.QE_WINDOW_SIZE:
                if not attempts or attempts[-1] is not None:
                    attempts.append(None)
            if result != "ok":
                # The step the refused transfer belongs to, then its NAK.
                if attempts:
                    page_steps(last_commit - 1)
                if msgs[0][1] == T.XO_ADDRESS and data[:2] == [T.XO_FRAME_START, T.XO_FRAME_DATA]:
                    steps.append("Frame %d: %d bytes" % (data[4] << 8 | data[5], data[3]))
                continue
            if len(msgs) == 1 and data[:1] == [T.QE_REG_CHECKSUM] and len(data) == 2:
                committed_sum = data[1]
            if len(msgs) == 2 and msgs[0][0] == "w" and msgs[1][0] == "r" and len(data) == 1:
                key = (msgs[0][1], data[0])
                if key == (T.QE_ADDRESS, T.QE_REG_CHECKSUM):
                    attempts[-1] = msgs[1][3][0]
                elif key in reads:
                    steps.append(reads[key] % msgs[1][3][0])
            continue
        words = line.split()
        if line.startswith("mcu 0x51 commit page "):
            last_commit = int(words[-1])
            page_steps(last_commit)
            steps.append("Commit page %d" % last_commit)
        elif line.startswith("mcu 0x50 block "):
            steps.append("Frame %s: %s bytes" % (words[3], words[4]))
        elif line in ("mcu 0x51 stop", "mcu 0x50 trigger", "mcu 0x50 finish"):
            steps.append({"stop": "Stop", "trigger": "Trigger", "finish": "Finish"}[words[2]])
    return steps, warnings


def failed_bytes(wire_text):
    """The bytes of the first transaction that failed."""
    for msgs, result in wirelog.wire_transactions(wire_text):
        if result != "ok":
            return msgs[0][3]
    return []


class Checks:
    """ok/FAIL lines, and the status they add up to."""

    def __init__(self):
        self.failures = 0

    def __call__(self, name, ok, detail):
        print("%s %s: %s" % ("ok  " if ok else "FAIL", name, detail))
        self.failures += not ok

    def same(self, name, want, seen, what):
        """The lists equal, or where they part."""
        diff = wirelog.first_difference(want, seen)
        self(name, not diff, "item %d: expected %r, decoded %r" % diff if diff else
             "%d %s" % (len(want), what) if want and isinstance(want[0], str) and len(want) > 3 else
             "; ".join(want) or "none")

    def status(self):
        return 1 if self.failures else 0
