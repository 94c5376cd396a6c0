// SPDX-License-Identifier: MIT
// How the launcher gives up, each way with its exit status (main.cpp).
#pragma once

#include <stdexcept>

// The command line will not do: the message, and a pointer to --help (2).
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The launcher will not run the program, or not report on it: it would be,
// or was, the host's real hardware that it met (2).
struct refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The board could not be set up or read back (125).
struct setup_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
