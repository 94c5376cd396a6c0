// SPDX-License-Identifier: MIT
#include "capture.h"

#include "board/mcu_model.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace mcutrace {
namespace {

constexpr int KERNEL_BUS = 0;

struct tool_output {
    int status;
    std::string out, err;
};

// Runs a tool with its output and its complaints kept apart.
tool_output run_tool(const std::vector<std::string> &args)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        dprintf(2, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    tool_output result{0, {}, {}};
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return result;
}

// sigrok-cli exits 0 on a file it cannot read or a channel it cannot find:
// anything it says on stderr is a failure.
std::string sigrok(const std::string &path, std::vector<std::string> args)
{
    std::vector<std::string> command = {"sigrok-cli", "-i", path};
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".vcd") == 0)
        command.insert(command.begin() + 1, {"-I", "vcd"});
    command.insert(command.end(), args.begin(), args.end());
    const tool_output r = run_tool(command);
    if (r.status != 0 || !r.err.empty())
        throw std::runtime_error("sigrok-cli cannot decode " + path + ": " +
                                 (r.err.empty() ? "status " + std::to_string(r.status) : r.err.substr(0, r.err.find('\n'))));
    return r.out;
}

std::vector<seen_message> logic_capture(const std::string &path)
{
    double rate = 0;
    std::istringstream show(sigrok(path, {"--show"}));
    for (std::string line; std::getline(show, line);)
        if (line.rfind("Samplerate: ", 0) == 0)
            rate = std::stod(line.substr(12));
    if (rate <= 0)
        throw std::runtime_error(path + ": sigrok-cli gives no sample rate");

    std::vector<seen_message> out;
    bool open = false;
    auto close = [&] { open = false; };
    std::istringstream ann(sigrok(path, {"-P", "i2c:scl=SCL:sda=SDA", "-A", "i2c=addr-data",
                                         "--protocol-decoder-samplenum"}));
    // "1000030-1000100 i2c-1: Address write: 51"
    for (std::string line; std::getline(ann, line);) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const double t = std::stod(line.substr(0, line.find('-'))) / rate;
        const std::string text = line.substr(colon + 2);
        if (text == "Start" || text == "Start repeat" || text == "Stop") {
            close();
        } else if (text.rfind("Address write: ", 0) == 0 || text.rfind("Address read: ", 0) == 0) {
            wire_message m;
            m.read = text[8] == 'r';
            m.address = static_cast<unsigned>(std::stoul(text.substr(text.find(": ") + 2), nullptr, 16));
            out.push_back({m, t});
            open = true;
        } else if (open && (text.rfind("Data write: ", 0) == 0 || text.rfind("Data read: ", 0) == 0)) {
            out.back().msg.bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(text.find(": ") + 2), nullptr, 16)));
        } else if (open && text == "NACK") {
            // The master's NAK on a read's last byte ends the read as it should.
            wire_message &m = out.back().msg;
            if (!(m.read && !m.bytes.empty()))
                m.nak = true;
        }
    }
    if (out.empty())
        throw std::runtime_error("sigrok-cli decoded no I2C message in " + path);
    return out;
}

bool is_kernel_trace(const std::string &text)
{
    return text.find(": i2c_write: ") != std::string::npos || text.find(": i2c_read: ") != std::string::npos ||
           text.find(": i2c_result: ") != std::string::npos;
}

std::string errno_text(int error)
{
    if (error == ETIMEDOUT)
        return "late"; // the adapter gave up waiting, as a late answer on the board
    const char *name = strerrorname_np(error);
    return name ? name : std::to_string(error);
}

// "  mcuflash-97  [000] .....  12.345678: i2c_write: i2c-0 #0 a=051 f=0000 l=2 [00-12]"
std::vector<seen_message> kernel_trace(const std::string &text)
{
    static const std::regex event(R"(\s([0-9]+\.[0-9]+): (i2c_write|i2c_read|i2c_reply|i2c_result): i2c-([0-9]+) (.*))");
    static const std::regex msg(R"(#([0-9]+) a=([0-9a-f]+) f=([0-9a-f]+) l=([0-9]+)(?: \[([0-9a-f-]*)\])?)");
    static const std::regex result(R"(n=([0-9]+) ret=(-?[0-9]+))");
    std::vector<seen_message> out;
    transaction tr;
    double start = -1;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch e, m;
        if (!std::regex_search(line, e, event) || std::stoi(e[3]) != KERNEL_BUS)
            continue;
        const std::string kind = e[2], rest = e[4];
        const double t = std::stod(e[1]);
        if (kind == "i2c_result") {
            if (!std::regex_search(rest, m, result) || tr.msgs.empty())
                continue;
            const int ret = std::stoi(m[2]);
            tr.result = ret < 0 ? errno_text(-ret) : "ok";
            if (tr.result == "ENXIO") {
                // The kernel does not say which address went unanswered: the
                // first that no MCU model has, else the first.
                tr.refused_at = 0;
                for (unsigned i = 0; i < tr.msgs.size(); ++i) {
                    if (!mcusim::model_at(tr.msgs[i].address)) {
                        tr.refused_at = i;
                        break;
                    }
                }
            }
            for (wire_message &w : on_the_wire(tr))
                out.push_back({std::move(w), start});
            tr = {};
            start = -1;
            continue;
        }
        if (!std::regex_search(rest, m, msg))
            continue;
        const unsigned index = static_cast<unsigned>(std::stoul(m[1]));
        std::vector<uint8_t> bytes;
        std::istringstream hex{m[5].str()};
        for (std::string b; std::getline(hex, b, '-');)
            if (!b.empty())
                bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
        if (kind == "i2c_reply") {
            if (index < tr.msgs.size())
                tr.msgs[index].bytes = bytes;
            continue;
        }
        if (start < 0)
            start = t;
        message msg_out;
        msg_out.read = kind == "i2c_read";
        msg_out.address = static_cast<unsigned>(std::stoul(m[2], nullptr, 16));
        msg_out.len = static_cast<unsigned>(std::stoul(m[4]));
        if (!msg_out.read)
            msg_out.bytes = bytes;
        if (index == tr.msgs.size())
            tr.msgs.push_back(std::move(msg_out));
    }
    if (out.empty())
        throw std::runtime_error("no I2C transfer on bus 0 in the kernel trace");
    return out;
}

} // namespace

std::vector<seen_message> capture_read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.find("$timescale") == std::string::npos && head.find("$var") == std::string::npos) {
        std::ostringstream all;
        all << head << in.rdbuf();
        if (is_kernel_trace(all.str()))
            return kernel_trace(all.str());
    }
    return logic_capture(path);
}

} // namespace mcutrace
