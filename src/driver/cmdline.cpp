// SPDX-License-Identifier: MIT
#include "cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is(const char *arg, const char *option)
{
    return strcmp(arg, option) == 0;
}

} // namespace

mcu_cmdline mcu_parse_cmdline(int argc, char *const *argv)
{
    mcu_cmdline result = {mcu_cmdline::USAGE, false, nullptr, nullptr};
    int next = 1;
    if (next >= argc)
        return result;
    if (is(argv[next], "--test") || is(argv[next], "-t")) {
        result.test_mode = true;
        if (++next >= argc)
            return result;
    }

    const char *arg = argv[next];
    if (is(arg, "-h") || is(arg, "--help"))
        return result;
    if (arg[0] == '-') {
        result.outcome = mcu_cmdline::UNKNOWN_ARGUMENT;
        result.unknown_arg = arg;
        return result;
    }
    // Arguments after the image are ignored, but a test option there is
    // refused: whoever wrote it wanted a dry run, not a real flash.
    for (int later = next + 1; later < argc; ++later)
        if (is(argv[later], "--test") || is(argv[later], "-t"))
            return result;
    result.outcome = mcu_cmdline::RUN;
    result.image = arg;
    return result;
}

void usage(const char *name)
{
    fprintf(stderr, "Usage: [--test] %s [image]\n\tFor example:\n\t\t%s mcu.bin\n", name, name);
    exit(1);
}
