// SPDX-License-Identifier: MIT
#include "traces.h"

#include "trace/compare.h"
#include "trace/timeline.h"
#include "trace/trace_log.h"
#include "trace/vcd.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

void check_writable(const std::string &option, const std::string &path)
{
    std::ofstream out(path, std::ios::trunc);
    if (!out)
        throw usage_error(option + ": cannot create " + path + ": " + std::strerror(errno));
}

// "mcuflash qe.bin, board: qe"
std::string timeline_title(const mcusim_options &o)
{
    std::string title = std::filesystem::path(o.program[0]).filename().string();
    for (size_t i = 1; i < o.program.size(); ++i)
        title += " " + std::filesystem::path(o.program[i]).filename().string();
    if (o.build_info) {
        const std::string &info = *o.build_info;
        title += ", " + info.substr(0, std::min(info.find('\n'), size_t{40}));
    }
    return title;
}

} // namespace

bool trace_wanted(const mcusim_options &o)
{
    return !o.vcd.empty() || !o.timeline.empty() || !o.compare.empty();
}

std::string trace_start(const mcusim_options &o, const std::filesystem::path &log)
{
    if (!o.vcd.empty())
        check_writable("--vcd", o.vcd);
    if (!o.timeline.empty())
        check_writable("--timeline", o.timeline);
    if (!o.compare.empty() && !std::ifstream(o.compare))
        throw usage_error("--compare: cannot read " + o.compare + ": " + std::strerror(errno));
    std::ofstream out(log, std::ios::trunc);
    out << "clock " << (o.real_time ? "real" : "virtual") << "\n";
    if (!out.flush())
        throw std::runtime_error("cannot write " + log.string());
    return log.string();
}

int trace_finish(const mcusim_options &o, const std::filesystem::path &log, const std::string &report,
                 size_t image_size)
{
    const mcutrace::trace tr = mcutrace::trace_read(log.string());
    if (!o.vcd.empty())
        mcutrace::vcd_write(tr, o.vcd), mcutrace::pvs_write(tr, o.vcd);
    if (!o.timeline.empty())
        mcutrace::timeline_write(tr, {timeline_title(o), report, image_size}, o.timeline);
    if (!o.compare.empty())
        return mcutrace::capture_compare(tr, o.compare, stderr);
    return -1;
}
