#!/bin/sh
# SPDX-License-Identifier: MIT
# SWUpdate's shell script handler runs this twice: with "preinst" before the
# bundle's images are installed and with "postinst" after, the script's
# "data" (the path the rawfile entry wrote the MCU image to) as $2. A status
# other than 0 fails the install, so the tool's own is handed back.
# A bundle whose entry lacks its data is refused before anything is written.
need_image() {
    [ -n "$1" ] || { echo "flash-mcu: no MCU image path: the script's data in sw-description" >&2; exit 1; }
}
case $1 in
preinst)
    need_image "${2:-}"
    [ -x /usr/sbin/mcuflash ] || { echo "flash-mcu: no /usr/sbin/mcuflash" >&2; exit 1; }
    ;;
postinst)
    need_image "${2:-}"
    exec /usr/sbin/mcuflash "$2"
    ;;
esac
