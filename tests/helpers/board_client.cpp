// SPDX-License-Identifier: MIT
// A client of the board that drives the lines and the bus step by step, to
// hold the MCUs to the line rules one at a time:
//   board_client STEP...
//   STEP: "gpio w|c LINE" (through system()), "w ADDR BYTE..." (one plain
//   write), "r ADDR REG" (the register read as a write and a read)
// Each bus step prints one line: "w 0x50 = ok", "r 0x51 0x51 = 0x01",
// or "= ENXIO" (the error's name).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> words(const char *text)
{
    std::vector<std::string> out;
    std::string w;
    for (const char *p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!w.empty())
                out.push_back(w);
            w.clear();
            if (!*p)
                return out;
        } else {
            w += *p;
        }
    }
}

void print_result(const std::string &step, bool ok, int error, const char *value)
{
    if (ok)
        printf("%s = %s\n", step.c_str(), value);
    else
        printf("%s = %s\n", step.c_str(), strerrorname_np(error));
}

} // namespace

int main(int argc, char **argv)
{
    const int fd = open("/dev/i2c-0", O_RDWR);
    if (fd < 0) {
        perror("/dev/i2c-0");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> w = words(argv[i]);
        if (w.size() >= 3 && w[0] == "gpio") {
            if (system(argv[i]) != 0)
                return 1;
            continue;
        }
        if (w.size() < 3 || (w[0] != "w" && w[0] != "r") || (w[0] == "r" && w.size() != 3)) {
            fprintf(stderr, "board_client: bad step '%s'\n", argv[i]);
            return 2;
        }
        const uint16_t address = static_cast<uint16_t>(strtoul(w[1].c_str(), nullptr, 0));
        uint8_t bytes[64];
        size_t len = 0;
        for (size_t k = 2; k < w.size() && len < sizeof bytes; ++k)
            bytes[len++] = static_cast<uint8_t>(strtoul(w[k].c_str(), nullptr, 0));
        uint8_t value = 0;
        i2c_msg msgs[2] = {{address, 0, static_cast<uint16_t>(len), bytes}, {address, I2C_M_RD, 1, &value}};
        i2c_rdwr_ioctl_data data{msgs, w[0] == "r" ? 2u : 1u};
        const bool ok = ioctl(fd, I2C_RDWR, &data) >= 0;
        char shown[8] = "ok";
        if (w[0] == "r")
            snprintf(shown, sizeof shown, "0x%02x", value);
        print_result(argv[i], ok, errno, shown);
    }
    close(fd);
    return 0;
}
