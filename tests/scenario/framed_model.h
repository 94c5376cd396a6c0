// What a framed (xo/vantor) board should see of one mcuflash run, worked out
// from the boot loader's protocol alone: the transcript events of the kinds
// fopen (of the image only), smbus-read, smbus-write, write, mcu, cmd, wait,
// syslog and the close of the bus ("close bus"), and the tool's standard output.
// Standard error, exit status, the lines left and the flash report are the
// tests' own literals.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "model_common.h"

#include "build_config.h"

namespace framed_model {

using bytes = std::vector<uint8_t>;

inline constexpr uint8_t upgrade_key[] = {MCU_UPGRADE_KEY_BYTES};
inline constexpr size_t max_image = 585 * 56;

// One failing frame, counted as mcusim's --fail counts it.
struct fault {
    const char *kind = nullptr; // "trigger", "data" or "finish"
    int nth = 0;                // 1-based among the frames of that kind
    const char *error = "EIO";
};

struct board {
    bool test_mode = false;
    std::vector<int> versions = {3}; // readings of register 0x01; the last repeats
    fault fail;
};

// The image as each of the tool's two reads finds it; nullopt: it does not open.
struct image {
    std::string path;
    std::optional<bytes> first;  // read by the pre-check
    std::optional<bytes> second; // read by the transfer
};

using model_common::expected;
using model_common::format;

class run_model {
public:
    run_model(const image &img, const board &b) : img_(img), b_(b) {}

    expected build()
    {
        if (!open_image(img_.first))
            return e_;
        const bytes &first = *img_.first;
        if (first.size() < 5 || !header_ok(first) || first.size() > max_image)
            return e_; // refused before anything else
        probe("Pre-flash", 1);
        command("gpio w mcu-download");
        keyed_frame(0x01, "trigger", "xo_mcu_upgrade_trigger: (testing)");
        wait(1000000);

        if (!open_image(img_.second))
            return e_; // fatal: no closing steps, no wrap-up
        const bytes &file = *img_.second;
        if (!header_ok(file) || file.size() > max_image)
            return e_;
        wait(20000);
        send_blocks(file);
        e_.out += "Sending event to finish upgrade, and waiting for completion\n";
        keyed_frame(0x04, "finish", "xo_mcu_upgrade_finish: (testing)");

        command("gpio w mcu-reset");
        command("gpio c mcu-reset");
        command("gpio c mcu-download");
        wait(5000000);
        probe("Post-flash", 5);
        e_.events.push_back("close bus");
        e_.out += format("Flash complete, took %lld seconds\n", usec_ / 1000000);
        return e_;
    }

private:
    static std::string hex(const uint8_t *data, size_t size)
    {
        std::string text;
        for (size_t i = 0; i < size; ++i)
            text += format(" %02x", data[i]);
        return text;
    }

    // Bytes past the end of a short file read as zero.
    static bool header_ok(const bytes &file)
    {
        auto at = [&](size_t i) { return i < file.size() ? file[i] : 0; };
        return at(2) == 0x00 && at(3) == 0x20 && at(4) == 0xC5;
    }

    bool open_image(const std::optional<bytes> &file)
    {
        e_.events.push_back("fopen " + img_.path + " rb = " + (file ? "ok" : "-1 ENOENT"));
        return file.has_value();
    }

    void wait(long long us)
    {
        e_.events.push_back(format("wait %lldus", us));
        usec_ += us;
    }

    void command(const char *text)
    {
        if (!b_.test_mode)
            e_.events.push_back(std::string("cmd ") + text);
    }

    void progress(size_t percent)
    {
        model_common::progress(e_.out, e_.events, percent);
    }

    void probe(const char *label, int attempts)
    {
        e_.out += format("Version check (%s): ", label);
        int reading = 0;
        for (int left = attempts; left > 0; --left) {
            if (b_.test_mode) {
                e_.out += "i2cget Version: (0x01)\n";
                reading = 0;
            } else {
                const size_t i = reads_ < b_.versions.size() ? reads_ : b_.versions.size() - 1;
                ++reads_;
                reading = b_.versions[i];
                e_.events.push_back(format("smbus-read 0x50 0x01 = 0x%02x", reading));
            }
            if (reading >= 2 && reading <= 254) {
                e_.out += format("%d\n", reading);
                return;
            }
            wait(1000000);
        }
        e_.out += format("Invalid, reports %d\n", reading);
    }

    // True when this frame is the one set to fail.
    bool fails(const char *kind)
    {
        const fault &f = b_.fail;
        return f.kind && std::string(f.kind) == kind && ++matched_ == f.nth;
    }

    // One plain write to 0x50 and what the boot loader makes of it.
    bool frame(const char *kind, const bytes &f, const std::string &accepted)
    {
        const bool failed = fails(kind);
        e_.events.push_back("write 0x50" + hex(f.data(), f.size()) +
                            (failed ? format(" = -1 %s", b_.fail.error) : format(" = %zu", f.size())));
        if (!failed)
            e_.events.push_back(accepted.empty() ? "mcu 0x50 refuse" : "mcu 0x50 " + accepted);
        return !failed;
    }

    void keyed_frame(uint8_t command, const char *kind, const char *trace)
    {
        if (b_.test_mode) {
            e_.out += std::string(trace) + "\n";
            return;
        }
        bytes f = {0x12, command};
        f.insert(f.end(), std::begin(upgrade_key), std::end(upgrade_key));
        const bool opens = command == 0x01;
        const std::string accepted = opens || updating_ ? kind : "";
        if (frame(kind, f, accepted) && !accepted.empty()) {
            updating_ = opens;
            next_block_ = 1;
        }
    }

    void send_blocks(const bytes &file)
    {
        bytes buffer(32768, 0);
        std::copy(file.begin(), file.end(), buffer.begin());
        const size_t count = (file.size() + 55) / 56;
        progress(0);
        size_t last = 0;
        for (size_t k = 1; k <= count; ++k) {
            const size_t offset = (k - 1) * 56;
            const size_t length = std::min<size_t>(56, file.size() - offset);
            unsigned sum = 0;
            for (size_t i = 0; i < 56; ++i)
                sum += buffer[offset + i];
            sum %= 256;
            bytes f = {0x12, 0x02, static_cast<uint8_t>(sum == 0xFF ? 0 : sum), static_cast<uint8_t>(length),
                       static_cast<uint8_t>(k / 256), static_cast<uint8_t>(k % 256)};
            f.insert(f.end(), buffer.begin() + static_cast<long>(offset),
                     buffer.begin() + static_cast<long>(offset + length));
            if (b_.test_mode) {
                e_.out += format("xo_mcu_block_write (%zu, %zu):", length, f.size());
                for (uint8_t byte : f)
                    e_.out += format(" 0x%02x", byte);
                e_.out += "\n";
            } else {
                const bool in_order = updating_ && k == next_block_;
                if (!frame("data", f, in_order ? format("block %zu %zu", k, length) : ""))
                    return; // no wait, no progress, no further block
                if (in_order)
                    ++next_block_;
            }
            wait(20000);
            if (k * 100 / count != last) {
                last = k * 100 / count;
                progress(last);
            }
        }
    }

    const image &img_;
    const board &b_;
    expected e_;
    long long usec_ = 0;
    size_t reads_ = 0;
    int matched_ = 0;
    bool updating_ = false;
    size_t next_block_ = 1;
};

inline expected xo_run(const image &img, const board &b)
{
    return run_model(img, b).build();
}

} // namespace framed_model
