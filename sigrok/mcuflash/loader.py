# SPDX-License-Identifier: MIT OR GPL-2.0-or-later
# What the readers of both boot loaders share: the transfers as register
# accesses, the annotations held back until the traffic at the address has
# shown itself to be the loader's, and the flash as the capture shows it.

import collections

ANN_FIELD, ANN_STEP, ANN_WARNING = range(3)
BIN_FLASH = 0


def checksum(data):
    '''The boot loaders' block checksum: the byte sum, 0xFF counted as 0.'''
    s = sum(data) & 0xFF
    return 0 if s == 0xFF else s


class Message:
    '''One message of a transaction: its address byte, then its data bytes.'''

    def __init__(self, ss, address, read):
        self.ss, self.es = ss, ss
        self.address, self.read = address, read
        self.data = []    # (byte, ss, es)
        self.nak = False  # the device refused it (a read's closing NAK is the master's)

    def values(self):
        return [b for b, _, _ in self.data]


def wire_text(msgs):
    '''"w 49 05", "w 02 r 30 59 23": a transaction as a warning names it.'''
    return ' '.join(('r' if m.read else 'w') + ''.join(' %02X' % b for b in m.values()) + (' NAK' if m.nak else '')
                    for m in msgs)


def register_access(msgs):
    '''What a transaction is, read the way SMBus reads and writes registers:
    ('read', register, bytes read, nak): a write of the register number and,
    after a repeated start, the read; ('select', register, nak): the register
    number alone (a read of its own may follow, or the MCU refused the read's
    first message); ('lone', bytes read, nak): a read in a transaction of its
    own; ('write', register, bytes, nak): the register number and the bytes
    written from it up; ('empty',): the address alone; None: none of these.'''
    first = msgs[0]
    nak = any(m.nak for m in msgs)
    if len(msgs) == 2 and not first.read and len(first.data) == 1 and msgs[1].read:
        return 'read', first.data[0][0], msgs[1].values(), nak
    if len(msgs) != 1:
        return None
    if first.read:
        return 'lone', first.values(), nak
    if not first.data:
        return ('empty',)
    if len(first.data) == 1:
        return 'select', first.data[0][0], nak
    return 'write', first.data[0][0], first.values()[1:], nak


class Loader:
    '''The reader of one boot loader at one address. In `auto` (not forced)
    its annotations wait until the traffic has proved to be the loader's
    (proven()), and traffic that no step of the protocol makes (misfit())
    drops them: another device at the same address decodes to nothing.
    Forced, everything at the address is the loader's.'''

    # Annotations waiting for the proof: as many as a few pages' worth.
    MAX_HELD = 4096

    def __init__(self, address, forced, emit, flash_size, erased):
        self.address = address
        self.forced = forced
        self.emit = emit
        self.sure = forced
        self.heard = False  # something answered at the address
        self.held = collections.deque(maxlen=self.MAX_HELD)
        self.flash = bytearray([erased]) * flash_size
        self.update_ss = None  # an update is open since this sample
        self.pointer = None    # the register a read of its own reads
        self.forget()

    def forget(self):
        '''Drops what the reader knows of an update in progress.'''

    def out(self, ss, es, what, payload):
        if self.sure:
            self.emit(ss, es, what, payload)
        else:
            self.held.append((ss, es, what, payload))

    def put(self, ss, es, cls, texts):
        self.out(ss, es, 'ann', [cls, list(texts)])

    def proven(self):
        '''The traffic fits the protocol beyond doubt: what waited is shown.'''
        if not self.sure:
            self.sure = True
            while self.held:
                self.emit(*self.held.popleft())

    def misfit(self, ss, es, msgs):
        '''A transaction that no step of the protocol makes.'''
        if self.forced:
            self.put(ss, es, ANN_WARNING, ['Not the %s\'s: %s' % (self.name, wire_text(msgs)), 'Not ours', '?'])
            return
        self.sure = False
        self.held.clear()
        self.update_ss = None
        self.forget()

    def answered(self, ss, es, msgs):
        '''False (with the warning) when nobody answered the address. Where
        nothing has answered yet, no other device is there either, and the
        warning stands; where something has, it waits with the rest (an
        EEPROM busy writing a page does not answer either).'''
        for m in msgs:
            if m.nak and not m.data:
                warning = [ANN_WARNING, ['NAK: no answer at 0x%02X' % m.address, 'NAK', 'N']]
                if self.heard:
                    self.out(ss, es, 'ann', warning)
                else:
                    self.emit(ss, es, 'ann', warning)
                return False
        self.heard = True
        return True

    def open_update(self, ss):
        if self.update_ss is None:
            self.update_ss = ss

    def close_update(self, es):
        '''The update ends: the flash as the capture shows it, a binary of
        the model's flash size whose bytes not written stay erased.'''
        if self.update_ss is not None:
            self.out(self.update_ss, es, 'bin', [BIN_FLASH, bytes(self.flash)])
            self.update_ss = None

    def field_or_nak(self, ss, es, texts, nak):
        '''A transaction's field, longest text first; its NAK instead if refused.'''
        if nak:
            self.put(ss, es, ANN_WARNING, ['NAK: ' + texts[0], 'NAK', 'N'])
        else:
            self.put(ss, es, ANN_FIELD, texts)

    def bytes_field(self, data, first, last, texts):
        '''A field over message bytes first..last (those that went out).'''
        if first < len(data):
            last = min(last, len(data) - 1)
            self.put(data[first][1], data[last][2], ANN_FIELD, texts)
