#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the MCU bundle: the manifest, the install hook and the image, signed
# (the device's keyring holds SIGNING_CERT). A key and certificate that do not
# exist yet are made first, a throw-away pair for tests: a firmware build
# names its own. RAUC's verity format refuses a squashfs of 4 KiB or less,
# which a small or compressible MCU image makes: the files are stored
# uncompressed, beside a 4 KiB filler.
#   examples/rauc/make-bundle.sh IMAGE SIGNING_KEY SIGNING_CERT OUT.raucb
set -eu
[ $# -eq 4 ] || { echo "usage: make-bundle.sh IMAGE SIGNING_KEY SIGNING_CERT OUT.raucb" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -e "$2" ] && [ ! -e "$3" ]; then
    echo "make-bundle: making a test key $2 and certificate $3" >&2
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$2" -out "$3" -days 365 -subj /CN=mcuflash-test >/dev/null 2>&1 ||
        { echo "make-bundle: openssl cannot make the key" >&2; exit 1; }
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$here/manifest.raucm" "$here/flash-mcu.sh" "$stage/"
cp "$1" "$stage/mcu.img"
head -c 4096 /dev/zero | tr '\0' '\377' >"$stage/filler"
rm -f "$4"
rauc bundle --cert="$3" --key="$2" --mksquashfs-args="-noD -noF" "$stage" "$4"
