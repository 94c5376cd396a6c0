// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: a broken property aborts, so libFuzzer keeps the
// input that broke it as a crash artifact, just as it does for a sanitizer report.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_property_failed(const char *what, const char *file, int line)
{
    fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : fuzz_property_failed(#condition, __FILE__, __LINE__))
