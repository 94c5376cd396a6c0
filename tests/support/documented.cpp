// SPDX-License-Identifier: MIT
#include "documented.h"

#include "harness.h"

namespace documented {

namespace {

// The first line of `text` that, without its leading blanks, starts with `prefix`.
std::string line_starting(const std::string &text, const std::string &prefix)
{
    for (const std::string &line : scenario::split_lines(text)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0)
            return line.substr(start);
    }
    return "";
}

} // namespace

std::string source_path(const std::string &relative)
{
    return std::string(MCUFLASH_SOURCE_DIR) + "/" + relative;
}

std::string bus_wait()
{
    const std::string readme = line_starting(scenario::read_file(source_path("README.md")), "flock ");
    const std::string man = line_starting(scenario::read_file(source_path("man/mcuflash.8")), ".Dl flock ");
    return !readme.empty() && man == ".Dl " + readme ? readme : "";
}

std::string bus_wait_script(const std::string &command)
{
    // The marker appears while the first holds the bus; the wait for it is
    // bounded at 30 s only to catch a first run that never gets there.
    return "mkdir -p /var/lock; PATH=$(dirname \"$MCUFLASH\"):$PATH; cp image.bin fw.bin; "
           "(MCUSIM_STANDIN_RUN='gpio:1:: >started; sleep 2' exec " + command +
           ") >\"$RESULT/first.out\" 2>\"$RESULT/first.err\" & first=$!; "
           "n=0; until [ -e started ] || ! kill -0 $first 2>/dev/null || [ $n = 30 ]; do sleep 1; n=$((n + 1)); done; " +
           command + " >\"$RESULT/out\" 2>\"$RESULT/err\"; second=$?; wait $first; "
           "echo \"$? $second\" >\"$RESULT/status\"; cat \"$RESULT/first.err\" >>\"$RESULT/err\"";
}

} // namespace documented
