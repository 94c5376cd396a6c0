#!/bin/sh
# SPDX-License-Identifier: MIT
# SWUpdate's shell script handler runs this twice: with "preinst" before the
# bundle's images are installed and with "postinst" after, the script's
# "data" (the path the rawfile entry wrote the MCU image to) as $2. A status
# other than 0 fails the install, so the tool's own is handed back.
case $1 in
preinst) [ -x /usr/sbin/mcuflash ] || { echo "flash-mcu: no /usr/sbin/mcuflash" >&2; exit 1; } ;;
postinst) exec /usr/sbin/mcuflash "$2" ;;
esac
