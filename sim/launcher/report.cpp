// SPDX-License-Identifier: MIT
#include "report.h"

#include "errors.h"
#include "options.h"

#include "board/settings.h"
#include "board/verdict.h"
#include "shared/sim_names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <vector>
#include <unistd.h>

namespace {

// Turns the outcome of a run and the board's state into text, and delivers text to a file or to
// stderr. run_report joins the program's ending, the flash verdicts, the control lines and the
// requested points that never came; kept_report uses only the middle two. A report_output opens
// its file when constructed, before there is text, and gives it up after one write.
std::string signal_name(int sig)
{
    const char *abbrev = sigabbrev_np(sig);
    // The abbreviation comes without its prefix, so 9 gives "KILL" and then "SIGKILL"; a number
    // that has none is shown in decimal.
    return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The flash lines; with `say_written`, one that lacks the image ends with
// what the flash holds written: "...: page 50 not written; written: pages 51-63, no stop".
std::string flash_lines(const mcusim::board_header &board, const mcusim::launch_image &image, bool say_written)
{
    char judged[mcusim::FLASH_REPORT_SIZE];
    mcusim::flash_report(board, image, judged, sizeof judged);
    if (!say_written || !image.known)
        return judged;
    char unjudged[mcusim::FLASH_REPORT_SIZE];
    // The same report made without an image to judge by, so its lines say what is written instead
    // of what is lacking. The two reports are paired by line index.
    mcusim::flash_report(board, {false, nullptr, 0, 0}, unjudged, sizeof unjudged);
    const std::vector<std::string> as_judged = lines_of(judged), as_written = lines_of(unjudged);
    std::string out;
    for (size_t i = 0; i < as_judged.size(); ++i) {
        out += as_judged[i];
        // The match starts at the space before "written:", so adding ";" in front is enough to
        // join it to the judged line.
        const size_t written = i < as_written.size() ? as_written[i].find(" written: ") : std::string::npos;
        if (as_judged[i].find(" lacks image: ") != std::string::npos && written != std::string::npos)
            out += ";" + as_written[i].substr(written);
        out += "\n";
    }
    return out;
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
    // The board records that a power cut happened; signals have no such flag here and are judged
    // by the counts alone.
    if (!o.power_cut.empty() && !board.power_cut)
        out += unreached("--power-cut", o.power_cut, o.power_cut, board);
    for (const std::string &s : o.signals) {
        // "KILL@transfer:5", the signal by name
        const size_t at = s.find('@');
        out += unreached("--signal", s, s.substr(at + 1), board);
    }
    return out;
}

} // namespace

std::string run_report(const outcome &result, const mcusim::board_header &board, const mcusim::launch_image &image,
                       const mcusim_options &o)
{
    std::string report;
    switch (result.how) {
    case outcome::exited: report = "exit " + std::to_string(result.code) + "\n"; break;
    case outcome::signalled:
        // A power cut also ends the program by a signal, so the board's flag decides before the
        // signal's number is named.
        report = board.power_cut ? "power cut\n" : "signal " + signal_name(result.code) + "\n";
        break;
    case outcome::timed_out: report = "timeout\n"; break;
    case outcome::not_run:
    case outcome::not_hidden: break;
    }
    return report + flash_lines(board, image, board.power_cut) + lines_line(board) + unreached_points(o, board);
}

std::string kept_report(const mcusim::board_header &board, const mcusim::launch_image &image)
{
    return flash_lines(board, image, true) + lines_line(board);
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
