// SPDX-License-Identifier: MIT
#include "processes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Reads a /proc file whole, within `cap` bytes; empty when it is gone.
std::string proc_file(const char *path, size_t cap)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buf[4096];
    for (ssize_t got; text.size() < cap && (got = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(got));
    close(fd);
    return text;
}

} // namespace

std::vector<process_info> process_table()
{
    std::vector<process_info> table;
    DIR *proc = opendir("/proc");
    if (!proc)
        return table;
    while (const dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[300], text[1024];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        // One read gives the whole of a stat line.
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
        if (fd >= 0)
            close(fd);
        const std::string stat = got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
        // "PID (COMM) STATE PPID PGRP ...": COMM may hold anything, ')' too.
        const size_t open = stat.find('('), close = stat.rfind(')');
        process_info p{};
        int pid = 0, ppid = 0, pgrp = 0;
        if (open == std::string::npos || close == std::string::npos || close < open ||
            std::sscanf(stat.c_str(), "%d", &pid) != 1 ||
            std::sscanf(stat.c_str() + close + 1, " %c %d %d", &p.state, &ppid, &pgrp) != 3)
            continue;
        p.pid = pid;
        p.ppid = ppid;
        p.pgrp = pgrp;
        p.name = stat.substr(open + 1, close - open - 1);
        table.push_back(std::move(p));
    }
    closedir(proc);
    return table;
}

bool maps_file(pid_t pid, dev_t dev, ino_t ino)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/maps", static_cast<int>(pid));
    const std::string maps = proc_file(path, 64u << 20);
    // "ADDRESS PERMS OFFSET MAJOR:MINOR INODE PATH"
    for (size_t at = 0; at < maps.size();) {
        const size_t end = std::min(maps.find('\n', at), maps.size());
        unsigned major_no = 0, minor_no = 0;
        unsigned long long inode = 0;
        // A line at a time: sscanf measures the whole of what it is given.
        const std::string line = maps.substr(at, end - at);
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major_no, &minor_no, &inode) == 3 &&
            inode == ino && makedev(major_no, minor_no) == dev)
            return true;
        at = end + 1;
    }
    return false;
}
