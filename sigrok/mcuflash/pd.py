# SPDX-License-Identifier: MIT OR GPL-2.0-or-later
# The two boot loaders that mcuflash updates, read from the i2c decoder's
# start/address/data/ACK/stop packets, so that a logic analyser's capture of
# a device reads the same as the simulated board's trace. The registers,
# frames and sizes come from the simulated board's MCU models, which write
# tables.py.

import sigrokdecode as srd

from . import tables as t
from .loader import ANN_FIELD, ANN_STEP, ANN_WARNING, Message
from .qe import RegisterPages
from .xo import Frames

FAMILIES = (('qe', RegisterPages), ('xo', Frames))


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
    options = (
        {'id': 'family', 'desc': 'Boot loader (auto: each where its traffic shows it)', 'default': 'auto',
         'values': ('auto', 'qe', 'xo')},
        {'id': 'qe_address', 'desc': 'Address of the register-page loader (qe)', 'default': t.QE_ADDRESS},
        {'id': 'xo_address', 'desc': 'Address of the framed loader (xo)', 'default': t.XO_ADDRESS},
    )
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
    binary = (
        ('flash', 'The flash as the capture shows it, at the end of each update'),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.msgs = []
        self.ss = 0
        self.loaders = {}

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        self.out_binary = self.register(srd.OUTPUT_BINARY)
        family = self.options['family']
        self.loaders = {}
        for key, reader in FAMILIES:
            if family not in ('auto', key):
                continue
            address = self.options[key + '_address']
            if address in self.loaders:
                raise ValueError('qe_address and xo_address are both 0x%02X' % address)
            self.loaders[address] = reader(address, family == key, self.emit)

    def emit(self, ss, es, what, payload):
        self.put(ss, es, self.out_ann if what == 'ann' else self.out_binary, payload)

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
            loader = self.loaders.get(msgs[0].address)
            if loader:
                loader.transaction(self.ss, es, msgs)
