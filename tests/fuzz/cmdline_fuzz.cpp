// SPDX-License-Identifier: MIT
// Command-line outcome over arbitrary argument vectors.
//
// The input is the vector with every argument ended by a zero byte; a last
// piece without one counts too. So "" is argc 0, "\0" is argc 1 with an empty
// program name, and "mcuflash\0\0" is argc 2 with an empty argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "fuzz_check.h"

namespace {

bool same_result(const mcu_cmdline &a, const mcu_cmdline &b)
{
    if (a.outcome != b.outcome || a.test_mode != b.test_mode)
        return false;
    if (a.outcome == mcu_cmdline::RUN)
        return a.image == b.image;
    if (a.outcome == mcu_cmdline::UNKNOWN_ARGUMENT)
        return a.unknown_arg == b.unknown_arg;
    return true;
}

bool is(const char *arg, const char *text)
{
    return strcmp(arg, text) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int argc = 0;
    for (size_t i = 0; i < size; ++i)
        argc += data[i] == 0;
    if (size > 0 && data[size - 1] != 0)
        ++argc;

    // Each argument, and the vector with its closing null, in a heap block of
    // its own exact size, so that a read past any of them is reported.
    char **argv = static_cast<char **>(malloc((static_cast<size_t>(argc) + 1) * sizeof *argv));
    size_t start = 0;
    for (int n = 0; n < argc; ++n) {
        size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        argv[n] = static_cast<char *>(malloc(end - start + 1));
        memcpy(argv[n], data + start, end - start);
        argv[n][end - start] = '\0';
        start = end + 1;
    }
    argv[argc] = nullptr;

    const mcu_cmdline result = mcu_parse_cmdline(argc, argv);

    // The test option counts only as the first argument.
    const bool test_option = argc > 1 && (is(argv[1], "--test") || is(argv[1], "-t"));
    FUZZ_CHECK(result.test_mode == test_option);

    // The one argument that decides the outcome; none when the vector ends first.
    const int examined = test_option ? 2 : 1;
    const char *arg = examined < argc ? argv[examined] : nullptr;
    // After the image path, a test option gives the usage text.
    bool later_test_option = false;
    for (int n = examined + 1; n < argc; ++n)
        later_test_option = later_test_option || is(argv[n], "--test") || is(argv[n], "-t");
    const bool refused_later = arg != nullptr && arg[0] != '-' && later_test_option;
    switch (result.outcome) {
    case mcu_cmdline::RUN:
        // The path is handed on as given, not copied or trimmed.
        FUZZ_CHECK(arg != nullptr && result.image == arg && arg[0] != '-');
        FUZZ_CHECK(!later_test_option);
        break;
    case mcu_cmdline::UNKNOWN_ARGUMENT:
        FUZZ_CHECK(arg != nullptr && result.unknown_arg == arg && arg[0] == '-');
        FUZZ_CHECK(!is(arg, "-h") && !is(arg, "--help"));
        break;
    case mcu_cmdline::USAGE:
        FUZZ_CHECK(arg == nullptr || is(arg, "-h") || is(arg, "--help") || refused_later);
        break;
    default:
        FUZZ_CHECK(!"outcome outside its enumeration");
    }

    // Neither the program name nor anything after the examined argument
    // matters, but for a test option after the image path.
    if (argc > 0) {
        char other_name[] = "other-name";
        char *const saved = argv[0];
        argv[0] = other_name;
        const int trimmed = arg ? examined + 1 : argc;
        char *const cut = argv[trimmed];
        argv[trimmed] = nullptr;
        const mcu_cmdline without_rest = mcu_parse_cmdline(trimmed, argv);
        if (refused_later) {
            FUZZ_CHECK(without_rest.outcome == mcu_cmdline::RUN && without_rest.image == arg);
        } else {
            FUZZ_CHECK(same_result(without_rest, result));
        }
        argv[trimmed] = cut;
        argv[0] = saved;
    }

    for (int n = 0; n < argc; ++n)
        free(argv[n]);
    free(argv);
    return 0;
}
