# SPDX-License-Identifier: MIT OR GPL-2.0-or-later
# The register-page boot loader (qe): the boot version read, each page
# written into the window a register at a time, its checksum read back,
# committed by its number, its checksum and the start command, or sent
# again; the stop command after the last page.

from . import tables as t
from .loader import ANN_FIELD, ANN_STEP, ANN_WARNING, Loader, checksum, register_access

WINDOW_SIZE = t.QE_WINDOW_SIZE  # the page window, one page, from register 0
PAGE_COUNT = t.QE_FLASH_SIZE // WINDOW_SIZE
REG_START, REG_PAGE_NO, REG_CHECKSUM = t.QE_REG_START, t.QE_REG_PAGE_NO, t.QE_REG_CHECKSUM
REG_BOOT_VERSION = t.QE_REG_BOOT_VERSION
START_COMMIT, START_STOP = t.QE_START_COMMIT, t.QE_START_STOP
REGISTERS = {r: t.WORDS[name] for r, name in ((REG_PAGE_NO, 'QE_REG_PAGE_NO'), (REG_CHECKSUM, 'QE_REG_CHECKSUM'),
                                              (REG_BOOT_VERSION, 'QE_REG_BOOT_VERSION'))}
READABLE = (REG_CHECKSUM, REG_BOOT_VERSION)


def register_name(reg, value=None):
    if reg < WINDOW_SIZE:
        return 'Window %02X' % reg
    if reg == REG_START:
        return t.WORDS['QE_START_STOP'] if value == START_STOP else t.WORDS['QE_START_COMMIT']
    return REGISTERS.get(reg, 'Register %02X' % reg)


def fits_write(reg, value):
    '''A register write the sender makes: a window byte, a commit step, the stop.'''
    return reg < WINDOW_SIZE or reg in (REG_PAGE_NO, REG_CHECKSUM) or \
        (reg == REG_START and value in (START_COMMIT, START_STOP))


