# SPDX-License-Identifier: MIT
# The real tool on a qe board whose first page write (a plain write()) is
# refused: the errno that i2c-dev's write() gives.
build_info 'board: qe'
dd if=/dev/zero bs=64 count=1 2>/dev/null | tr '\0' '\125' >image.bin
responder_start TEST_DEVICE_FAULT=2:EREMOTEIO
tool image.bin
