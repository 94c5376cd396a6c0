# SPDX-License-Identifier: MIT OR GPL-2.0-or-later
'''
This decoder stacks on top of the 'i2c' decoder and names the steps of an
mcuflash update as the two boot loaders see them: the register-page loader
at 0x51 (qe: boot version, page window writes, checksum read-back, commit,
resend, stop) and the framed loader at 0x50 (xo: version reads, trigger,
numbered data frames, finish). Traffic to other addresses is ignored.
'''

from .pd import Decoder
