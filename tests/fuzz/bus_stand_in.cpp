// SPDX-License-Identifier: MIT
// The frame writers in xo_frames.cpp name the bus descriptor, which lives in the
// bus layer with libi2c behind it. The targets only call the pure pieces, so
// the descriptor is defined here instead and the bus layer stays out.
int i2c_fd = -1;
