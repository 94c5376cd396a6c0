// SPDX-License-Identifier: MIT
#include "vcd.h"

#include "bus_wave.h"
#include "sim_names.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace mcutrace {
namespace {

constexpr unsigned SIGNALS = 2 + mcusim::LINE_COUNT;
// VCD identifiers: one printable character each.
constexpr char IDS[SIGNALS + 1] = "!\"#$%";

// The session's view: this much bus time, fitted into this many pixels (a
// PulseView window of about 1,200 px), with room on the left for the row
// titles PulseView draws over the decoders' rows, and a margin on the right.
constexpr uint64_t VIEW_US = 1700;
constexpr double VIEW_PX = 1000;
constexpr uint64_t VIEW_TITLES_US = 300;
constexpr uint64_t VIEW_MARGIN_US = 40;

class vcd_out {
public:
    explicit vcd_out(FILE *f) : f_(f) {}
    void set(uint64_t t, unsigned signal, char value)
    {
        if (value_[signal] == value)
            return;
        if (t != now_) {
            std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(t));
            now_ = t;
        }
        std::fprintf(f_, "%c%c\n", value, IDS[signal]);
        value_[signal] = value;
    }
    void time(uint64_t t)
    {
        if (t != now_)
            std::fprintf(f_, "#%llu\n", static_cast<unsigned long long>(t));
        now_ = t;
    }

private:
    FILE *f_;
    uint64_t now_ = 0;
    char value_[SIGNALS] = {'1', '1', 'x', 'x', 'x'};
};

// A wire's name in the logic trace: the control line's name with '_' for
// '-', which sigrok-cli's channel lists (-C) take as a range.
std::string vcd_wire_name(const char *line_name)
{
    std::string name = line_name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

struct view {
    uint64_t from_us = 0;
    bool found = false;
};

// Where the session opens: the transactions that led to the first page or
// block the MCU took (the last window writes, the checksum read-back and
// the commit; a data frame's beginning), or else the first transaction.
view first_step_view(const trace &tr)
{
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    bool taken = false;
    for (const event &e : tr.events) {
        if (e.kind == event::transfer)
            spans.emplace_back(e.t_us, e.end_us);
        else if (e.kind == event::mcu && !spans.empty() && e.model.kind == mcusim::mcu_event_kind::unit_taken)
            taken = true;
        if (taken)
            break;
    }
    view v;
    if (spans.empty())
        return v;
    v.found = true;
    if (!taken) {
        v.from_us = spans.front().first;
        return v;
    }
    const uint64_t end = spans.back().second;
    v.from_us = spans.back().first;
    for (size_t j = spans.size() - 1; j-- > 0 && end - spans[j].first <= VIEW_US;)
        v.from_us = spans[j].first;
    return v;
}

// A time as PulseView keeps it (a boost text archive of a 24-digit
// cpp_dec_float: six base-1e8 limbs, most significant first, the first
// limb's power of ten, sign, class, limb count).
std::string pulseview_time(uint64_t us)
{
    unsigned long long limb0 = us / 1000000, limb1 = (us % 1000000) * 100;
    int exponent = 0;
    if (limb0 == 0 && limb1 != 0)
        limb0 = limb1, limb1 = 0, exponent = -8;
    char text[128];
    std::snprintf(text, sizeof text, "22 serialization::archive 17 0 0 0 0 %llu %llu 0 0 0 0 %d 0 0 6", limb0, limb1,
                  exponent);
    return text;
}

} // namespace

void vcd_write(const trace &tr, const std::string &path)
{
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "w"), std::fclose);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fprintf(f.get(), "$version mcusim $end\n$timescale 1 us $end\n$scope module board $end\n");
    std::fprintf(f.get(), "$var wire 1 %c SCL $end\n$var wire 1 %c SDA $end\n", IDS[0], IDS[1]);
    for (unsigned i = 0; i < mcusim::LINE_COUNT; ++i)
        std::fprintf(f.get(), "$var wire 1 %c %s $end\n", IDS[2 + i], vcd_wire_name(mcusim::LINE_NAMES[i]).c_str());
    std::fprintf(f.get(), "$upscope $end\n$enddefinitions $end\n#0\n1%c\n1%c\n", IDS[0], IDS[1]);
    for (unsigned i = 0; i < mcusim::LINE_COUNT; ++i)
        std::fprintf(f.get(), "x%c\n", IDS[2 + i]);
    vcd_out out(f.get());
    for (const event &e : tr.events) {
        if (e.kind == event::transfer)
            bus_wave(e.tr, e.t_us, [&](uint64_t at, wire w, bool level) { out.set(at, w, level ? '1' : '0'); });
        else if (e.kind == event::line_change)
            out.set(e.t_us, 2 + e.line, e.state == mcusim::LINE_ASSERTED ? '1' : '0');
    }
    out.time(tr.end_us);
    if (std::fflush(f.get()) != 0 || std::ferror(f.get()))
        throw std::runtime_error("cannot write " + path);
}

std::string pvs_path(const std::string &vcd_path)
{
    std::string path = vcd_path;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".vcd") == 0)
        path.resize(path.size() - 4);
    return path + ".pvs";
}

std::string pvs_write(const trace &tr, const std::string &vcd_path)
{
    const std::string path = pvs_path(vcd_path);
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "w"), std::fclose);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    const view v = first_step_view(tr);
    // PulseView's own setup format (QSettings INI, ASCII only: it reads the
    // file as Latin-1); the decoder's channels go by the trace's names. The
    // i2c decoder's bit row is hidden: at this zoom it is a row of smudges.
    std::fprintf(f.get(), "[General]\ndecode_signals=1\nviews=%d\n\n"
                          "[decode_signal0]\nname=I2C\nenabled=true\ndecoders=2\n"
                          "decoder0\\id=i2c\ndecoder0\\visible=true\ndecoder0\\options=0\n"
                          "decoder0\\row0\\visible=false\n"
                          "decoder1\\id=mcuflash\ndecoder1\\visible=true\ndecoder1\\options=0\n"
                          "channels=2\n",
                 v.found ? 1 : 0);
    const char *wires[] = {"SCL", "SDA"};
    for (unsigned i = 0; i < 2; ++i)
        std::fprintf(f.get(), "channel%u\\name=%s\nchannel%u\\initial_pin_state=2\nchannel%u\\assigned_signal_name=%s\n",
                     i, wires[i], i, i, wires[i]);
    if (v.found) {
        const uint64_t from = v.from_us > VIEW_TITLES_US ? v.from_us - VIEW_TITLES_US : 0;
        std::fprintf(f.get(), "\n[view0]\nscale=%.9g\noffset=%s\n",
                     (VIEW_TITLES_US + VIEW_US + VIEW_MARGIN_US) / 1e6 / VIEW_PX, pulseview_time(from).c_str());
    }
    if (std::fflush(f.get()) != 0 || std::ferror(f.get()))
        throw std::runtime_error("cannot write " + path);
    return path;
}

bool vcd_from_log(const char *log, const char *vcd, char *why, size_t size) noexcept
{
    try {
        const trace tr = trace_read(log);
        vcd_write(tr, vcd);
        pvs_write(tr, vcd);
        return true;
    } catch (const std::exception &e) {
        std::snprintf(why, size, "%s", e.what());
        return false;
    }
}

} // namespace mcutrace
