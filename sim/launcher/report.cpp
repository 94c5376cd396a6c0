// SPDX-License-Identifier: MIT
#include "report.h"

#include "errors.h"
#include "options.h"

#include "board/settings.h"
#include "board/verdict.h"
#include "shared/sim_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

// The flash lines of a verdict.
std::string flash_lines(const mcusim::run_verdict &v)
{
    char text[mcusim::FLASH_REPORT_SIZE];
    mcusim::verdict_lines(v.board, v.say_written, text, sizeof text);
    return text;
}

std::string lines_line(const mcusim::board_header &board)
{
    std::string line = "lines";
    for (unsigned id = 0; id < mcusim::LINE_COUNT; ++id)
        line += std::string(" ") + mcusim::LINE_NAMES[id] + "=" + board.lines[id];
    return line + "\n";
}

// "not reached: --power-cut line:99999999 (the run had 12 control-line commands)"
std::string unreached(const std::string &option, const std::string &given, const std::string &point_text,
                      const mcusim::board_header &board)
{
    mcusim::run_point point{};
    if (!mcusim::parse_point(point_text.data(), point_text.data() + point_text.size(), mcusim::POINT_WAIT, point))
        return {};
    // Indexed by point.kind, so the rows must stay in the order of the point kinds.
    const struct {
        uint64_t count;
        const char *what;
    } kinds[] = {{board.waits, "waits"}, {board.transfers, "bus transfers"}, {board.line_commands, "control-line commands"}};
    const auto &k = kinds[point.kind];
    // Points count from 1: with 12 waits, wait 12 was reached and wait 13 was not.
    if (k.count >= point.n)
        return {};
    return "not reached: " + option + " " + given + " (the run had " + std::to_string(k.count) + " " + k.what + ")\n";
}

std::string unreached_points(const mcusim_options &o, const mcusim::board_header &board)
{
    std::string out;
    for (const std::string &cut : o.values_of("--power-cut"))
        if (!board.power_cut)
            out += unreached("--power-cut", cut, cut, board);
    for (const std::string &s : o.values_of("--signal")) {
        // "KILL@transfer:5", the signal by name
        const size_t at = s.find('@');
        out += unreached("--signal", s, s.substr(at + 1), board);
    }
    return out;
}

} // namespace

mcusim::run_verdict run_judge(const outcome &result, const mcusim::board_header &board,
                              const mcusim::launch_image &image)
{
    mcusim::run_verdict v{};
    using mcusim::run_ending;
    switch (result.how) {
    case outcome::exited: v.ending = {run_ending::exited, result.code}; break;
    case outcome::signalled:
        v.ending = board.power_cut ? run_ending{run_ending::power_cut, 0} : run_ending{run_ending::signalled, result.code};
        break;
    case outcome::timed_out: v.ending = {run_ending::timed_out, 0}; break;
    case outcome::not_run:
    case outcome::not_hidden: v.ending = {run_ending::none, 0}; break;
    }
    v.say_written = board.power_cut;
    mcusim::board_judge(board, image, v.board);
    return v;
}

std::string run_report(const mcusim::run_verdict &verdict, const mcusim::board_header &board,
                       const mcusim_options &o)
{
    char ending[32];
    mcusim::ending_words(verdict.ending, ending, sizeof ending);
    return (ending[0] ? std::string(ending) + "\n" : "") + flash_lines(verdict) + lines_line(board) +
           unreached_points(o, board);
}

std::string kept_report(const mcusim::board_header &board, const mcusim::launch_image &image)
{
    mcusim::run_verdict v{};
    v.say_written = true;
    mcusim::board_judge(board, image, v.board);
    return flash_lines(v) + lines_line(board);
}

// Close-on-exec: the program's own descriptors stay as on the device.
report_output::report_output(const std::string &path) : path_(path)
{
    // fd_ stays -1, which write() takes to mean stderr.
    if (path.empty())
        return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw usage_error("--report: cannot create " + path + ": " + std::strerror(errno));
}

report_output::~report_output()
{
    // Still open only if write() was never reached, for example when the run threw.
    if (fd_ >= 0)
        ::close(fd_);
}

void report_output::write(const std::string &text)
{
    if (fd_ < 0) {
        std::cerr << text << std::flush;
        return;
    }
    // A short write counts as a failure too, since the file would hold a cut-off report.
    const bool written = ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd_);
    // Cleared before the throw, so that the destructor cannot close the same descriptor number a
    // second time.
    fd_ = -1;
    if (!written)
        throw setup_error("cannot write the report to " + path_);
}
