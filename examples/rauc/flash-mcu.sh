#!/bin/sh
# SPDX-License-Identifier: MIT
# RAUC's install hook for the MCU slot: RAUC runs it as "flash-mcu.sh
# slot-install" instead of writing the slot, with the image in the mounted
# bundle as RAUC_IMAGE_NAME. A status other than 0 fails the install, so
# the tool's own is handed back. Only the MCU's image is flashed.
case $1 in
slot-install)
    [ "${RAUC_SLOT_CLASS:-}" = mcu ] || { echo "flash-mcu: slot class '${RAUC_SLOT_CLASS:-}' is not the MCU's (mcu)" >&2; exit 1; }
    [ -n "${RAUC_IMAGE_NAME:-}" ] || { echo "flash-mcu: no RAUC_IMAGE_NAME: the MCU image's path in the bundle" >&2; exit 1; }
    exec /usr/sbin/mcuflash "$RAUC_IMAGE_NAME"
    ;;
esac
