#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The PulseView session beside mcusim's logic trace: PulseView (Qt's
offscreen platform, no display needed) opens the trace with it, runs the
i2c decoder with the project's mcuflash decoder stacked on it over every
sample, and opens on the first page's checksum read-back and commit, as
PulseView itself records its view when it is closed (SIGTERM closes its
window). A session whose channels name no wire of the trace starts no
decoding, and one whose view PulseView cannot read opens elsewhere, so the
checks can fail.
    pulseview_session.py MCUSIM MCUFLASH DECODER_DIR"""
import configparser
import json
import os
import re
import subprocess
import sys
import time

import wirelog

mcusim, mcuflash, decoder_dir = sys.argv[1:4]
# These only catch a PulseView that never decodes or never closes: they hold
# on a loaded 2-core machine, where the decoding takes a minute at most.
WAIT_S = 300
AFTER_ACQUISITION_S = 150
CLOSE_S = 30
# A session that must decode nothing is given this long after the
# acquisition: on a loaded machine it can only miss a decoding that comes
# later, never fail a good session.
NOTHING_AFTER_S = 20
VIEW_PX = 1000  # the view must show the step in this much of a window


def pulseview_open(vcd, pvs, home, after_acquisition_s=AFTER_ACQUISITION_S):
    """(whether both decoders handled every sample, PulseView's own record
    of the session's first view as {key: value}, its log)."""
    show = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "--show"], capture_output=True, text=True)
    samples = int(re.search(r"Logic sample count: (\d+)", show.stdout).group(1))
    # Qt takes a runtime folder that others may read for none, and makes its
    # own in TMPDIR instead, which would outlive the test.
    os.makedirs(home, mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home,
               SIGROKDECODE_DIR=decoder_dir)
    log = os.path.join(home, "pulseview.log")
    with open(log, "w") as out:
        pv = subprocess.Popen(["pulseview", "-c", "-l", "5", "-I", "vcd", "-i", vcd, "-s", pvs],
                              stdout=out, stderr=subprocess.STDOUT, env=env)
    done = "srd: Done, handled all samples (abs cur %d / abs end %d)" % (samples, samples)
    acquired_at, decoded = None, False
    deadline = time.time() + WAIT_S
    try:
        while time.time() < deadline and pv.poll() is None:
            text = open(log, errors="replace").read()
            if "Stacking mcuflash-1 onto i2c-1" in text and done in text:
                decoded = True
                break
            if acquired_at is None and "Acquisition took" in text:
                acquired_at = time.time()
            # Decoding follows the acquisition at once, or not at all.
            if acquired_at is not None and time.time() - acquired_at > after_acquisition_s:
                break
            time.sleep(0.5)
        pv.terminate()
        pv.wait(CLOSE_S)
    finally:
        if pv.poll() is None:
            pv.kill()
            pv.wait()
    settings = configparser.ConfigParser(interpolation=None, strict=False)
    settings.optionxform = str
    settings.read(os.path.join(home, "sigrok", "PulseView.conf"), encoding="latin-1")
    section = settings["Session0"] if settings.has_section("Session0") else {}
    return decoded, {k[len("view0\\"):]: v for k, v in section.items() if k.startswith("view0\\")}, \
        open(log, errors="replace").read()


def pulseview_seconds(text):
    """A time as PulseView keeps it: a boost text archive of six base-1e8
    digits, most significant first, and the first one's power of ten."""
    words = text.split()
    limbs, exponent = [int(w) for w in words[7:13]], int(words[13])
    return sum(limb * 10.0 ** (exponent - 8 * i) for i, limb in enumerate(limbs)) * (-1 if words[14] == "1" else 1)


def first_commit(vcd):
    """(start, end) in seconds of the first page's checksum read-back and commit, by the decoder."""
    run = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-P", "i2c:scl=SCL:sda=SDA,mcuflash",
                          "-A", "mcuflash=steps", "--protocol-decoder-jsontrace"],
                         capture_output=True, text=True, check=True, env=dict(os.environ, SIGROKDECODE_DIR=decoder_dir))
    events = json.loads(run.stdout)["traceEvents"]
    start = next(e["ts"] for e in events if e["ph"] == "B" and e["name"].startswith("Checksum read-back"))
    end = next(e["ts"] for e in events if e["ph"] == "E" and e["name"].startswith("Commit page"))
    return start / 1e6, end / 1e6


