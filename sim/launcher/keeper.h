// SPDX-License-Identifier: MIT
// What outlives the launcher by a moment: a process of its own that makes
// the board's temporary folder and removes it however the launcher ends.
// When the launcher ends without saying it is done (SIGKILL, a crash), the
// keeper first kills the program's process group and every process that
// maps the board (one that left the group too), so that no orphan goes on
// flashing a board nobody records, and holds the kept board's lock
// (inherited) until they are gone, so that the next run finds the board as
// the program left it.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

class keeper {
public:
    keeper(); // throws setup_error
    ~keeper(); // done: the folder removed, the keeper gone
    keeper(const keeper &) = delete;
    keeper &operator=(const keeper &) = delete;

    const std::filesystem::path &dir() const { return dir_; }
    // The end the program's child tells its process group through
    // (keeper_watch), close-on-exec.
    int channel() const { return to_keeper_; }
    // The program has ended and was waited for: its group is no longer the
    // keeper's to kill.
    void program_ended();
    // The board's state file, whose users the keeper kills should the
    // launcher die.
    void watch_board(const std::string &path);
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int to_keeper_ = -1;
};

// In the program's child, before it runs the program: the group to kill
// should the launcher die. Async-signal-safe.
void keeper_watch(int channel, pid_t group);
