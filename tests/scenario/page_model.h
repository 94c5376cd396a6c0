// What a register-page (qe) board should see of one mcuflash run, worked out
// from the boot loader's protocol alone: the transcript events of the kinds
// cmd, wait, syslog, write, smbus-read and smbus-write, and the tool's
// standard output.
// Standard error, exit status and the lines left are the tests' own literals.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model_common.h"

namespace page_model {

// One failing bus operation, counted as mcusim's --fail counts it.
struct fault {
    const char *kind = nullptr; // "read", "write" (SMBus) or "raw" (plain write)
    int reg = -1;               // register (first byte of a raw message); -1 for any
    int nth = 0;                // 1-based among the matching operations
    const char *error = "EIO";
};

// A wrong checksum answered for one page index, the first `times` sends.
struct bad_checksum {
    long page = -1;
    int times = 0;
};

struct board {
    bool test_mode = false;
    int boot_version = 1;
    std::vector<bad_checksum> bad;
    fault fail;
};

using model_common::expected;
using model_common::format;

class run_model {
public:
    run_model(const std::vector<uint8_t> &file, const board &b) : file_(file), b_(b) {}

    expected build()
    {
        if (!b_.test_mode) {
            for (const char *c : {"gpio w mcu-download", "gpio w mcu-watchdog", "gpio w mcu-reset", "gpio c mcu-reset"})
                e_.events.push_back(std::string("cmd ") + c);
            wait(1000000);
        }
        e_.out += "qe_update_mcu(305)";
        if (read(0x51, "Boot Version", static_cast<uint8_t>(b_.boot_version)) < 0)
            return e_; // fatal: nothing after it
        if (file_.empty() || file_.size() > 8192)
            return e_; // fatal image errors
        transfer();
        if (!b_.test_mode)
            for (const char *c : {"gpio c mcu-watchdog", "gpio w mcu-reset", "gpio c mcu-reset", "gpio c mcu-download"})
                e_.events.push_back(std::string("cmd ") + c);
        e_.out += format("Flash complete, took %lld seconds\n", static_cast<long long>(usec_ / 1000000));
        return e_;
    }

private:
    static uint8_t sum_of(const uint8_t *page)
    {
        unsigned sum = 0;
        for (int k = 0; k < 64; ++k)
            sum += page[k];
        sum %= 256;
        return sum == 0xFF ? 0 : static_cast<uint8_t>(sum);
    }

    void wait(long us)
    {
        e_.events.push_back(format("wait %ldus", us));
        usec_ += us;
    }

    void progress(size_t percent)
    {
        model_common::progress(e_.out, e_.events, percent);
    }

    // True when this operation is the one set to fail.
    bool fails(const char *kind, int reg)
    {
        const fault &f = b_.fail;
        if (!f.kind || std::string(f.kind) != kind || (f.reg >= 0 && f.reg != reg))
            return false;
        return ++matched_ == f.nth;
    }

    int read(int reg, const char *label, uint8_t answer)
    {
        if (b_.test_mode) {
            e_.out += format("i2cget %s: (0x%02x)\n", label, reg);
            return 0;
        }
        if (fails("read", reg)) {
            e_.events.push_back(format("smbus-read 0x51 0x%02x = -1 %s", reg, b_.fail.error));
            return -1;
        }
        e_.events.push_back(format("smbus-read 0x51 0x%02x = 0x%02x", reg, answer));
        return answer;
    }

    bool write(int reg, uint8_t value, const char *label)
    {
        if (b_.test_mode) {
            e_.out += format("i2cset: %s (0x%02x)\n", label, reg);
            return true;
        }
        const bool failed = fails("write", reg);
        e_.events.push_back(failed ? format("smbus-write 0x51 0x%02x 0x%02x = -1 %s", reg, value, b_.fail.error)
                                   : format("smbus-write 0x51 0x%02x 0x%02x = 0", reg, value));
        return !failed;
    }

    bool raw(int reg, uint8_t value)
    {
        if (b_.test_mode) {
            e_.out += format("qe_mcu_block_write: (testing)  0x%02x\n", value);
            return true;
        }
        const bool failed = fails("raw", reg);
        e_.events.push_back(failed ? format("write 0x51 %02x %02x = -1 %s", reg, value, b_.fail.error)
                                   : format("write 0x51 %02x %02x = 2", reg, value));
        return !failed;
    }

    // What the MCU answers for the page it has just received.
    uint8_t mcu_answer(long index, uint8_t own)
    {
        int spoiled = 0;
        for (const bad_checksum &bad : b_.bad)
            if (bad.page == index)
                spoiled = bad.times;
        return answers_[index]++ < spoiled ? static_cast<uint8_t>(own + 1) : own;
    }

    // False when the transfer stopped early; the leave sequence follows either way.
    bool transfer()
    {
        std::vector<uint8_t> image(8192, 0);
        std::copy(file_.begin(), file_.end(), image.begin());
        const size_t pages = (file_.size() + 63) / 64;
        progress(0);

        long index = static_cast<long>(pages) - 1;
        int sends = 0;
        while (index >= 0) {
            const uint8_t *page = image.data() + index * 64;
            const uint8_t local = sum_of(page);
            e_.out += format("Sent block %ld - Data checksum is 0x%02X\n", index, local);
            for (int k = 0; k < 64; ++k)
                if (!raw(k, page[k]))
                    return false;
            const int mcu = read(0x4a, "Page Checksum", mcu_answer(index, local));
            if (mcu < 0)
                return false;
            e_.out += format("received block %ld - data checksum is 0x%02X\n", index, mcu);
            e_.out += format("checksum 0x%02X - checksum local 0x%02X\n", mcu, local);

            size_t done = pages - static_cast<size_t>(index);
            const bool match = mcu == local;
            if (match) {
                if (!write(0x49, static_cast<uint8_t>(index), "Page Number") ||
                    !write(0x4a, local, "Page Checksum") || !write(0x48, 1, "Firmware Upgrade Start"))
                    return false;
                sends = 0;
            } else {
                if (++sends == 5)
                    return false;
                --done;
            }
            if (done * 100 >= pages)
                progress(done * 100 / pages);
            wait(10000);
            if (match)
                --index;
        }
        if (!write(0x48, 2, "Firmware Upgrade Stop"))
            return false;
        e_.out += "Upgrade Success!\n";
        return true;
    }

    const std::vector<uint8_t> &file_;
    const board &b_;
    expected e_;
    long long usec_ = 0;
    int matched_ = 0;
    std::vector<int> answers_ = std::vector<int>(128, 0);
};

inline expected qe_run(const std::vector<uint8_t> &file, const board &b)
{
    return run_model(file, b).build();
}

} // namespace page_model
