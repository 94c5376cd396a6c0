# SPDX-License-Identifier: MIT
"""The bus as the trace tests see it: one line per I2C message.

A message folds to "w@0x51 00 12", "r@0x50 03", and ends in " NAK" when the
MCU refused it there (after its last listed byte; right after the address
when no byte is listed). A read's closing NAK is the master's and is not
shown. Three sources fold to this form: the board's wire log (by the rules
the trace is drawn with, sim/trace/bus_wave.h), sigrok's i2c decoder, and
the kernel's i2c trace events."""
import errno
import importlib.util
import os
import re
import subprocess
import tempfile


def _protocol_tables():
    """The boot loaders' registers, commands and frames, as the MCU models
    write them for the project's decoder (sigrok/mcuflash/tables.py)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sigrok", "mcuflash", "tables.py")
    spec = importlib.util.spec_from_file_location("mcuflash_tables", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


T = _protocol_tables()
MCU_ADDRESSES = (T.XO_ADDRESS, T.QE_ADDRESS)


def wire_transactions(text):
    """Wire-log lines -> [(messages, result)], messages [(dir, addr, len, bytes)]."""
    out = []
    for line in text.splitlines():
        if not line.startswith("i2c "):
            continue
        words = line.split()[1:]
        eq = words.index("=")
        msgs = []
        for w in words[:eq]:
            if "@0x" in w:
                length, addr = w[1:].split("@")
                msgs.append((w[0], int(addr, 16), int(length), []))
            else:
                msgs[-1][3].append(int(w, 16))
        result = words[eq + 1] if words[eq + 1] != "-1" else words[eq + 2]
        out.append((msgs, result))
    return out


def fold(d, addr, data, nak):
    text = "%s@0x%02x" % (d, addr) + "".join(" %02x" % b for b in data)
    return text + (" NAK" if nak else "")


def expected_messages(wire_text):
    """What goes on the wire for the wire log's transactions."""
    return messages_of(wire_transactions(wire_text))


def kernel_transactions(text, bus=0):
    """The kernel's i2c trace events (tracefs) -> [(messages, result)], as
    wire_transactions gives them. A timeout (the adapter gave up) is a late
    answer; another failure is its errno's name."""
    event = re.compile(r"\s([0-9]+\.[0-9]+): (i2c_write|i2c_read|i2c_reply|i2c_result): i2c-([0-9]+) (.*)")
    msg = re.compile(r"#([0-9]+) a=([0-9a-f]+) f=([0-9a-f]+) l=([0-9]+)(?: \[([0-9a-f-]*)\])?")
    out, cur = [], []
    for line in text.splitlines():
        e = event.search(line)
        if not e or int(e.group(3)) != bus:
            continue
        kind, rest = e.group(2), e.group(4)
        if kind == "i2c_result":
            ret = int(re.search(r"ret=(-?[0-9]+)", rest).group(1))
            result = "ok" if ret >= 0 else "late" if -ret == errno.ETIMEDOUT else errno.errorcode[-ret]
            out.append((cur, result))
            cur = []
            continue
        m = msg.search(rest)
        data = [int(b, 16) for b in (m.group(5) or "").split("-") if b]
        if kind == "i2c_reply":
            cur[int(m.group(1))][3].extend(data)
        else:
            cur.append(("r" if kind == "i2c_read" else "w", int(m.group(2), 16), int(m.group(4)),
                        data if kind == "i2c_write" else []))
    return out


def messages_of(transactions):
    """The folded messages of [(messages, result)]."""
    lines = []
    for msgs, result in transactions:
        if result == "ok":
            lines += [fold(d, a, b, False) for d, a, _, b in msgs]
        elif result == "ENXIO":
            # Neither the wire log nor the kernel says which address went
            # unanswered: the first that no MCU model has, else the first.
            at = next((i for i, m in enumerate(msgs) if m[1] not in MCU_ADDRESSES), 0)
            lines += [fold(d, a, b, False) for d, a, _, b in msgs[:at]]
            d, a, _, _ = msgs[at]
            lines.append(fold(d, a, [], True))
        elif result == "late":
            d, a, _, _ = msgs[0]
            lines.append(fold(d, a, [], False))
        else:
            d, a, n, b = msgs[0]
            lines.append(fold(d, a, b if d == "w" else [], True))
    return lines


