// SPDX-License-Identifier: MIT
#include "vcd.h"

#include "bus_wave.h"
#include "sim_names.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace mcutrace {
namespace {

constexpr unsigned SIGNALS = 2 + mcusim::LINE_COUNT;
// VCD identifiers: one printable character each.
constexpr char IDS[SIGNALS + 1] = "!\"#$%";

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

} // namespace

void vcd_write(const trace &tr, const std::string &path)
{
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "w"), std::fclose);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fprintf(f.get(), "$version mcusim $end\n$timescale 1 us $end\n$scope module board $end\n");
    std::fprintf(f.get(), "$var wire 1 %c SCL $end\n$var wire 1 %c SDA $end\n", IDS[0], IDS[1]);
    for (unsigned i = 0; i < mcusim::LINE_COUNT; ++i)
        std::fprintf(f.get(), "$var wire 1 %c %s $end\n", IDS[2 + i], mcusim::LINE_NAMES[i]);
    std::fprintf(f.get(), "$upscope $end\n$enddefinitions $end\n#0\n1%c\n1%c\n", IDS[0], IDS[1]);
    for (unsigned i = 0; i < mcusim::LINE_COUNT; ++i)
        std::fprintf(f.get(), "x%c\n", IDS[2 + i]);
    vcd_out out(f.get());
    for (const event &e : tr.events) {
        if (e.kind == event::transfer)
            bus_wave(e.tr, e.t_us, [&](uint64_t t, wire w, bool level) { out.set(t, w, level ? '1' : '0'); });
        else if (e.kind == event::line_change)
            out.set(e.t_us, 2 + e.line, e.state == mcusim::LINE_ASSERTED ? '1' : '0');
    }
    out.time(tr.end_us);
    if (std::fflush(f.get()) != 0 || std::ferror(f.get()))
        throw std::runtime_error("cannot write " + path);
}

bool vcd_from_log(const char *log, const char *vcd, char *why, size_t size) noexcept
{
    try {
        vcd_write(trace_read(log), vcd);
        return true;
    } catch (const std::exception &e) {
        std::snprintf(why, size, "%s", e.what());
        return false;
    }
}

} // namespace mcutrace
