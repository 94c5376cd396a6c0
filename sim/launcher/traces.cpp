// SPDX-License-Identifier: MIT
#include "traces.h"

#include "output_file.h"

#include "trace/capture.h"
#include "trace/compare.h"
#include "trace/timeline.h"
#include "trace/trace_log.h"
#include "trace/vcd.h"

#include <fstream>

namespace {

// "mcuflash qe.bin, board: qe"
std::string timeline_title(const mcusim_options &o)
{
    // Only file names go into the title, so "/tmp/out/mcuflash /tmp/qe.bin" becomes "mcuflash
    // qe.bin". The program list must hold at least its first entry.
    std::string title = std::filesystem::path(o.program[0]).filename().string();
    for (size_t i = 1; i < o.program.size(); ++i)
        title += " " + std::filesystem::path(o.program[i]).filename().string();
    if (o.build_info) {
        const std::string &info = *o.build_info;
        // Without a newline find gives npos, which the minimum turns into 40; a longer first line
        // is cut at 40 characters.
        title += ", " + info.substr(0, std::min(info.find('\n'), size_t{40}));
    }
    return title;
}

} // namespace

bool trace_wanted(const mcusim_options &o)
{
    return !o.vcd.empty() || !o.timeline.empty() || !o.compare.empty();
}

trace_inputs trace_prepare(const mcusim_options &o)
{
    if (!o.vcd.empty()) {
        create_output("--vcd", o.vcd);
        // The session file is created here too because trace_finish writes it along with the VCD.
        create_output("--vcd", mcutrace::pvs_path(o.vcd));
    }
    if (!o.timeline.empty())
        create_output("--timeline", o.timeline);
    trace_inputs inputs;
    if (!o.compare.empty()) {
        try {
            inputs.capture = mcutrace::capture_read(o.compare, o.timeout);
        } catch (const mcutrace::capture_error &e) {
            throw bad_input(e.what());
        }
    }
    return inputs;
}

std::string trace_start(const mcusim_options &o, const std::filesystem::path &log)
{
    std::ofstream out(log, std::ios::trunc);
    out << "clock " << (o.given("--real-time") ? "real" : "virtual") << "\n";
    // A stream keeps a failed open or write to itself, so the flush is tested before the path is
    // handed on.
    if (!out.flush())
        throw std::runtime_error("cannot write " + log.string());
    return log.string();
}

int trace_finish(const mcusim_options &o, const trace_inputs &inputs, const std::filesystem::path &log,
                 const mcusim::run_verdict &verdict, const std::string &report, size_t image_size)
{
    // The log is read once, so the outputs and the comparison below work from the same trace. The
    // comparison comes last because its status is the return value.
    const mcutrace::trace tr = mcutrace::trace_read(log.string());
    if (!o.vcd.empty())
        mcutrace::vcd_write(tr, o.vcd), mcutrace::pvs_write(tr, o.vcd);
    if (!o.timeline.empty())
        mcutrace::timeline_write(tr, {timeline_title(o), report, &verdict, image_size}, o.timeline);
    if (!o.compare.empty())
        return mcutrace::capture_compare(tr, o.compare, inputs.capture, verdict, image_size, stderr);
    return -1;
}
