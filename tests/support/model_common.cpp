// SPDX-License-Identifier: MIT
#include "model_common.h"

#include <cstdarg>
#include <cstdio>

#include "messages.h"

namespace model_common {

// Builds the pieces of an expected run that do not depend on how an image is transferred:
// formatted event text, progress reports and the opening of the bus. `bus_opens` comes first,
// since it sets the ending that holds until a model finds a better one; `progress` then appends to
// it. Text from `format` is cut at 511 characters.
std::string format(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

void progress(scenario::expected &e, size_t percent)
{
    // 35 gives the stdout line and the syslog event as well; 33 gives only the two commands.
    if (percent % 5 == 0) {
        e.out += messages::say(messages::COMPLETE, percent);
        e.events.push_back("syslog 29 " + messages::say(messages::LOG_PROGRESS, percent));
    }
    e.events.push_back(format("cmd ubus send zrt '{ \"mcu_flash\": %zu}'", percent));
    e.events.push_back(format("cmd /sbin/signal-led.sh -mcu %zu", percent));
}

bool bus_opens(scenario::expected &e, scenario::fault_counter &faults, const scenario::family &f)
{
    const int address = static_cast<int>(f.address);
    // Set before the faults are asked about, so both early returns already carry a complete
    // ending.
    e.status = 1;
    e.lines = scenario::lines::never;
    e.flash = f.untouched();
    if (const scenario::error_code *error = faults.strike({{"open", -1}})) {
        e.err = messages::say(messages::DEVICE_NOT_OPENED, "/dev/i2c-0", error->text) + messages::INTERFACE_NOT_OPENED;
        return false;
    }
    if (const scenario::error_code *error = faults.strike({{"addr", address}})) {
        e.err = messages::say(messages::ADDRESS_NOT_SET, address, error->text) + messages::INTERFACE_NOT_OPENED;
        return false;
    }
    return true;
}

} // namespace model_common
