/*
 * Words the text a run model expects: format() does the printf formatting, and progress() uses it
 * to append to the expected output and events.
 */
#include "model_common.h"

#include <cstdarg>
#include <cstdio>

namespace model_common {

std::string format(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    // Anything past 511 characters is cut off.
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

void progress(scenario::expected &e, size_t percent)
{
    // A report of 33 adds just the two cmd events, one of 35 the stdout and syslog lines too.
    if (percent % 5 == 0) {
        e.out += format("Complete: %zu%%\n", percent);
        e.events.push_back(format("syslog 29 ZRT MCU flashing: %zu%% complete", percent));
    }
    e.events.push_back(format("cmd ubus send zrt '{ \"mcu_flash\": %zu}'", percent));
    e.events.push_back(format("cmd /sbin/signal-led.sh -mcu %zu", percent));
}

std::string bus_open_failure(bool open, int address, const scenario::error_code &error)
{
    return (open ? std::string("Failed to open i2c device /dev/i2c-0: ")
                 : "Failed to set i2c address " + std::to_string(address) + ": ") +
           error.text + "\nFailed to open i2c interface\n";
}

} // namespace model_common