def sigrok_messages(path, input_format="vcd", channels="scl=SCL:sda=SDA"):
    """sigrok-cli's i2c decoder over a capture, folded; raises on any
    complaint of sigrok's (it exits 0 on a file it cannot read)."""
    args = ["sigrok-cli", "-i", path, "-P", "i2c:" + channels, "-A", "i2c=addr-data"]
    if input_format:
        args[1:1] = ["-I", input_format]
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 0 or run.stderr:
        raise RuntimeError("sigrok-cli %s: status %d: %s" % (path, run.returncode, run.stderr.strip()))
    lines, cur = [], None

    def close():
        nonlocal cur
        if cur:
            lines.append(fold(cur[0], cur[1], cur[2], cur[3]))
        cur = None

    for ann in run.stdout.splitlines():
        text = ann.split(": ", 1)[1] if ": " in ann else ann
        if text in ("Start", "Start repeat", "Stop"):
            close()
        elif text.startswith("Address write: ") or text.startswith("Address read: "):
            cur = ["w" if "write" in text else "r", int(text.split(": ")[1], 16), [], False]
        elif text.startswith("Data write: ") or text.startswith("Data read: "):
            cur[2].append(int(text.split(": ")[1], 16))
        elif text == "NACK":
            # The master's NAK on a read's last byte ends the read normally.
            if not (cur[0] == "r" and cur[2]):
                cur[3] = True
        elif text == "ACK":
            pass
    close()
    if not lines:
        raise RuntimeError("sigrok-cli decoded nothing in %s" % path)
    return lines


def first_difference(expected, seen):
    """None, or (index, expected line or None, seen line or None)."""
    for i in range(max(len(expected), len(seen))):
        e = expected[i] if i < len(expected) else None
        s = seen[i] if i < len(seen) else None
        if e != s:
            return i, e, s
    return None


def mcusim_run(mcusim, sim_args, program, image, workdir, name):
    """mcusim with the wire log and a VCD; returns (status, wire text, vcd path)."""
    wire = os.path.join(workdir, name + ".wire")
    vcd = os.path.join(workdir, name + ".vcd")
    run = subprocess.run([mcusim, *sim_args, "--wire", wire, "--vcd", vcd, "--", program, image],
                         capture_output=True, text=True)
    with open(wire) as f:
        return run.returncode, f.read(), vcd


def images(workdir):
    """A full qe image and a full xo image (header included)."""
    qe = os.path.join(workdir, "qe.bin")
    xo = os.path.join(workdir, "xo.bin")
    with open(qe, "wb") as f:
        f.write(os.urandom(8192))
    with open(xo, "wb") as f:
        f.write(bytes([1, 2, 0, 0x20, 0xC5]) + os.urandom(32760 - 5))
    return qe, xo


def wire_line(msgs, result="ok"):
    """[(dir, address, bytes)] as the wire log writes the transaction:
    "w1@0x50 01 r1@0x50 07 = ok"; a result other than ok is an errno's name."""
    text = " ".join("%s%d@0x%02x%s" % (d, len(data), address, "".join(" %02x" % b for b in data))
                    for d, address, data in msgs)
    return text + " = " + (result if result == "ok" else "-1 " + result)


def traffic_vcd(helper, workdir, name, lines, gap_us=200):
    """A logic trace of transactions in the wire log's form, a gap between
    each, drawn by the board's own rules (the trace_vcd helper)."""
    log, vcd = os.path.join(workdir, name + ".trace"), os.path.join(workdir, name + ".vcd")
    with open(log, "w") as f:
        f.write("clock virtual\n")
        for i, line in enumerate(lines):
            f.write("@%d i2c %s\n" % ((i + 1) * gap_us, line))
    subprocess.run([helper, log, vcd], check=True)
    return vcd


def cut_vcd(src, dst, at):
    """The VCD from time `at` on: the levels there, then its changes, the
    time shifted to start at 0."""
    with open(src) as f:
        text = f.read()
    head, body = text.split("$enddefinitions $end\n", 1)
    levels, out, t, started = {}, [], 0, False
    for line in body.splitlines():
        if line.startswith("#"):
            t = int(line[1:])
            if t >= at and not started:
                started = True
                out.append("#0")
                out.extend(value + ident for ident, value in sorted(levels.items()))
            if started:
                out.append("#%d" % (t - at))
        elif line and line[0] in "01xz":
            if started:
                out.append(line)
            levels[line[1:]] = line[0]
    with open(dst, "w") as f:
        f.write(head + "$enddefinitions $end\n" + "\n".join(out) + "\n")


def scratch():
    return tempfile.TemporaryDirectory(prefix="mcusim-trace.")
