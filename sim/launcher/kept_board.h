// SPDX-License-Identifier: MIT
// The board kept across runs (--state FILE). The file is the board's state
// itself (board/state.h), which every process of the run maps: the flash is
// written through as the MCU commits it, so a launcher killed mid-run loses
// nothing that the MCU had committed. The launcher locks the file (flock)
// from before it reads the board until the run is over, and a second run
// on the same FILE waits for the first to end.
#pragma once

#include <string>

class kept_board {
public:
    enum use { for_run, for_reading };
    // Opens FILE (a symbolic link is followed: its target is the board),
    // creating a new board when FILE is missing and `u` is for_run, waits
    // for the lock and reads the board. Throws usage_error when FILE will
    // not do: not a regular file, not writable, or no sound board state
    // of this mcusim (an empty file included).
    kept_board(const std::string &file, use u);
    ~kept_board();
    kept_board(const kept_board &) = delete;
    kept_board &operator=(const kept_board &) = delete;

    // Absolute, the links followed: what the program's processes map.
    const std::string &path() const { return path_; }
    // The board as read before the run.
    const std::string &state() const { return state_; }
    // Puts the header of `state` (a new run's counters, the lines and the
    // family as the launcher set them) into the file. Throws setup_error.
    void write_header(const std::string &state);
    // The board as the run has left it; empty when it is no longer sound.
    std::string read_now() const;

private:
    std::string given_; // as the user wrote it, for messages
    std::string path_;
    int fd_ = -1;
    std::string state_;
};