def shows(view, span):
    """Whether the view shows the span within VIEW_PX of its left edge."""
    try:
        offset, scale = pulseview_seconds(view["offset"]), float(view["scale"])
    except (KeyError, IndexError, ValueError):
        return False, "no view recorded"
    start, end = span
    return offset <= start and (end - offset) / scale <= VIEW_PX, \
        "view from %.6f s at %.3g s/px; the step %.6f-%.6f s" % (offset, scale, start, end)


def view_of(pvs):
    """The view's offset in seconds as the session file sets it."""
    settings = configparser.ConfigParser(interpolation=None, strict=False)
    settings.read(pvs, encoding="latin-1")
    return pulseview_seconds(settings["view0"]["offset"])


failures = 0
with wirelog.scratch() as work:
    # A frame refused (its reason naming a block) is no block taken: the view
    # passes it by for the first block the MCU took, a second later.
    vcd, pvs = os.path.join(work, "refused.vcd"), os.path.join(work, "refused.pvs")
    subprocess.run([mcusim, "--in-boot-loader", "--key", "1, 2, 3, 4", "--vcd", vcd, "--", "sh", "-c",
                    "i2ctransfer -y 0 w6@0x50 0x12 0x01 1 2 3 4; i2ctransfer -y 0 w7@0x50 0x12 0x02 5 1 0 2 5;"
                    " sleep 1; i2ctransfer -y 0 w7@0x50 0x12 0x02 5 1 0 1 5"], capture_output=True)
    offset = view_of(pvs)
    print("%s session: opens on the first block taken, not on a refused one: %.6f s" %
          ("ok  " if offset > 0.5 else "FAIL", offset))
    failures += offset <= 0.5

    image = os.path.join(work, "qe.bin")
    with open(image, "wb") as f:
        f.write(os.urandom(640))
    vcd, pvs = os.path.join(work, "flash.vcd"), os.path.join(work, "flash.pvs")
    subprocess.run([mcusim, "--board", "board: qe", "--vcd", vcd, "--", mcuflash, image], capture_output=True)
    span = first_commit(vcd)
    decoded, view, log = pulseview_open(vcd, pvs, os.path.join(work, "home"))
    in_view, detail = shows(view, span)
    # PulseView takes every entry of the decoders' folder for a decoder.
    strays = sorted(set(re.findall(r"Failed to load decoder (\S+?):", log)))
    print("%s PulseView loads the decoders' folder: %s" % ("FAIL" if strays else "ok  ",
                                                          ", ".join(strays) or "nothing it cannot load"))
    failures += bool(strays)
    print("%s session: i2c and mcuflash %s all samples" % ("ok  " if decoded else "FAIL",
                                                          "handled" if decoded else "did not handle"))
    print("%s session: opens on the first commit: %s" % ("ok  " if in_view else "FAIL", detail))
    failures += (not decoded) + (not in_view)

    wrong = os.path.join(work, "wrong.pvs")
    with open(wrong, "w") as f:
        text = open(pvs).read().replace("assigned_signal_name=SCL", "assigned_signal_name=SCK")
        f.write(re.sub(r"^offset=.*$", "offset=1.5", text, flags=re.M))
    decoded, view, _ = pulseview_open(vcd, wrong, os.path.join(work, "home-wrong"), NOTHING_AFTER_S)
    in_view, detail = shows(view, span)
    print("%s a session with a wrong channel name decodes nothing" % ("ok  " if not decoded else "FAIL"))
    print("%s a session with a view PulseView cannot read opens elsewhere: %s" % ("ok  " if not in_view else "FAIL",
                                                                                  detail))
    failures += decoded + in_view
sys.exit(1 if failures else 0)
