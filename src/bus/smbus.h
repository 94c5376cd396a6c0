// SPDX-License-Identifier: MIT
// Debian's <i2c/smbus.h> lacks an extern "C" guard.
#pragma once

extern "C" {
#include <i2c/smbus.h>
}