class RegisterPages(Loader):
    name = t.WORDS['QE_ADDRESS']

    def __init__(self, address, forced, emit):
        super().__init__(address, forced, emit, t.QE_FLASH_SIZE, t.QE_FLASH_ERASED)
        # The window as the MCU holds it, None where the capture has not
        # shown the byte: it keeps its bytes from page to page.
        self.window = [None] * WINDOW_SIZE

    def forget(self):
        # The page being sent (its attempts until the commit) and the
        # annotations that wait for its number, which the commit brings.
        self.page = None
        self.pending = []
        self.last_commit = None
        self.commit = None  # the commit's steps since the last one: number, checksum, first sample

    def transaction(self, ss, es, msgs):
        if not self.answered(ss, es, msgs):
            self.page_flush('?')
            self.close_update(es)
            return
        access = register_access(msgs)
        kind = access[0] if access else None
        if kind == 'empty':
            return  # the address alone (a late answer): no step
        if kind == 'read' and (self.forced or (access[1] in READABLE and len(access[2]) == 1)):
            self.pointer = access[1]
            self.read(ss, es, access[1], access[2], access[3])
        elif kind == 'select' and (self.forced or access[1] in READABLE):
            self.pointer = access[1]
            if access[2]:  # the read refused at its register number
                self.read(ss, es, access[1], [], True)
        elif kind == 'lone' and self.pointer is not None and (self.forced or len(access[1]) == 1):
            self.read(ss, es, self.pointer, access[1], access[2])
        elif kind == 'write' and len(access[2]) == 1 and (self.forced or fits_write(access[1], access[2][0])):
            self.write(ss, es, access[1], access[2][0], access[3])
        elif kind == 'write' and self.forced:
            # A write of several registers at once, as the MCU takes it.
            reg, values, nak = access[1:]
            if reg + len(values) <= WINDOW_SIZE:
                self.window_write(ss, es, reg, values, nak)
            else:
                for i, value in enumerate(values):
                    self.write(ss, es, reg + i, value, nak)
        else:
            self.misfit(ss, es, msgs)

    def failed(self, ss, es, texts):
        '''A transfer the MCU refused: the page's steps so far, then the NAK;
        the sender gives up there.'''
        self.page_flush('?')
        self.put(ss, es, ANN_WARNING, ['NAK: ' + texts[0], 'NAK', 'N'])
        self.close_update(es)

    def read(self, ss, es, reg, values, nak):
        name = register_name(reg)
        if nak or len(values) != 1:
            if nak or not values:
                self.failed(ss, es, [name + ' read'])
            else:
                self.put(ss, es, ANN_WARNING, ['%s read %d bytes' % (name, len(values))])
            return
        value = values[0]
        self.put(ss, es, ANN_FIELD, ['%s read %02X' % (name, value), '%s read %02X' % (name.split()[-1], value),
                                     'Read %02X' % value, '%02X' % value])
        if reg == REG_BOOT_VERSION:
            # A new update: the one before it ended here if nothing ended it.
            self.page_flush('?')
            self.close_update(ss)
            self.forget()
            self.open_update(ss)
            self.put(ss, es, ANN_STEP, ['Boot version: %02X' % value])
        elif reg == REG_CHECKSUM:
            self.open_update(ss)
            if self.page is None:
                self.new_attempt()
            self.page_written()
            self.page_put(ss, es, ANN_STEP, 'Checksum read-back: %02X' % value, 'Read-back: %02X' % value)
            own = self.window_checksum()
            # Only a window the capture saw whole has a sum to hold it to.
            if own is not None and value != own:
                self.page_put(ss, es, ANN_WARNING,
                              'Checksum mismatch on page {n}: read back %02X, the page sums to %02X' % (value, own))
            self.page['read'] = True

    def window_checksum(self):
        return None if None in self.window else checksum(self.window)

    def new_attempt(self):
        '''A new page, or the same one again after a read-back that was not
        followed by a commit.'''
        page = self.page
        resend = page is not None and not page['committed']
        if resend:
            number = page['number']
        elif self.last_commit is not None and self.last_commit > 0:
            number = self.last_commit - 1  # pages go last first
        else:
            number = None
        self.page = {'number': number, 'resend': resend, 'read': False, 'committed': False, 'ss': None, 'es': None}

    def window_write(self, ss, es, reg, values, nak):
        if len(values) == 1:
            texts = ['%s = %02X' % (register_name(reg), values[0]), '%02X = %02X' % (reg, values[0])]
        else:
            last = reg + len(values) - 1
            texts = ['Window %02X-%02X = %d bytes' % (reg, last, len(values)), '%02X-%02X' % (reg, last)]
        self.open_update(ss)
        if self.page is None or self.page['read']:
            self.new_attempt()
        page = self.page
        if page['ss'] is None:
            page['ss'] = ss
        page['es'] = es
        if nak:
            self.failed(ss, es, texts)
            return
        self.put(ss, es, ANN_FIELD, texts)
        for i, value in enumerate(values):
            self.window[reg + i] = value

    def page_put(self, ss, es, cls, *texts):
        '''An annotation naming the page ({n}), now or once its number is known.'''
        if self.page['number'] is None:
            self.pending.append((ss, es, cls, texts))
        else:
            self.put(ss, es, cls, [s.format(n=self.page['number']) for s in texts])

    def page_written(self):
        page = self.page
        if page and page['ss'] is not None and not page['read']:
            self.page_put(page['ss'], page['es'], ANN_STEP,
                          'Resend page {n}' if page['resend'] else 'Page {n} write')
            page['read'] = True

    def page_flush(self, number):
        '''The page's waiting annotations, with its number now known.'''
        if self.page:
            self.page_written()
        for ss, es, cls, texts in self.pending:
            self.put(ss, es, cls, [s.format(n=number) for s in texts])
        self.pending = []

    def write(self, ss, es, reg, value, nak):
        if reg < WINDOW_SIZE:
            self.window_write(ss, es, reg, [value], nak)
            return
        name = register_name(reg, value)
        texts = ['%s = %02X' % (name, value), '%s = %02X' % (name.split()[-1], value), '%02X' % value]
        if nak:
            self.failed(ss, es, texts)
            return
        self.put(ss, es, ANN_FIELD, texts)
        if reg == REG_PAGE_NO:
            self.commit = {'number': value, 'checksum': None, 'ss': ss}
        elif reg == REG_CHECKSUM:
            if self.commit is not None:
                self.commit['checksum'] = value
        elif reg == REG_START and value == START_COMMIT:
            self.commit_page(ss, es)
        elif reg == REG_START and value == START_STOP:
            self.page_flush('?')
            self.page = None
            self.put(ss, es, ANN_STEP, ['Stop'])
            self.close_update(es)

    def commit_page(self, ss, es):
        '''The start command commits the window, as the MCU takes it: after
        the page number and the checksum, a page in the flash, the checksum
        the window's own.'''
        c, self.commit = self.commit, None
        number = c['number'] if c else None
        first = c['ss'] if c else ss
        own = self.window_checksum()
        if c is None:
            refused = 'no page number since the last commit'
        elif c['checksum'] is None:
            refused = 'no checksum after the page number'
        elif number >= PAGE_COUNT:
            refused = 'page number out of range'
        elif own is not None and own != c['checksum']:
            refused = 'checksum %02X, the window sums to %02X' % (c['checksum'], own)
        else:
            refused = None
        warnings = []
        page = self.page
        if page is not None:
            if number is not None and page['number'] is not None and page['number'] != number:
                warnings.append('Commit page %d: expected page %d' % (number, page['number']))
            if number is not None:
                page['number'] = number
            self.page_flush('?' if page['number'] is None else page['number'])
            # Taken or not, the sender goes on with its next page.
            page['committed'] = True
        self.last_commit = number
        label = '?' if number is None else number
        self.put(first, es, ANN_STEP, ['Commit page %s' % label])
        if refused:
            warnings.append('Commit page %s refused: %s' % (label, refused))
        for text in warnings:
            self.put(first, es, ANN_WARNING, [text])
        if refused:
            return
        base = number * WINDOW_SIZE
        for i, value in enumerate(self.window):
            if value is not None:
                self.flash[base + i] = value
        self.proven()
