#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the MCU bundle: sw-description with the hashes filled in, its CMS
# signature (Debian's swupdate accepts signed bundles only), the image and the
# handler, in the cpio "crc" format SWUpdate reads, sw-description first.
#   examples/swupdate/make-bundle.sh IMAGE SIGNING_KEY SIGNING_CERT OUT.swu
set -eu
[ $# -eq 4 ] || { echo "usage: make-bundle.sh IMAGE SIGNING_KEY SIGNING_CERT OUT.swu" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$1" "$stage/mcu.bin"
cp "$here/flash-mcu.sh" "$stage/flash-mcu.sh"
sha() { sha256sum "$stage/$1" | cut -d' ' -f1; }
sed -e "s/@MCU_SHA256@/$(sha mcu.bin)/" -e "s/@HANDLER_SHA256@/$(sha flash-mcu.sh)/" \
    "$here/sw-description" >"$stage/sw-description"
openssl cms -sign -in "$stage/sw-description" -out "$stage/sw-description.sig" \
    -signer "$3" -inkey "$2" -outform DER -nosmimecap -binary
(cd "$stage" && printf '%s\n' sw-description sw-description.sig mcu.bin flash-mcu.sh |
    cpio -o -H crc --quiet) >"$4"
