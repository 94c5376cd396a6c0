# SPDX-License-Identifier: MIT OR GPL-2.0-or-later
# The two boot loaders that mcuflash updates, read from the i2c decoder's
# start/address/data/ACK/stop packets, so that a logic analyser's capture of
# a device reads the same as the simulated board's trace.

import sigrokdecode as srd

# The registers, commands and frames come from the simulated board's MCU
# models, which write tables.py.
from . import tables as t

QE_ADDRESS = t.QE_ADDRESS  # register-page boot loader
XO_ADDRESS = t.XO_ADDRESS  # framed boot loader

WINDOW_SIZE = t.QE_WINDOW_SIZE  # the page window, one page, from register 0
REG_START = t.QE_REG_START      # commit the page, or stop the upgrade
REG_PAGE_NO = t.QE_REG_PAGE_NO
REG_CHECKSUM = t.QE_REG_CHECKSUM
REG_BOOT_VERSION = t.QE_REG_BOOT_VERSION
QE_REGISTERS = {r: t.WORDS[name] for r, name in ((REG_PAGE_NO, 'QE_REG_PAGE_NO'), (REG_CHECKSUM, 'QE_REG_CHECKSUM'),
                                                 (REG_BOOT_VERSION, 'QE_REG_BOOT_VERSION'))}
START_COMMIT, START_STOP = t.QE_START_COMMIT, t.QE_START_STOP

FRAME_START = t.XO_FRAME_START
FRAME_TRIGGER, FRAME_DATA, FRAME_FINISH = t.XO_FRAME_TRIGGER, t.XO_FRAME_DATA, t.XO_FRAME_FINISH
FRAME_HEADER = t.XO_FRAME_HEADER
REG_VERSION = t.XO_REG_VERSION

ANN_FIELD, ANN_STEP, ANN_WARNING = range(3)


def qe_name(reg, value=None):
    if reg < WINDOW_SIZE:
        return 'Window %02X' % reg
    if reg == REG_START:
        return t.WORDS['QE_START_STOP'] if value == START_STOP else t.WORDS['QE_START_COMMIT']
    return QE_REGISTERS.get(reg, 'Register %02X' % reg)


def xo_name(reg):
    return t.WORDS['XO_REG_VERSION'] if reg == REG_VERSION else 'Register %02X' % reg


def checksum(data):
    '''The boot loaders' block checksum: the byte sum, 0xFF counted as 0.'''
    s = sum(data) & 0xFF
    return 0 if s == 0xFF else s


class Message:
    def __init__(self, ss, address, read):
        self.ss, self.es = ss, ss
        self.address, self.read = address, read
        self.data = []   # (byte, ss, es)
        self.nak = False  # the MCU refused it (a read's closing NAK is the master's)


