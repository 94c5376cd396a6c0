#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The OpenWrt and Buildroot recipes, as far as they can be checked without
either SDK.

- Both Config.in files parse with kconfiglib, inside a small stand-in for the
  symbols their build system defines, and behave: the OpenWrt key shows
  under the package; the Buildroot package shows only with a C++ toolchain
  of gcc 10 or later (the comment shows otherwise), and selects i2c-tools
  without an unmet dependency, with busybox or without it.
- The upgrade key's default is CMake's in every recipe and in debian/rules.
- Every -D option the recipes and debian/rules pass exists in the CMake cache
  of a configured build, and the firmware recipes build the tool alone.
- mcuflash.mk opens with Buildroot's banner, byte for byte: its
  check-package refuses anything above it, an SPDX line included.
- mcuflash.hash holds LICENSE's hash, which Buildroot's legal-info checks.
- packaging/buildroot is a br2-external tree as Buildroot reads one: its
  external.desc names it MCUFLASH, and the Buildroot checks above load the
  package through the tree's Config.in, with BR2_EXTERNAL_MCUFLASH_PATH set.
- doc/devices.md's sed, which adds the package to a Buildroot tree's
  package/Config.in, adds it once, to the first "Hardware handling" menu of
  two, as Buildroot's file has them.

    recipes.py SOURCE_DIR CMAKE_CACHE
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

try:
    import kconfiglib
except ImportError:
    print("kconfiglib is missing (python3-kconfiglib)")
    sys.exit(77)

# Stand-ins for the symbols Buildroot defines. Busybox's "show others" is
# asked for when busybox is in, and always on without it, as Buildroot's
# package/busybox/Config.in does; i2c-tools depends on it.
BUILDROOT_STUB = """
config BR2_INSTALL_LIBSTDCPP
	bool "C++ toolchain"
config BR2_TOOLCHAIN_GCC_AT_LEAST_10
	bool "gcc >= 10"
config BR2_PACKAGE_BUSYBOX
	bool "busybox"
if BR2_PACKAGE_BUSYBOX
config BR2_PACKAGE_BUSYBOX_SHOW_OTHERS
	bool "Show packages that are also provided by busybox"
endif
if !BR2_PACKAGE_BUSYBOX
config BR2_PACKAGE_BUSYBOX_SHOW_OTHERS
	bool
	default y
endif
config BR2_PACKAGE_I2C_TOOLS
	bool "i2c-tools"
	depends on BR2_PACKAGE_BUSYBOX_SHOW_OTHERS
source "{config}"
"""

# OpenWrt's package entry, under which Package/mcuflash/config is sourced.
OPENWRT_STUB = """
config PACKAGE_mcuflash
	tristate "mcuflash"
source "{config}"
"""


# What Buildroot's check-package requires at the top of every .mk.
BUILDROOT_BANNER = "#" * 80 + "\n#\n# mcuflash\n#\n" + "#" * 80 + "\n\n"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def load(stub, config):
    with tempfile.TemporaryDirectory() as tmp:
        top = os.path.join(tmp, "Kconfig")
        with open(top, "w", encoding="utf-8") as f:
            f.write(stub.format(config=config))
        kconf = kconfiglib.Kconfig(top, warn_to_stderr=False)
    return kconf


# The part of Buildroot's package/Config.in the documented sed edits: both
# menus of the name (Target packages, and Libraries within it).
BUILDROOT_PACKAGE_MENUS = """menu "Target packages"
menu "Hardware handling"
\tsource "package/i2c-tools/Config.in"
endmenu
menu "Libraries"
menu "Hardware handling"
\tsource "package/libgpiod/Config.in"
endmenu
endmenu
endmenu
"""
SOURCE_LINE = '\tsource "package/mcuflash/Config.in"'


def documented_sed(devices_md):
    """The line of doc/devices.md's Buildroot block that edits package/Config.in."""
    lines = [line for line in devices_md.splitlines()
             if line.startswith("sed ") and line.rstrip().endswith(" package/Config.in")]
    return lines[0] if len(lines) == 1 else None


def comment_shown(kconf, text):
    return any(node.prompt[0].startswith(text) and kconfiglib.expr_value(node.dep) > 0
               for node in kconf.node_iter() if node.item == kconfiglib.COMMENT)


