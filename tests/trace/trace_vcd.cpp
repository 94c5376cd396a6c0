// SPDX-License-Identifier: MIT
// trace_vcd LOG VCD: a trace log drawn as the logic trace the board draws
// (trace/vcd.h), for captures of traffic a test makes up: "clock virtual",
// then a line a transaction in the wire log's form, "@USEC i2c w2@0x50 00
// 12 = ok". Other devices' traffic goes on the wire by the same rules as the
// board's (trace/bus_wave.h), with no second encoder.
#include "trace/vcd.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: trace_vcd LOG VCD\n");
        return 2;
    }
    char why[512];
    if (!mcutrace::vcd_from_log(argv[1], argv[2], why, sizeof why)) {
        std::fprintf(stderr, "trace_vcd: %s\n", why);
        return 1;
    }
    return 0;
}
