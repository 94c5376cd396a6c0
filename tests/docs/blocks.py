#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The documents' command blocks, run as written.

Every ```sh block of the documents in tests/docs/documents.txt runs with
`sh -e`, from the root of a scratch copy of the tree (the files git knows),
in a scratch HOME, its standard input /dev/null: it passes when it ends
with status 0 and no command was missing. The blocks of a document run in
order, in one copy, as a reader runs them. A block may be marked on the
line before its fence (CONTRIBUTING.md, "The documents' blocks"):

    <!-- block: WORD... [: REASON] -->

    vm              boots the virtual device: run in the document's vm test
    root            needs root: run only when the test runs as root
    long            a test of its own, after the document's plain blocks
    builds          (with long) makes build/ itself: its copy has no build/
    without CMD     its lines that start with CMD are left out (REASON)
    not run         never run (REASON)

A copy's build/ is the tests' own build tree (a link), and a vm block's
build-vm/ the checkout's (its caches and guest slots). A block that is the
same as one of an earlier document, marks included, runs there alone.

With MCUFLASH_DOCS_OUTPUT=1 the output of every block is shown.

    blocks.py plan SOURCE                  the tests, for CMake
    blocks.py run SOURCE BUILD SELECTOR DOC  DOC's blocks of SELECTOR: plain,
                                           vm, or N (its long block N)
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FENCE = re.compile(r"^```(\S*)\s*$")
MARKER = re.compile(r"^<!--\s*block:\s*(.*?)\s*-->\s*$")
WORDS = {"vm", "root", "long", "builds"}
# Per block; CTest's TIMEOUT is above it, so the runner cleans up first.
BLOCK_TIMEOUT_S = {"plain": 240, "vm": 600}


class Block:
    def __init__(self, doc, number, line, text, marker):
        self.doc, self.number, self.line, self.text = doc, number, line, text
        self.words, self.without, self.not_run, self.reason, self.error = parse_marker(marker)

    @property
    def where(self):
        return "%s block %d (line %d)" % (self.doc, self.number, self.line)

    def script(self):
        """The block as it runs: less the lines its marker leaves out."""
        lines = self.text.splitlines(keepends=True)
        if self.without:
            # A line left out takes its continuation lines with it.
            kept, skipping = [], False
            for line in lines:
                if not skipping and line.split(" ", 1)[0] == self.without:
                    skipping = True
                if not skipping:
                    kept.append(line)
                if skipping and not line.rstrip("\n").endswith("\\"):
                    skipping = False
            lines = kept
        return "".join(lines)

    def key(self):
        return (self.text, self.words, self.without, self.not_run)


def parse_marker(marker):
    """WORDS[: REASON] -> (words, without, not_run, reason, error)"""
    if marker is None:
        return frozenset(), None, False, "", None
    head, _, reason = marker.partition(":")
    reason = reason.strip()
    tokens = head.split()
    words, without, not_run, error = set(), None, False, None
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == "not" and tokens[i + 1:i + 2] == ["run"]:
            not_run = True
            i += 2
            continue
        if token == "without" and i + 1 < len(tokens):
            without = tokens[i + 1]
            i += 2
            continue
        if token not in WORDS:
            error = "unknown word %r in the marker" % token
        words.add(token)
        i += 1
    if (not_run or without) and not reason:
        error = "'not run' and 'without' want a reason after a colon"
    if "builds" in words and "long" not in words:
        error = "'builds' goes with 'long' (a test of its own)"
    return frozenset(words), without, not_run, reason, error


def blocks_of(source, doc):
    return parse(source, doc)[0]


