// SPDX-License-Identifier: MIT
#include "libc_words.h"

#include <sstream>
#include <stdexcept>

namespace libc_words {

// Lines of other kinds, such as syslog-priority, are skipped. Output lacking either the tag or all
// error texts throws, so a caller never gets a half-filled probe.
probe parse_probe(const std::string &output)
{
    probe p;
    // Kept apart from log_prefix because a quoted empty tag is a valid answer.
    bool tagged = false;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        static const std::string prefix = "syslog-prefix \"", error = "strerror ";
        if (line.starts_with(prefix) && line.ends_with("\"")) {
            // The extra 1 drops the closing quote; a space before it belongs to the tag and stays.
            p.log_prefix = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            tagged = true;
        } else if (line.starts_with(error)) {
            // Only the first space after the name separates: "strerror EIO I/O error" gives "EIO"
            // and "I/O error".
            const size_t space = line.find(' ', error.size());
            if (space == std::string::npos)
                throw std::runtime_error("probe: no text in '" + line + "'");
            p.strerror.emplace_back(line.substr(error.size(), space - error.size()), line.substr(space + 1));
        }
    }
    if (!tagged || p.strerror.empty())
        throw std::runtime_error("probe: no syslog-prefix or strerror lines in:\n" + output);
    return p;
}

// With no texts on the board side, expected_for copies stderr unchanged and only tags the log.
probe glibc_by_name()
{
    return {"mcuflash: ", {}};
}

words expected_for(const words &board_side, const probe &board, const probe &tool)
{
    // Every text, board's -> tool's, the same ones too: a text that stays
    // may start with one that changes ("No such device or address").
    std::vector<std::pair<std::string, std::string>> changes;
    // Errors are paired by name, so the two probes may list them in different orders. Names that
    // only the tool's probe has are ignored.
    for (const auto &[name, text] : board.strerror) {
        bool found = false;
        for (const auto &[tool_name, tool_text] : tool.strerror) {
            if (tool_name == name) {
                changes.emplace_back(text, tool_text);
                found = true;
            }
        }
        if (!found)
            throw std::runtime_error("probe: the tool's C library has no strerror line for " + name);
    }
    words out;
    // One pass, the longest text first where several start at one place:
    // a replacement is never itself translated again.
    const std::string &err = board_side.err;
    for (size_t at = 0; at < err.size();) {
        const std::pair<std::string, std::string> *best = nullptr;
        for (const auto &change : changes)
            if (err.compare(at, change.first.size(), change.first) == 0 &&
                (!best || change.first.size() > best->first.size()))
                best = &change;
        // The replacement goes to the output while the position skips the original text, so the
        // scan never sees replaced words.
        if (best) {
            out.err += best->second;
            at += best->first.size();
        } else {
            out.err += err[at++];
        }
    }
    for (const std::string &record : board_side.log) {
        // The first space ends "daemon.notice", and the tag goes right after it. A record without
        // a space is kept as it is.
        const size_t space = record.find(' ');
        out.log.push_back(space == std::string::npos
                              ? record
                              : record.substr(0, space + 1) + tool.log_prefix + record.substr(space + 1));
    }
    return out;
}

} // namespace libc_words
