// SPDX-License-Identifier: MIT
// Shared by the capture readers' fuzz targets: what a refusal must look
// like, whatever the input: "capture:LINE: what" or "capture: what", in
// printable ASCII only (no byte of the input reaches the terminal raw).
#pragma once

#include <cstring>

#include "fuzz_check.h"

inline constexpr char CAPTURE_NAME[] = "capture";

inline bool capture_refusal_well_formed(const char *message)
{
    const size_t n = strlen(CAPTURE_NAME);
    if (strncmp(message, CAPTURE_NAME, n) != 0)
        return false;
    const char *p = message + n;
    if (*p++ != ':')
        return false;
    if (*p >= '0' && *p <= '9') {
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p++ != ':')
            return false;
    }
    if (*p != ' ')
        return false;
    for (p = message; *p; ++p)
        if (*p < 0x20 || *p > 0x7E)
            return false;
    return true;
}
