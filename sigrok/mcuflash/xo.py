# SPDX-License-Identifier: MIT OR GPL-2.0-or-later
# The framed boot loader (xo): version reads, the trigger, numbered data
# frames of one block each, the finish; nothing is read back after a frame.

from . import tables as t
from .loader import ANN_FIELD, ANN_STEP, ANN_WARNING, Loader, checksum, register_access

FRAME_START = t.XO_FRAME_START
FRAME_TRIGGER, FRAME_DATA, FRAME_FINISH = t.XO_FRAME_TRIGGER, t.XO_FRAME_DATA, t.XO_FRAME_FINISH
FRAME_HEADER = t.XO_FRAME_HEADER  # start, command, checksum or key..., length, number high, low
BLOCK_SIZE = t.XO_BLOCK_SIZE
REG_VERSION = t.XO_REG_VERSION


def register_name(reg):
    return t.WORDS['XO_REG_VERSION'] if reg == REG_VERSION else 'Register %02X' % reg


class Frames(Loader):
    name = t.WORDS['XO_ADDRESS']

    def __init__(self, address, forced, emit):
        super().__init__(address, forced, emit, t.XO_FLASH_SIZE, t.XO_FLASH_ERASED)

    def forget(self):
        # Update mode as the MCU has it: None while the capture has not
        # shown it (it began inside an update), True after a trigger, False
        # after a finish or a refused trigger.
        self.mode = None
        self.expected = None  # the next frame the MCU takes; None before a trigger or a first frame

    def transaction(self, ss, es, msgs):
        if not self.answered(ss, es, msgs):
            return
        access = register_access(msgs)
        kind = access[0] if access else None
        if kind == 'empty':
            return  # the address alone (a late answer): no step
        if kind == 'read' and (self.forced or (access[1] == REG_VERSION and len(access[2]) == 1)):
            self.pointer = access[1]
            self.read(ss, es, access[1], access[2], access[3])
        elif kind == 'select' and access[1] == FRAME_START and self.forced:
            self.frame(ss, es, msgs[0].data, access[2])
        elif kind == 'select' and (self.forced or access[1] == REG_VERSION):
            self.pointer = access[1]
            if access[2]:  # the read refused at its register number
                self.read(ss, es, access[1], [], True)
        elif kind == 'lone' and self.pointer is not None and (self.forced or len(access[1]) == 1):
            self.read(ss, es, self.pointer, access[1], access[2])
        elif kind == 'write' and access[1] == FRAME_START and (self.forced or self.fits(msgs[0].values())):
            self.frame(ss, es, msgs[0].data, access[3])
        else:
            self.misfit(ss, es, msgs)

    @staticmethod
    def fits(values):
        '''A frame the sender makes: a trigger or finish of a header alone, a
        data frame of a header and as many bytes as its length says.'''
        command = values[1]
        if command in (FRAME_TRIGGER, FRAME_FINISH):
            return len(values) == FRAME_HEADER
        return command == FRAME_DATA and len(values) > FRAME_HEADER and \
            1 <= values[3] <= BLOCK_SIZE and len(values) == FRAME_HEADER + values[3]

    def read(self, ss, es, reg, values, nak):
        name = register_name(reg)
        if nak or len(values) != 1:
            if nak or not values:
                self.put(ss, es, ANN_WARNING, ['NAK: %s read' % name, 'NAK', 'N'])
            else:
                self.put(ss, es, ANN_WARNING, ['%s read %d bytes' % (name, len(values))])
            return
        value = values[0]
        self.put(ss, es, ANN_FIELD, ['%s read %02X' % (name, value), 'Read %02X' % value, '%02X' % value])
        if reg == REG_VERSION:
            self.put(ss, es, ANN_STEP, ['Version: %02X' % value])

    def frame(self, ss, es, data, nak):
        values = [b for b, _, _ in data]
        self.bytes_field(data, 0, 0, [t.WORDS['XO_FRAME_START'], 'Start', 'S'])
        command = values[1] if len(values) > 1 else None
        if command in (FRAME_TRIGGER, FRAME_FINISH):
            self.command(ss, es, data, values, command, nak)
        elif command == FRAME_DATA:
            self.data_frame(ss, es, data, values, nak)
        else:
            if command is not None:
                self.bytes_field(data, 1, 1, ['Command %02X' % command, '%02X' % command])
            self.put(ss, es, ANN_WARNING, ['Frame of unknown command' if command is None else
                                           'Frame of unknown command %02X' % command])

    def command(self, ss, es, data, values, command, nak):
        trigger = command == FRAME_TRIGGER
        name = t.WORDS['XO_FRAME_TRIGGER'] if trigger else t.WORDS['XO_FRAME_FINISH']
        self.bytes_field(data, 1, 1, [name, name[0]])
        self.bytes_field(data, 2, FRAME_HEADER - 1, ['Upgrade key', 'Key', 'K'])
        if trigger:
            # A new update: the one before it ended here if nothing ended it.
            self.close_update(ss)
            self.open_update(ss)
        self.put(ss, es, ANN_STEP, [name])
        if len(values) != FRAME_HEADER:
            self.put(ss, es, ANN_WARNING, ['%s frame of %d bytes' % (name, len(values))])
        if nak:
            self.put(ss, es, ANN_WARNING, ['NAK: ' + name, 'NAK', 'N'])
        if trigger:
            self.mode = not nak and len(values) == FRAME_HEADER
            self.expected = 1 if self.mode else None
        else:
            # The sender's update ends with its finish, taken or not.
            if not nak:
                self.mode, self.expected = False, None
            self.close_update(es)

    def data_frame(self, ss, es, data, values, nak):
        self.bytes_field(data, 1, 1, [t.WORDS['XO_FRAME_DATA'], 'Data', 'D'])
        if len(values) < FRAME_HEADER:
            self.put(ss, es, ANN_WARNING, ['NAK: data frame' if nak else 'Data frame cut short'])
            return
        chk, length, number = values[2], values[3], values[4] << 8 | values[5]
        block = values[FRAME_HEADER:]
        self.bytes_field(data, 2, 2, ['Checksum %02X' % chk, '%02X' % chk])
        # The length in the i2c row's base (its byte as the row shows it), then what it counts.
        self.bytes_field(data, 3, 3, ['Length %02X (%d bytes)' % (length, length), 'Length %02X' % length,
                                      '%02X' % length])
        self.bytes_field(data, 4, 5, ['Number %d' % number, '%d' % number])
        self.bytes_field(data, FRAME_HEADER, len(data) - 1, ['Data (%d bytes)' % len(block), 'Data'])
        self.open_update(ss)
        self.put(ss, es, ANN_STEP, ['Frame %d: %d bytes' % (number, length), 'Frame %d' % number, '%d' % number])
        if nak:
            self.put(ss, es, ANN_WARNING, ['NAK: Frame %d' % number, 'NAK', 'N'])
            return
        problems = []
        if len(block) != length:
            problems.append('length %d, carries %d' % (length, len(block)))
        elif not 1 <= length <= BLOCK_SIZE:
            problems.append('length %d, at most %d' % (length, BLOCK_SIZE))
        if checksum(block) != chk:
            problems.append('checksum %02X, the data sums to %02X' % (chk, checksum(block)))
        if self.mode is False:
            problems.append('no trigger taken before it')
        elif self.expected is not None and number < self.expected:
            problems.append('sent again')
        elif self.expected is not None and number != self.expected:
            problems.append('expected frame %d' % self.expected)
        offset = (number - 1) * BLOCK_SIZE
        if number < 1 or offset + len(block) > len(self.flash):
            problems.append('beyond the flash')
        if problems:
            self.put(ss, es, ANN_WARNING, ['Frame %d: %s' % (number, '; '.join(problems))])
        if checksum(block) == chk and self.fits(values):
            self.proven()
        if problems:
            return
        self.flash[offset:offset + len(block)] = bytes(block)
        self.mode, self.expected = True, number + 1
