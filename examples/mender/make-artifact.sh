#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the MCU's Mender artifact for the update module "mcu": the image as
# its one file, for devices of type halvern, signed with SIGNING_KEY (an EC
# or RSA key in PEM; the device verifies with its public half). A key that
# does not exist yet is made first, with its public half SIGNING_KEY.pub: a
# throw-away pair for tests, where a firmware build names its own. The
# artifact's name is the image's: mcu- and the first 16 digits of its SHA-256.
#   examples/mender/make-artifact.sh IMAGE SIGNING_KEY OUT.mender
set -eu
[ $# -eq 3 ] || { echo "usage: make-artifact.sh IMAGE SIGNING_KEY OUT.mender" >&2; exit 2; }
if [ ! -e "$2" ]; then
    echo "make-artifact: making a test key $2 and its public half $2.pub" >&2
    # mender-artifact reads EC keys in their own (SEC 1) form, not PKCS #8.
    { openssl ecparam -genkey -name prime256v1 -noout -out "$2" &&
        openssl ec -in "$2" -pubout -out "$2.pub"; } >/dev/null 2>&1 ||
        { echo "make-artifact: openssl cannot make the key" >&2; exit 1; }
fi
name=mcu-$(sha256sum "$1" | cut -c1-16)
mender-artifact write module-image --type mcu --device-type halvern --artifact-name "$name" \
    --file "$1" --key "$2" --output-path "$3"
