// SPDX-License-Identifier: MIT
// The host's processes as /proc shows them, for the launcher and its
// keeper to find what of a run is still running.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct process_info {
    pid_t pid, ppid, pgrp;
    char state;       // 'R', 'S', ... 'Z' for a zombie
    std::string name; // its comm: "mcuflash"
    bool runs() const { return state != 'Z' && state != 'X'; }
};

// Every process /proc lists, zombies too; empty when /proc cannot be read.
std::vector<process_info> process_table();

// Whether process `pid` has the file (device, inode) mapped: every process
// that loaded the board's library maps the board's state.
bool maps_file(pid_t pid, dev_t dev, ino_t ino);
