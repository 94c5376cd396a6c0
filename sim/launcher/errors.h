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

// An input the launcher reads will not do, for what it holds: a capture
// that is not one ("FILE:LINE: what is wrong"), a kept board that is not
// sound or of another family (2).
struct bad_input : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The board could not be set up or read back (125).
struct setup_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
