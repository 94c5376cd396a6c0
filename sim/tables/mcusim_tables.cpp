// SPDX-License-Identifier: MIT
// mcusim_tables: the MCU models' protocol constants (their registers,
// commands and frames, as the models themselves use them; their flash's
// size and erased byte, as the model powers it on) written out for
// the readers of a wire that are not C++: the sigrok decoder's tables and
// the shell tests' words. `ctest -L audit` holds sigrok/mcuflash/tables.py
// to what this writes.
//   mcusim_tables python > sigrok/mcuflash/tables.py
//   eval "$(mcusim_tables sh)"
#include "board/mcu_model.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// "qe", "REG_PAGE_NO": "QE_REG_PAGE_NO"
void print_name(const char *family, const char *name)
{
    for (const char *p = family; *p; ++p)
        std::putchar(std::toupper(static_cast<unsigned char>(*p)));
    std::printf("_%s", name);
}

// The flash as the model powers it on: every byte the same, the erased value.
int erased_byte(const mcusim::mcu_model &m)
{
    std::vector<unsigned char> state(m.state_size);
    m.power_on(state.data());
    const uint8_t *flash = m.flash(state.data());
    for (size_t i = 1; i < m.flash_size; ++i)
        if (flash[i] != flash[0])
            return -1;
    return flash[0];
}

// What a reader rebuilding the flash needs besides the protocol: its size,
// and what an erased byte reads.
void flash_lines(const mcusim::mcu_model &m, bool python)
{
    const unsigned values[] = {static_cast<unsigned>(m.flash_size), static_cast<unsigned>(erased_byte(m))};
    const char *names[] = {"FLASH_SIZE", "FLASH_ERASED"};
    for (size_t i = 0; i < std::size(values); ++i) {
        print_name(m.family, names[i]);
        std::printf(python ? " = 0x%02X\n" : "=0x%02x\n", values[i]);
    }
}

void python()
{
    // The decoder's folder is dual-licensed, so that sigrok's tree can take it.
    std::printf("# SPDX-License-Identifier: MIT OR GPL-2.0-or-later\n"
                "# The boot loaders' registers, commands and frames, as the MCU models of the\n"
                "# simulated board use them. Written by mcusim_tables from the models' table\n"
                "# (sim/mcus/): do not edit, write it again (mcusim_tables python >\n"
                "# sigrok/mcuflash/tables.py); ctest -L audit holds it to the models.\n");
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        std::printf("\n");
        for (unsigned i = 0; i < m->constant_count; ++i) {
            print_name(m->family, m->constants[i].name);
            std::printf(" = 0x%02X\n", m->constants[i].value);
        }
        flash_lines(*m, true);
    }
    std::printf("\n# What a decoder calls each of them.\nWORDS = {\n");
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        for (unsigned i = 0; i < m->constant_count; ++i) {
            if (!m->constants[i].words)
                continue;
            std::printf("    '");
            print_name(m->family, m->constants[i].name);
            std::printf("': '");
            for (const char *w = m->constants[i].words; *w; ++w)
                std::printf(*w == '\'' || *w == '\\' ? "\\%c" : "%c", *w);
            std::printf("',\n");
        }
    }
    std::printf("}\n");
}

void shell()
{
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        for (unsigned i = 0; i < m->constant_count; ++i) {
            print_name(m->family, m->constants[i].name);
            std::printf("=0x%02x\n", m->constants[i].value);
        }
        flash_lines(*m, false);
    }
}

} // namespace

int main(int argc, char **argv)
{
    for (const mcusim::mcu_model *m : mcusim::mcu_models()) {
        if (erased_byte(*m) < 0) {
            std::fprintf(stderr, "mcusim_tables: the %s model's flash is not erased alike\n", m->family);
            return 1;
        }
    }
    if (argc == 2 && std::strcmp(argv[1], "python") == 0) {
        python();
    } else if (argc == 2 && std::strcmp(argv[1], "sh") == 0) {
        shell();
    } else {
        std::fprintf(stderr, "usage: mcusim_tables python|sh\n");
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
