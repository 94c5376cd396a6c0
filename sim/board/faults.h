// SPDX-License-Identifier: MIT
// The rules of fault injection, which make chosen bus operations fail, as
// the launcher checks them and the library reads them back; the bus
// applies them (bus.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mcusim {

constexpr size_t FAULT_KIND_MAX = 12;

// "KIND[/SEL]:N[:ERRNO][:late]": the Nth operation of KIND (whose selector
// is SEL) fails with ERRNO, or is answered too late.
struct fault_rule {
    char kind[FAULT_KIND_MAX];
    bool selected;    // only operations whose selector matches count
    uint8_t selector;
    uint32_t ordinal; // 1-based; 0 = every matching operation
    int error;
    bool late;        // the answer comes after the bus gave up: ETIMEDOUT on the device
};

// Parses one rule; on failure returns false with the reason in `why`.
bool fault_rule_parse(const char *text, size_t len, fault_rule &rule, char *why, size_t why_size);
// The rule in the form the parser reads back (selectors in hex, errno by name).
void fault_rule_format(const fault_rule &rule, char *out, size_t size);
// Whether KIND names an operation of the bus or of one of the models.
bool fault_kind_known(const char *kind, size_t len);

// Symbolic name of an errno value ("EIO"); a number if it has none.
const char *errno_name(int error);
// Parses "EIO" or "5"; 0 if it is neither.
int errno_from_name(const char *text, size_t len);

} // namespace mcusim
