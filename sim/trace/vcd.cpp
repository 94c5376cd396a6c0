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

std::string pvs_write(const std::string &vcd_path)
{
    std::string path = vcd_path;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".vcd") == 0)
        path.resize(path.size() - 4);
    path += ".pvs";
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "w"), std::fclose);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    // PulseView's own setup format (QSettings INI, ASCII only: it reads the
    // file as Latin-1); the decoder's channels go by the trace's names.
    std::fprintf(f.get(), "[General]\ndecode_signals=1\nviews=0\n\n"
                          "[decode_signal0]\nname=I2C\nenabled=true\ndecoders=1\n"
                          "decoder0\\id=i2c\ndecoder0\\visible=true\ndecoder0\\options=0\n"
                          "channels=2\n");
    const char *wires[] = {"SCL", "SDA"};
    for (unsigned i = 0; i < 2; ++i)
        std::fprintf(f.get(), "channel%u\\name=%s\nchannel%u\\initial_pin_state=2\nchannel%u\\assigned_signal_name=%s\n",
                     i, wires[i], i, i, wires[i]);
    if (std::fflush(f.get()) != 0 || std::ferror(f.get()))
        throw std::runtime_error("cannot write " + path);
    return path;
}

bool vcd_from_log(const char *log, const char *vcd, char *why, size_t size) noexcept
{
    try {
        vcd_write(trace_read(log), vcd);
        pvs_write(vcd);
        return true;
    } catch (const std::exception &e) {
        std::snprintf(why, size, "%s", e.what());
        return false;
    }
}

} // namespace mcutrace