class Decoder(srd.Decoder):
    api_version = 3
    id = 'mcuflash'
    name = 'mcuflash'
    longname = 'mcuflash boot loaders'
    desc = 'MCU boot loaders updated by mcuflash: register pages (qe) and frames (xo).'
    license = 'gplv2+'  # MIT OR GPL-2.0-or-later: the attribute takes one
    inputs = ['i2c']
    outputs = []
    tags = ['Embedded/industrial']
    annotations = (
        ('field', 'Register or frame field'),
        ('step', 'Update step'),
        ('warning', 'Warning'),
    )
    annotation_rows = (
        ('fields', 'Fields', (ANN_FIELD,)),
        ('steps', 'Steps', (ANN_STEP,)),
        ('warnings', 'Warnings', (ANN_WARNING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.msgs = []
        self.ss = 0
        self.pointer = {}  # per address: the register a lone read reads
        # qe: the page being sent (its attempts until the commit) and the
        # annotations that wait for its number, which the commit brings.
        self.page = None
        self.last_commit = None
        self.pending = []
        self.commit_ss, self.commit_number = None, None
        # xo
        self.last_frame = 0

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def decode(self, ss, es, data):
        ptype, pdata = data
        if ptype == 'START':
            self.msgs, self.ss = [], ss
        elif ptype in ('ADDRESS WRITE', 'ADDRESS READ'):
            self.msgs.append(Message(ss, pdata, ptype == 'ADDRESS READ'))
        elif not self.msgs:
            return  # the capture began inside a transaction
        elif ptype in ('DATA WRITE', 'DATA READ'):
            self.msgs[-1].data.append((pdata, ss, es))
            self.msgs[-1].es = es
        elif ptype in ('ACK', 'NACK'):
            m = self.msgs[-1]
            m.es = es
            if ptype == 'NACK' and not (m.read and m.data):
                m.nak = True
        elif ptype == 'STOP':
            msgs, self.msgs = self.msgs, []
            if msgs[0].address == QE_ADDRESS:
                self.qe_transaction(self.ss, es, msgs)
            elif msgs[0].address == XO_ADDRESS:
                self.xo_transaction(self.ss, es, msgs)

    # Both loaders read registers the way SMBus does: a one-byte write of
    # the register, then (after a repeated start, or in a transaction of
    # its own) a one-byte read.
    def register_read(self, msgs):
        '''(register, value or None) of a read transaction, else None.'''
        w = msgs[0]
        if not w.read and len(w.data) == 1 and len(msgs) == 2 and msgs[1].read:
            self.pointer[w.address] = w.data[0][0]
            r = msgs[1]
        elif w.read and len(msgs) == 1 and w.address in self.pointer:
            r = w
        else:
            return None
        value = r.data[0][0] if r.data and not r.nak else None
        return self.pointer[w.address], value

    def register_select(self, ss, es, w, name):
        '''Whether the write only selects a register for a read to come
        (the MCU may refuse it: a read that failed).'''
        if len(w.data) != 1:
            return False
        self.pointer[w.address] = w.data[0][0]
        if w.nak:
            self.field_or_nak(ss, es, [name], True)
        return True

    def nak(self, msgs):
        return any(m.nak for m in msgs)

    def answered(self, ss, es, msgs):
        '''False (with the warning) when nobody answered the address.'''
        for m in msgs:
            if m.nak and not m.data:
                self.ann(ss, es, ANN_WARNING, ['NAK: no answer at 0x%02X' % m.address, 'NAK', 'N'])
                return False
        return True

    # qe: the register-page boot loader.

    def qe_transaction(self, ss, es, msgs):
        if not self.answered(ss, es, msgs):
            self.page_flush('?')
            return
        read = self.register_read(msgs)
        if read is not None:
            self.qe_read(ss, es, read[0], read[1], self.nak(msgs))
            return
        w = msgs[0]
        if w.read or len(msgs) != 1 or not w.data:
            return
        reg = w.data[0][0]
        if self.register_select(ss, es, w, qe_name(reg)):
            if w.nak:
                self.page_flush('?')
            return
        values = [b for b, _, _ in w.data[1:]]
        if reg + len(values) <= WINDOW_SIZE:
            self.qe_window(ss, es, reg, values, w.nak)
        else:
            for i, value in enumerate(values):
                self.qe_write(ss, es, reg + i, value, w.nak)

    def field_or_nak(self, ss, es, texts, nak):
        '''A transaction's field, longest text first; its NAK instead if refused.'''
        if nak:
            self.ann(ss, es, ANN_WARNING, ['NAK: ' + texts[0], 'NAK', 'N'])
        else:
            self.ann(ss, es, ANN_FIELD, texts)

    def qe_window(self, ss, es, reg, values, nak):
        if len(values) == 1:
            texts = ['%s = %02X' % (qe_name(reg), values[0]), '%02X = %02X' % (reg, values[0])]
        else:
            last = reg + len(values) - 1
            texts = ['Window %02X-%02X = %d bytes' % (reg, last, len(values)), '%02X-%02X' % (reg, last)]
        self.field_or_nak(ss, es, texts, nak)
        page = self.page
        if page is None or page['read']:
            # A new page, or the same one again after a read-back that
            # was not followed by a commit.
            resend = page is not None and not page['committed']
            if resend:
                number = page['number']
            elif self.last_commit is not None and self.last_commit > 0:
                number = self.last_commit - 1  # pages go last first
            else:
                number = None
            page = self.page = {'number': number, 'resend': resend, 'read': False, 'committed': False,
                                'bytes': [0] * WINDOW_SIZE, 'ss': None, 'es': None}
        if nak:
            self.page_flush('?')
            return
        for i, value in enumerate(values):
            page['bytes'][reg + i] = value
        if page['ss'] is None:
            page['ss'] = ss
        page['es'] = es

    def page_put(self, ss, es, cls, *texts):
        '''An annotation naming the page ({n}), now or once its number is known.'''
        if self.page['number'] is None:
            self.pending.append((ss, es, cls, texts))
        else:
            self.ann(ss, es, cls, [t.format(n=self.page['number']) for t in texts])

    def page_written(self):
        page = self.page
        if page and page['ss'] is not None and not page['read']:
            self.page_put(page['ss'], page['es'], ANN_STEP, 'Resend page {n}' if page['resend'] else 'Page {n} write')
            page['read'] = True

    def page_flush(self, number):
        '''The page's waiting annotations, with its number now known.'''
        if self.page:
            self.page_written()
        for ss, es, cls, texts in self.pending:
            self.ann(ss, es, cls, [t.format(n=number) for t in texts])
        self.pending = []

    def qe_read(self, ss, es, reg, value, nak):
        name = qe_name(reg)
        if nak or value is None:
            self.field_or_nak(ss, es, [name + ' read'], True)
            self.page_flush('?')
            return
        self.ann(ss, es, ANN_FIELD, ['%s read %02X' % (name, value), '%s read %02X' % (name.split()[-1], value),
                                     'Read %02X' % value, '%02X' % value])
        if reg == REG_BOOT_VERSION:
            self.page_flush('?')
            self.page = None
            self.ann(ss, es, ANN_STEP, ['Boot version: %02X' % value])
        elif reg == REG_CHECKSUM and self.page:
            self.page_written()
            self.page_put(ss, es, ANN_STEP, 'Checksum read-back: %02X' % value, 'Read-back: %02X' % value)
            local = checksum(self.page['bytes'])
            if value != local:
                self.page_put(ss, es, ANN_WARNING,
                              'Checksum mismatch on page {n}: read back %02X, the page sums to %02X' % (value, local))

    def qe_write(self, ss, es, reg, value, nak):
        name = qe_name(reg, value)
        self.field_or_nak(ss, es, ['%s = %02X' % (name, value), '%s = %02X' % (name.split()[-1], value),
                                   '%02X' % value], nak)
        if nak:
            self.page_flush('?')
            return
        if reg == REG_PAGE_NO:
            self.commit_ss, self.commit_number = ss, value
        elif reg == REG_START and value == START_COMMIT:
            number = self.commit_number if self.commit_ss is not None else None
            first = self.commit_ss if self.commit_ss is not None else ss
            self.commit_ss = None
            page = self.page
            if page is not None and number is not None:
                if page['number'] is not None and page['number'] != number:
                    self.ann(first, es, ANN_WARNING, ['Commit page %d: expected page %d' % (number, page['number'])])
                page['number'] = number
                self.page_flush(number)
                page['committed'] = True
            self.last_commit = number
            self.ann(first, es, ANN_STEP, ['Commit page %s' % ('?' if number is None else number)])
        elif reg == REG_START and value == START_STOP:
            self.page_flush('?')
            self.page = None
            self.ann(ss, es, ANN_STEP, ['Stop'])

    # xo: the framed boot loader.

    def xo_transaction(self, ss, es, msgs):
        if not self.answered(ss, es, msgs):
            return
        read = self.register_read(msgs)
        if read is not None:
            reg, value = read
            name = xo_name(reg)
            if self.nak(msgs) or value is None:
                self.field_or_nak(ss, es, [name + ' read'], True)
                return
            self.ann(ss, es, ANN_FIELD, ['%s read %02X' % (name, value), 'Read %02X' % value, '%02X' % value])
            if reg == REG_VERSION:
                self.ann(ss, es, ANN_STEP, ['Version: %02X' % value])
            return
        w = msgs[0]
        if w.read or len(msgs) != 1 or not w.data or self.register_select(ss, es, w, xo_name(w.data[0][0])):
            return
        if w.data[0][0] != FRAME_START:
            return
        self.xo_frame(ss, es, w.data, w.nak)

    def bytes_field(self, data, first, last, texts):
        '''A field over frame bytes first..last (those that went out).'''
        if first < len(data):
            last = min(last, len(data) - 1)
            self.ann(data[first][1], data[last][2], ANN_FIELD, texts)

    def xo_frame(self, ss, es, data, nak):
        values = [b for b, _, _ in data]
        command = values[1]
        self.bytes_field(data, 0, 0, [t.WORDS['XO_FRAME_START'], 'Start', 'S'])
        if command == FRAME_TRIGGER or command == FRAME_FINISH:
            name = t.WORDS['XO_FRAME_TRIGGER'] if command == FRAME_TRIGGER else t.WORDS['XO_FRAME_FINISH']
            self.bytes_field(data, 1, 1, [name, name[0]])
            self.bytes_field(data, 2, FRAME_HEADER - 1, ['Upgrade key', 'Key', 'K'])
            if nak:
                self.ann(ss, es, ANN_WARNING, ['NAK: ' + name, 'NAK', 'N'])
                return
            if command == FRAME_TRIGGER:
                self.last_frame = 0
            self.ann(ss, es, ANN_STEP, [name])
            return
        if command != FRAME_DATA:
            self.bytes_field(data, 1, 1, ['Command %02X' % command, '%02X' % command])
            self.ann(ss, es, ANN_WARNING, ['Frame of unknown command %02X' % command])
            return
        self.bytes_field(data, 1, 1, [t.WORDS['XO_FRAME_DATA'], 'Data', 'D'])
        if len(values) < FRAME_HEADER:
            self.ann(ss, es, ANN_WARNING, ['NAK: data frame' if nak else 'Data frame cut short'])
            return
        chk, length, number = values[2], values[3], values[4] << 8 | values[5]
        block = values[FRAME_HEADER:]
        self.bytes_field(data, 2, 2, ['Checksum %02X' % chk, '%02X' % chk])
        self.bytes_field(data, 3, 3, ['Length %d' % length, '%d' % length])
        self.bytes_field(data, 4, 5, ['Number %d' % number, '%d' % number])
        self.bytes_field(data, FRAME_HEADER, len(data) - 1, ['Data (%d bytes)' % len(block), 'Data'])
        if nak:
            self.ann(ss, es, ANN_WARNING, ['NAK: Frame %d' % number, 'NAK', 'N'])
            return
        self.ann(ss, es, ANN_STEP, ['Frame %d: %d bytes' % (number, length), 'Frame %d' % number, '%d' % number])
        problems = []
        if len(block) != length:
            problems.append('length %d, carries %d' % (length, len(block)))
        if checksum(block) != chk:
            problems.append('checksum %02X, the data sums to %02X' % (chk, checksum(block)))
        if number <= self.last_frame:
            problems.append('sent again')
        elif number != self.last_frame + 1:
            problems.append('expected frame %d' % (self.last_frame + 1))
        if problems:
            self.ann(ss, es, ANN_WARNING, ['Frame %d: %s' % (number, '; '.join(problems))])
        self.last_frame = max(self.last_frame, number)