def main():
    source, cache_path = sys.argv[1:3]
    failures = []
    check = lambda ok, what: ok or failures.append(what)

    cmake_key = re.search(r'set\(MCUFLASH_UPGRADE_KEY "([^"]*)" CACHE', read(os.path.join(source, "CMakeLists.txt")))
    cmake_key = cmake_key.group(1) if cmake_key else None
    check(cmake_key, "no MCUFLASH_UPGRADE_KEY default in CMakeLists.txt")

    openwrt = os.path.join(source, "packaging", "openwrt", "mcuflash")
    kconf = load(OPENWRT_STUB, os.path.join(openwrt, "Config.in"))
    check(not kconf.warnings, "OpenWrt Config.in: %s" % kconf.warnings)
    key = kconf.syms["MCUFLASH_UPGRADE_KEY"]
    check(key.visibility == 0, "OpenWrt: the key shows without the package")
    kconf.syms["PACKAGE_mcuflash"].set_value(2)
    check(key.visibility == 2, "OpenWrt: the key does not show under the package")
    check(key.str_value == cmake_key, "OpenWrt: key default %r, CMake's %r" % (key.str_value, cmake_key))

    external = os.path.join(source, "packaging", "buildroot")
    buildroot = os.path.join(external, "mcuflash")
    # As Buildroot's support/scripts/br2-external reads external.desc.
    names = re.findall(r"^name: +(.*)$", read(os.path.join(external, "external.desc")), re.M)
    check(names == ["MCUFLASH"], "Buildroot external.desc: name %r, not MCUFLASH" % names)
    os.environ["BR2_EXTERNAL_MCUFLASH_PATH"] = external
    # C++ | gcc >= 10 | busybox | package can be chosen
    for cxx, gcc10, busybox, shown in [(0, 0, 2, False), (2, 0, 2, False), (0, 2, 0, False),
                                       (2, 2, 2, True), (2, 2, 0, True)]:
        case = "Buildroot, C++ %s, gcc>=10 %s, busybox %s" % tuple("ny"[v // 2] for v in (cxx, gcc10, busybox))
        kconf = load(BUILDROOT_STUB, os.path.join(external, "Config.in"))
        check(not kconf.warnings, "%s: %s" % (case, kconf.warnings))
        for name, value in [("BR2_INSTALL_LIBSTDCPP", cxx), ("BR2_TOOLCHAIN_GCC_AT_LEAST_10", gcc10),
                            ("BR2_PACKAGE_BUSYBOX", busybox)]:
            kconf.syms[name].set_value(value)
        package = kconf.syms["BR2_PACKAGE_MCUFLASH"]
        check((package.visibility == 2) == shown, "%s: package visibility %d" % (case, package.visibility))
        check(comment_shown(kconf, "mcuflash needs") != shown, "%s: toolchain comment wrong" % case)
        if not shown:
            continue
        package.set_value(2)
        check(kconf.syms["BR2_PACKAGE_I2C_TOOLS"].tri_value == 2, "%s: i2c-tools not selected" % case)
        key = kconf.syms["BR2_PACKAGE_MCUFLASH_UPGRADE_KEY"]
        check(key.str_value == cmake_key, "%s: key default %r, CMake's %r" % (case, key.str_value, cmake_key))
        # Writing evaluates every symbol, so unmet selects warn. Into a file of
        # our own: kconfiglib replaces the file it writes (as root it would
        # replace /dev/null itself).
        with tempfile.TemporaryDirectory() as tmp:
            kconf.write_config(os.path.join(tmp, ".config"))
        check(not kconf.warnings, "%s: %s" % (case, kconf.warnings))

    # Line by line, as check-package reports it; unread newlines, so a CR shows.
    with open(os.path.join(buildroot, "mcuflash.mk"), encoding="utf-8", newline="") as f:
        mk_lines = f.read().split("\n")
    for number, want in enumerate(BUILDROOT_BANNER.split("\n")[:-1], 1):
        got = mk_lines[number - 1] if number <= len(mk_lines) else None
        check(got == want, "Buildroot mcuflash.mk:%d: %r, Buildroot's banner has %r" % (number, got, want))

    with open(os.path.join(source, "LICENSE"), "rb") as f:
        license_hash = hashlib.sha256(f.read()).hexdigest()
    hashes = read(os.path.join(buildroot, "mcuflash.hash"))
    check(re.search(r"^sha256  %s  LICENSE$" % license_hash, hashes, re.M),
          "Buildroot mcuflash.hash: no 'sha256  %s  LICENSE' line" % license_hash)

    sed = documented_sed(read(os.path.join(source, "doc", "devices.md")))
    check(sed, "doc/devices.md: not one sed line that edits package/Config.in")
    if sed:
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "package"))
            config = os.path.join(tmp, "package", "Config.in")
            with open(config, "w", encoding="utf-8") as f:
                f.write(BUILDROOT_PACKAGE_MENUS)
            done = subprocess.run(["sh", "-c", sed], cwd=tmp, capture_output=True, text=True)
            edited = read(config).splitlines()
        check(done.returncode == 0, "doc/devices.md's sed failed: %s" % done.stderr.strip())
        check(edited.count(SOURCE_LINE) == 1, "doc/devices.md's sed adds the package %d times, not once"
              % edited.count(SOURCE_LINE))
        first = edited.index('menu "Hardware handling"')
        check(edited[first + 1:first + 2] == [SOURCE_LINE],
              "doc/devices.md's sed does not add the package to the first Hardware handling menu")

    rules = read(os.path.join(source, "debian", "rules"))
    m = re.search(r"^MCUFLASH_UPGRADE_KEY \?= (.*)$", rules, re.M)
    check(m and m.group(1) == cmake_key, "debian/rules: key default %r, CMake's %r" % (m and m.group(1), cmake_key))

    cached = {line.split(":", 1)[0] for line in read(cache_path).splitlines() if ":" in line and line[0] not in "#/"}
    recipes = {"OpenWrt Makefile": read(os.path.join(openwrt, "Makefile")),
               "Buildroot mcuflash.mk": read(os.path.join(buildroot, "mcuflash.mk")),
               "debian/rules": rules}
    for name, text in recipes.items():
        options = re.findall(r"-D([A-Za-z_][A-Za-z0-9_]*)=", text)
        check(options, "%s passes no -D option" % name)
        for option in options:
            check(option in cached, "%s passes -D%s, which is not in %s" % (name, option, cache_path))
        if name != "debian/rules":
            check("-DMCUFLASH_TOOL_ONLY=ON" in text, "%s does not build the tool alone" % name)

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("recipes: both Config.in files parse and behave; keys and -D options agree with CMake;"
              " mcuflash.mk has Buildroot's banner; the br2-external tree and the documented sed hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