def parse(source, doc):
    """DOC's ```sh blocks, and the lines of its markers that mark none."""
    with open(os.path.join(source, doc), encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    blocks, stray, fence, number, previous = [], [], None, 0, None
    for index, line in enumerate(lines):
        if fence is None:
            m = FENCE.match(line)
            marker = MARKER.match(previous.strip()) if previous is not None else None
            if m:
                fence = {"lang": m.group(1), "line": index + 1, "text": []}
                fence["marker"] = marker.group(1) if marker else None
                if marker and m.group(1) != "sh":
                    stray.append(index)
            elif marker:
                stray.append(index)
            previous = line
            continue
        if line.startswith("```"):
            if fence["lang"] == "sh":
                number += 1
                blocks.append(Block(doc, number, fence["line"], "".join(fence["text"]), fence["marker"]))
            fence = None
            previous = line
            continue
        fence["text"].append(line)
    if fence is None and previous is not None and MARKER.match(previous.strip()):
        stray.append(len(lines))
    return blocks, stray


def selector_of(block):
    if block.not_run:
        return None
    if "long" in block.words:
        return str(block.number)
    if "vm" in block.words:
        return "vm"
    return "plain"


def earlier_copies(source, docs):
    """block.key() -> the first block with it, over the documents in order."""
    first = {}
    for doc in docs:
        if os.path.exists(os.path.join(source, doc)):
            for block in blocks_of(source, doc):
                first.setdefault(block.key(), block)
    return first


def plan(source, docs):
    first = earlier_copies(source, docs)
    for doc in docs:
        if not os.path.exists(os.path.join(source, doc)):
            print("docs_%s\t%s\tplain\tdocs" % (doc, doc))
            continue
        blocks = blocks_of(source, doc)
        # Every document has its plain test: it also checks every marker.
        print("docs_%s\t%s\tplain\tdocs" % (doc, doc))
        if any(selector_of(b) == "vm" and first[b.key()].doc == doc for b in blocks):
            print("docs_%s_vm\t%s\tvm\tvm" % (doc, doc))
        for b in blocks:
            if selector_of(b) == str(b.number) and first[b.key()].doc == doc:
                labels = "vm" if "vm" in b.words else "docs"
                extra = "builds" if "builds" in b.words else ""
                print("docs_%s_%d\t%s\t%d\t%s\t%s" % (doc, b.number, doc, b.number, labels, extra))


def tree_files(source):
    """The files git knows, committed or not; without git, all but the build trees."""
    try:
        top = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True, check=True).stdout.strip()
        if os.path.realpath(top) == os.path.realpath(source):
            out = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                                  "--exclude-standard"], capture_output=True, check=True).stdout
            return [p.decode() for p in out.split(b"\0") if p]
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for root, dirs, names in os.walk(source):
        dirs[:] = [d for d in dirs if not (root == source and d.startswith("build")) and d != ".git"]
        files += [os.path.relpath(os.path.join(root, n), source) for n in names]
    return files


def copy_tree(source, tree):
    for rel in tree_files(source):
        src, dst = os.path.join(source, rel), os.path.join(tree, rel)
        if not os.path.lexists(src):
            continue  # deleted, not yet committed
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        else:
            shutil.copy2(src, dst)


def block_environment(home):
    env = dict(os.environ)
    # ccache keeps its cache under HOME by default: the real one, so a
    # block's build comes from it, never a cold copy in the scratch HOME.
    if "CCACHE_DIR" not in env and shutil.which("ccache"):
        got = subprocess.run(["ccache", "--get-config", "cache_dir"], capture_output=True, text=True)
        if got.returncode == 0 and got.stdout.strip():
            env["CCACHE_DIR"] = got.stdout.strip()
    env["HOME"] = home
    for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    return env


