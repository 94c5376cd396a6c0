// SPDX-License-Identifier: MIT
#include "report.h"

#include "errors.h"

#include "board/verdict.h"
#include "shared/sim_names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

std::string signal_name(int sig)
{
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

} // namespace

std::string run_report(const outcome &result, const mcusim::board_header &board, const mcusim::launch_image &image)
{
    std::string report;
    switch (result.how) {
    case outcome::exited: report = "exit " + std::to_string(result.code) + "\n"; break;
    case outcome::signalled:
        report = board.power_cut ? "power cut\n" : "signal " + signal_name(result.code) + "\n";
        break;
    case outcome::timed_out: report = "timeout\n"; break;
    case outcome::not_run:
    case outcome::not_hidden: break;
    }
    char flash[mcusim::FLASH_REPORT_SIZE];
    mcusim::flash_report(board, image, flash, sizeof flash);
    report += flash;
    report += "lines";
    for (unsigned id = 0; id < mcusim::LINE_COUNT; ++id)
        report += std::string(" ") + mcusim::LINE_NAMES[id] + "=" + board.lines[id];
    return report + "\n";
}

// Close-on-exec: the program's own descriptors stay as on the device.
report_output::report_output(const std::string &path) : path_(path)
{
    if (path.empty())
        return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw usage_error("--report: cannot create " + path + ": " + std::strerror(errno));
}

report_output::~report_output()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void report_output::write(const std::string &text)
{
    if (fd_ < 0) {
        std::cerr << text << std::flush;
        return;
    }
    const bool written = ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd_);
    fd_ = -1;
    if (!written)
        throw setup_error("cannot write the report to " + path_);
}
