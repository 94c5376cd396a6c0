# SPDX-License-Identifier: MIT OR GPL-2.0-or-later
# The boot loaders' registers, commands and frames, as the MCU models of the
# simulated board use them. Written by mcusim_tables from the models' table
# (sim/mcus/): do not edit, write it again (mcusim_tables python >
# sigrok/mcuflash/tables.py); ctest -L audit holds it to the models.

QE_ADDRESS = 0x51
QE_WINDOW_SIZE = 0x40
QE_REG_START = 0x48
QE_REG_PAGE_NO = 0x49
QE_REG_CHECKSUM = 0x4A
QE_REG_BOOT_VERSION = 0x51
QE_START_COMMIT = 0x01
QE_START_STOP = 0x02
QE_FLASH_SIZE = 0x2000
QE_FLASH_ERASED = 0xFF

XO_ADDRESS = 0x50
XO_FRAME_START = 0x12
XO_FRAME_TRIGGER = 0x01
XO_FRAME_DATA = 0x02
XO_FRAME_FINISH = 0x04
XO_FRAME_HEADER = 0x06
XO_BLOCK_SIZE = 0x38
XO_REG_VERSION = 0x01
XO_FLASH_SIZE = 0x8000
XO_FLASH_ERASED = 0xFF

# What a decoder calls each of them.
WORDS = {
    'QE_ADDRESS': 'register-page boot loader',
    'QE_WINDOW_SIZE': 'the page window, registers 0x00 up',
    'QE_REG_START': 'Firmware Upgrade Start',
    'QE_REG_PAGE_NO': 'Page Number',
    'QE_REG_CHECKSUM': 'Page Checksum',
    'QE_REG_BOOT_VERSION': 'Boot Version',
    'QE_START_COMMIT': 'Firmware Upgrade Start',
    'QE_START_STOP': 'Firmware Upgrade Stop',
    'XO_ADDRESS': 'framed boot loader',
    'XO_FRAME_START': 'Frame start',
    'XO_FRAME_TRIGGER': 'Trigger',
    'XO_FRAME_DATA': 'Data frame',
    'XO_FRAME_FINISH': 'Finish',
    'XO_FRAME_HEADER': 'the bytes before the data of a frame',
    'XO_BLOCK_SIZE': 'the most data bytes a frame carries',
    'XO_REG_VERSION': 'Version',
}
