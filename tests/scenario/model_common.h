// Pieces the two run models share: formatting and what one progress report
// puts on stdout and in the transcript.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace model_common {

// What a run should print on stdout and leave in the transcript.
struct expected {
    std::vector<std::string> events;
    std::string out;
};

[[gnu::format(printf, 1, 2)]] inline std::string format(const char *fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

inline void progress(std::string &out, std::vector<std::string> &events, size_t percent)
{
    if (percent % 5 == 0) {
        out += format("Complete: %zu%%\n", percent);
        events.push_back(format("syslog 29 ZRT MCU flashing: %zu%% complete", percent));
    }
    events.push_back(format("cmd ubus send zrt '{ \"mcu_flash\": %zu}'", percent));
    events.push_back(format("cmd /sbin/signal-led.sh -mcu %zu", percent));
}

} // namespace model_common
