# SPDX-License-Identifier: MIT OR GPL-2.0-or-later
'''
This decoder stacks on top of the 'i2c' decoder and names the steps of an
mcuflash update as the two boot loaders see them: the register-page loader
(qe, at 0x51: boot version, page window writes, checksum read-back, commit,
resend, stop) and the framed loader (xo, at 0x50: version reads, trigger,
numbered data frames, finish).

Options: 'family' auto (the default) decodes both addresses but shows a
loader's steps only once its traffic has shown it to be that loader's (a
page committed after its number and checksum, a data frame whose length and
checksum fit), and nothing of traffic that no step of the protocol makes,
so that another device at the same address (an EEPROM at 0x50, an RTC at
0x51) decodes to nothing; qe or xo decodes that loader's address alone and
warns of every transfer there that does not fit. 'qe_address' and
'xo_address' move the loaders.

Binary output 'flash': at the end of each update (qe: the stop, or the
transfer the MCU refused, after which the sender gives up; xo: the finish),
the MCU's whole flash as the capture shows it, as many bytes as the flash
has, the pages or blocks committed since the capture began at their
offsets and every other byte erased (0xFF).
'''

from .pd import Decoder
