// SPDX-License-Identifier: MIT
// What every wrapper of the preload library needs: its export macro and the
// way to reach the function it stands in front of.
#pragma once

#define MCUSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace mcusim {

// The next definition of a symbol after this library, for pass-through.
void *next_symbol(const char *name);
template <typename F>
inline F next_function(F &slot, const char *name)
{
    if (!slot)
        slot = reinterpret_cast<F>(next_symbol(name));
    return slot;
}

} // namespace mcusim

// The function this library interposes, as the rest of the process defines it.
#define MCUSIM_REAL(type, name)                                                   \
    ([] {                                                                         \
        using fn_type = type;                                                     \
        static fn_type slot;                                                      \
        return ::mcusim::next_function(slot, #name);                              \
    }())
