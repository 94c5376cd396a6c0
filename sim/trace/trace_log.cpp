// SPDX-License-Identifier: MIT
#include "trace_log.h"

#include "bus_wave.h"
#include "sim_names.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mcutrace {
namespace {

// The bus is idle this long before the first event and after the last.
constexpr uint64_t IDLE_US = 20;

bool parse_hex_byte(const std::string &word, uint8_t &out)
{
    if (word.size() != 2 || !isxdigit(static_cast<unsigned char>(word[0])) ||
        !isxdigit(static_cast<unsigned char>(word[1])))
        return false;
    out = static_cast<uint8_t>(std::stoul(word, nullptr, 16));
    return true;
}

} // namespace

bool transaction_parse(const std::string &text, transaction &out)
{
    out = {};
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "=")
            break;
        uint8_t value;
        if (!out.msgs.empty() && parse_hex_byte(word, value)) {
            out.msgs.back().bytes.push_back(value);
            continue;
        }
        // w2@0x51
        const auto at = word.find("@0x");
        if (word.size() < 5 || (word[0] != 'w' && word[0] != 'r') || at == std::string::npos)
            return false;
        message m;
        m.read = word[0] == 'r';
        m.len = static_cast<unsigned>(std::stoul(word.substr(1, at - 1)));
        m.address = static_cast<unsigned>(std::stoul(word.substr(at + 3), nullptr, 16));
        out.msgs.push_back(m);
    }
    if (word != "=" || out.msgs.empty())
        return false;
    std::string first;
    in >> first;
    if (first == "-1")
        in >> out.result;
    else
        out.result = first;
    if (std::string at; in >> at && at == "at")
        in >> out.refused_at;
    for (const message &m : out.msgs)
        if (!m.bytes.empty() && m.bytes.size() != m.len)
            return false;
    return !out.result.empty();
}

trace trace_read(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read the trace log " + path);
    trace tr;
    std::string line;
    if (!std::getline(in, line) || (line != "clock virtual" && line != "clock real"))
        throw std::runtime_error(path + ": not a trace log");
    tr.real_time = line == "clock real";

    bool first = true;
    int64_t base = 0;
    uint64_t cursor = IDLE_US, bus_time = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '@')
            continue;
        const auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        int64_t stamp;
        try {
            stamp = std::stoll(line.substr(1, space - 1));
        } catch (const std::exception &) {
            continue;
        }
        std::string body = line.substr(space + 1);
        if (first) {
            // Real time starts at the first event; virtual time at the board's zero.
            base = (tr.real_time ? stamp : 0) - static_cast<int64_t>(IDLE_US);
            first = false;
        }
        // The simulated board's transfers take no virtual time: the bus's own is added.
        const int64_t on_axis = stamp - base + static_cast<int64_t>(tr.real_time ? 0 : bus_time);
        event e{};
        e.t_us = std::max<uint64_t>(cursor, on_axis > 0 ? static_cast<uint64_t>(on_axis) : 0);
        std::istringstream words(body);
        std::string kind;
        words >> kind;
        if (kind == "i2c") {
            e.kind = event::transfer;
            try {
                if (!transaction_parse(body.substr(4), e.tr))
                    continue;
            } catch (const std::exception &) {
                continue; // not a transfer this build writes
            }
            e.end_us = bus_wave(e.tr, e.t_us);
            bus_time += e.end_us - e.t_us;
            cursor = e.end_us;
        } else if (kind == "line") {
            std::string name;
            words >> name >> e.state;
            e.kind = event::line_change;
            const auto *names = std::begin(mcusim::LINE_NAMES);
            const auto *found = std::find_if(names, std::end(mcusim::LINE_NAMES),
                                             [&](const char *n) { return name == n; });
            if (found == std::end(mcusim::LINE_NAMES))
                continue;
            e.line = static_cast<unsigned>(found - names);
            cursor = e.t_us;
        } else if (kind == "wait") {
            uint64_t us = 0;
            words >> us;
            e.kind = event::wait;
            e.end_us = e.t_us + us;
            cursor = e.t_us;
        } else if (kind == "mcu") {
            e.kind = event::mcu;
            e.text = body;
        } else {
            continue;
        }
        tr.events.push_back(std::move(e));
    }
    uint64_t end = cursor;
    for (const event &e : tr.events)
        end = std::max(end, e.end_us);
    tr.end_us = end + IDLE_US;
    return tr;
}

} // namespace mcutrace