def kill_session(sid):
    """SIGKILL to every process of session SID (a block's own, and its jobs')."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid, encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid:  # the session, after state, ppid and pgrp
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass


def run_block(block, tree, env, scripts, timeout):
    path = os.path.join(scripts, "block-%d.sh" % block.number)
    with open(path, "w", encoding="utf-8") as f:
        f.write(block.script())
    log = os.path.join(scripts, "block-%d.log" % block.number)
    started = time.monotonic()
    with open(log, "wb") as out:
        child = subprocess.Popen(["sh", "-e", path], cwd=tree, env=env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            status = child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            status = "timeout after %d s" % timeout
        finally:
            # Whatever the block left running in its session goes with it.
            kill_session(child.pid)
            child.wait()
    seconds = time.monotonic() - started
    with open(log, encoding="utf-8", errors="replace") as f:
        output = f.read()
    missing = [line for line in output.splitlines() if line.endswith(": not found") or "command not found" in line]
    return status, missing, output, seconds


def run(source, build, selector, doc, docs):
    if not os.path.exists(os.path.join(source, doc)):
        print("FAIL: %s is in tests/docs/documents.txt but not in the tree" % doc)
        return 1
    first = earlier_copies(source, docs)
    blocks, stray = parse(source, doc)
    failures = [b for b in blocks if b.error]
    for b in failures:
        print("FAIL: %s: %s" % (b.where, b.error))
    for line in stray:
        print("FAIL: %s line %d: a block marker not right above a ```sh fence" % (doc, line))
    if failures or stray:
        return 1
    chosen = [b for b in blocks if selector_of(b) == selector]
    if selector not in ("plain", "vm"):
        target = chosen[0] if chosen else None
        if target is None:
            print("FAIL: %s has no long block %s" % (doc, selector))
            return 1
        # A reader has run the plain blocks before it (unless it makes build/).
        before = [] if "builds" in target.words else \
            [b for b in blocks if b.number < target.number and selector_of(b) == "plain"]
        chosen = before + [target]
    if selector == "plain":
        for b in blocks:
            original = first[b.key()]
            if b.not_run:
                print("%s: not run: %s" % (b.where, b.reason))
            elif (original.doc, original.number) != (b.doc, b.number):
                print("%s: the same as %s, run there" % (b.where, original.where))
            elif selector_of(b) != "plain":
                test = "docs_%s_%s" % (doc, "vm" if selector_of(b) == "vm" else b.number)
                print("%s: run by %s (%s)" % (b.where, test, " ".join(sorted(b.words))))
    work = tempfile.mkdtemp(prefix="mcuflash-docs-")
    try:
        return run_chosen(source, build, selector, chosen, first, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_chosen(source, build, selector, chosen, first, work):
    tree, home, scripts = (os.path.join(work, d) for d in ("tree", "home", "scripts"))
    for d in (tree, home, scripts):
        os.makedirs(d)
    copy_tree(source, tree)
    if not any("builds" in b.words for b in chosen):
        os.symlink(os.path.abspath(build), os.path.join(tree, "build"))
    if any("vm" in b.words for b in chosen):
        os.makedirs(os.path.join(source, "build-vm"), exist_ok=True)
        os.symlink(os.path.join(os.path.abspath(source), "build-vm"), os.path.join(tree, "build-vm"))
    env = block_environment(home)
    timeout = BLOCK_TIMEOUT_S["vm" if selector == "vm" or any("vm" in b.words for b in chosen) else "plain"]
    ran = skipped = 0
    for b in chosen:
        original = first[b.key()]
        if (original.doc, original.number) != (b.doc, b.number):
            if selector == "plain":
                continue  # said above
            print("%s: the same as %s, run there" % (b.where, original.where))
            continue
        if "root" in b.words and os.geteuid() != 0:
            print("%s: left out: it needs root" % b.where)
            skipped += 1
            continue
        status, missing, output, seconds = run_block(b, tree, env, scripts, timeout)
        ran += 1
        if status != 0 or missing:
            why = "status %s" % status if status != 0 else "a command was not found: %s" % missing[0]
            print("FAIL: %s: %s, after %.1f s" % (b.where, why, seconds))
            print("--- the block, as run:\n%s--- its output (the end):" % b.script())
            print("\n".join(output.splitlines()[-60:]))
            return 1
        without = " (without %s)" % b.without if b.without else ""
        print("%s: passed%s, %.1f s" % (b.where, without, seconds))
        if os.environ.get("MCUFLASH_DOCS_OUTPUT"):
            print(output, end="")
    if ran == 0 and skipped:
        return 77
    return 0


def documents(source):
    """tests/docs/documents.txt: a path or a glob a line, in order."""
    docs = []
    with open(os.path.join(source, "tests", "docs", "documents.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if any(c in line for c in "*?["):
                docs += sorted(os.path.relpath(p, source) for p in glob.glob(os.path.join(source, line)))
            else:
                docs.append(line)
    return docs


def main():
    # Ended from outside (CTest's timeout, Ctrl-C): the block's session and
    # the scratch copy go first, through the finally clauses.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    command, source = sys.argv[1], sys.argv[2]
    if command == "plan":
        plan(source, documents(source))
        return 0
    if command == "run":
        build, selector, doc = sys.argv[3:6]
        return run(source, build, selector, doc, documents(source))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
