// SPDX-License-Identifier: MIT
#include "page_model.h"

#include <algorithm>

#include "family.h"
#include "model_common.h"

namespace page_model {

using model_common::format;
using scenario::bad_checksum;
using scenario::board_setup;
using scenario::bytes;
using scenario::error_code;
using scenario::expected;
using scenario::image_file;
using scenario::qe;

namespace {

// Predicts the streams, events, line state, status and flash verdict of a run by walking through
// the transfer step by step. The bus helpers put each operation to the fault counter and append
// its event and messages, so the order of calls is the order of the expected text. Pages of 64
// bytes go out from the last to the first, and each must match its checksum before it is
// committed. In test mode the helpers print to stdout instead, with no bus event and no fault
// counted.
const std::string upgrade_error = "Upgrade Error!\nqe_update_mcu(414) ret=-1\n";

// Good for one build() only, since text, time, answer counts and committed pages add up and are
// not reset. It keeps references to the image and the setup, which must outlive it.
class run_model {
public:
    run_model(const image_file &img, const board_setup &b) : img_(img), b_(b), faults_(b.faults) {}

    expected build()
    {
        // The bus opens before the image is judged, so a fault here hides any complaint about the
        // image.
        if (!model_common::bus_opens(e_, faults_, qe))
            return e_;
        if (!usable(img_.file))
            return e_; // refused before the MCU is touched
        if (!b_.test_mode) {
            for (const char *c : {"gpio w mcu-download", "gpio w mcu-watchdog", "gpio w mcu-reset", "gpio c mcu-reset"})
                command(c);
            wait(1000000);
            e_.lines = qe.held;
        }
        // No line end follows, so the next stdout text continues this line: the boot version
        // message in test mode, the first progress report otherwise.
        e_.out += "qe_update_mcu(305)";
        // A failed read returns before the leave sequence, so the expected line state stays at
        // held.
        if (read(BOOT_VERSION, "Boot Version", static_cast<uint8_t>(b_.boot_version)) < 0) {
            e_.err += format("Failed to determine boot version: %s\n", failed_->text);
            return e_;
        }
        const bool transferred = transfer();
        if (!b_.test_mode) {
            for (const char *c : {"gpio c mcu-watchdog", "gpio w mcu-reset", "gpio c mcu-reset", "gpio c mcu-download"})
                command(c);
            e_.lines = qe.released;
        }
        // The time is the sum of the modelled waits, cut to whole seconds: 128 pages without a
        // retry take 1000000 + 128 * 10000 = 2280000 us, printed as 2. The line appears after a
        // failed transfer too.
        e_.out += format("Flash complete, took %lld seconds\n", usec_ / 1000000);
        e_.status = transferred ? 0 : 1;
        e_.flash = flash_verdict();
        return e_;
    }

private:
    static uint8_t sum_of(const uint8_t *page)
    {
        unsigned sum = 0;
        for (int k = 0; k < 64; ++k)
            sum += page[k];
        // The sum is reduced first, so 0x1FF as well as 0xFF ends up as 0. The result is therefore
        // at most 0xFE.
        sum %= 256;
        return sum == 0xFF ? 0 : static_cast<uint8_t>(sum);
    }

    // The three ways an image is refused, in the order the tool meets them.
    bool usable(const std::optional<bytes> &file)
    {
        if (!file)
            e_.err = "Could not open " + img_.path + " (" + img_.open_error + ")\n";
        else if (file->empty())
            e_.err = qe.empty(img_.path);
        else if (file->size() > image_limit)
            e_.err = qe.too_large(img_.path);
        return file && !file->empty() && file->size() <= image_limit;
    }

    void command(const char *text) { e_.events.push_back(std::string("cmd ") + text); }

    void wait(long us)
    {
        e_.events.push_back(format("wait %ldus", us));
        usec_ += us;
    }

    // Returns the answer as 0 to 255, or -1 on a fault, which is why the type is wider than a
    // byte. Test mode returns 0 whatever the answer.
    int read(int reg, const char *label, uint8_t answer)
    {
        if (b_.test_mode) {
            e_.out += format("i2cget %s: (0x%02x)\n", label, reg);
            return 0;
        }
        // The assignment is intended: failed_ keeps the error for the caller's own message, as
        // build() needs for the boot version, and goes back to null when no fault strikes.
        if ((failed_ = faults_.strike({{"read", reg}}))) {
            e_.events.push_back(format("smbus-read %s 0x%02x = -1 %s", at_, reg, failed_->name));
            e_.err += format("i2c_smbus_read_byte_data failed for %s: %s\n", label, failed_->text);
            return -1;
        }
        e_.events.push_back(format("smbus-read %s 0x%02x = 0x%02x", at_, reg, answer));
        return answer;
    }

    bool write(int reg, uint8_t value, const char *label)
    {
        if (b_.test_mode) {
            e_.out += format("i2cset: %s (0x%02x)\n", label, reg);
            return true;
        }
        if ((failed_ = faults_.strike({{"write", reg}}))) {
            e_.events.push_back(format("smbus-write %s 0x%02x 0x%02x = -1 %s", at_, reg, value, failed_->name));
            e_.err += format("i2c_smbus_write_byte_data failed for %s: %s\n", label, failed_->text);
            return false;
        }
        e_.events.push_back(format("smbus-write %s 0x%02x 0x%02x = 0", at_, reg, value));
        return true;
    }

    bool raw(int reg, uint8_t value)
    {
        if (b_.test_mode) {
            e_.out += format("qe_mcu_block_write: (testing)  0x%02x\n", value);
            return true;
        }
        // Counted as "raw", apart from the "write" of the SMBus calls, so a fault set on one kind
        // does not hit the other.
        if ((failed_ = faults_.strike({{"raw", reg}}))) {
            e_.events.push_back(format("write %s %02x %02x = -1 %s", at_, reg, value, failed_->name));
            e_.err += format("i2c write failed: %s\n", failed_->text);
            return false;
        }
        e_.events.push_back(format("write %s %02x %02x = 2", at_, reg, value));
        return true;
    }

    // What the MCU answers for the page it has just received.
    uint8_t mcu_answer(long index, uint8_t own)
    {
        int spoiled = 0;
        for (const bad_checksum &bad : b_.bad)
            if (bad.page == index)
                spoiled = bad.times;
        // Counts answers per page: with times 2 the first two are wrong and the third is right.
        // Adding 1 cannot wrap, as sum_of never gives 0xFF.
        return answers_[static_cast<size_t>(index)]++ < spoiled ? static_cast<uint8_t>(own + 1) : own;
    }

    bool fail(const char *message)
    {
        e_.err += std::string(message) + upgrade_error;
        return false;
    }

    // False when the transfer stopped early; the leave sequence follows either way.
    bool transfer()
    {
        // The zeros pad a short last page and count in its checksum. An image of 100 bytes makes 2
        // pages, the second with 36 image bytes and 28 zeros.
        bytes buffer(image_limit, 0);
        std::copy(file_->begin(), file_->end(), buffer.begin());
        const size_t pages = (file_->size() + 63) / 64;
        model_common::progress(e_, 0);

        // Signed, because the loop ends when the index drops below page 0.
        long index = static_cast<long>(pages) - 1;
        int sends = 0;
        while (index >= 0) {
            const uint8_t *page = buffer.data() + index * 64;
            const uint8_t local = sum_of(page);
            e_.out += format("Sent block %ld - Data checksum is 0x%02X\n", index, local);
            for (int k = 0; k < 64; ++k)
                if (!raw(k, page[k]))
                    return fail(k < 32 ? "Wrong PAGE_FIRST_HALF!\n" : "Wrong PAGE_SECOND_HALF!\n");
            int mcu = read(0x4a, "Page Checksum", mcu_answer(index, local));
            if (mcu < 0)
                return fail("Wrong CMD_PAGE_CHSM!\n");
            if (b_.test_mode)
                mcu = local; // a dry run takes every page
            e_.out += format("received block %ld - data checksum is 0x%02X\n", index, mcu);
            e_.out += format("checksum 0x%02X - checksum local 0x%02X\n", mcu, local);

            // Counts this page as done already; a mismatch takes it back below, so a retry reports
            // the percentage reached before it.
            size_t done = pages - static_cast<size_t>(index);
            const bool match = mcu == local;
            if (match) {
                if (!write(0x49, static_cast<uint8_t>(index), "Page Number"))
                    return fail("Wrong CMD_PAGE_NO!\n");
                if (!write(0x4a, local, "Page Checksum"))
                    return fail("Wrong CMD_PAGE_CHSM!\n");
                if (!write(0x48, 1, "Firmware Upgrade Start"))
                    return fail("Wrong CMD_FU_START 1!\n");
                // Recorded only after page number, checksum and start have all gone through, so a
                // fault in any of them leaves the page uncommitted.
                if (!b_.test_mode)
                    committed_.push_back(index);
                sends = 0;
            } else {
                // The fifth mismatch in a row ends the transfer without the retry message or the
                // wait. A page with 4 wrong answers still succeeds, one with 5 does not.
                if (++sends == 5)
                    return fail(format("Wrong checksum: page %ld still differs after 5 attempts!\n", index).c_str());
                e_.err += format("Wrong checksum: 0x%02X (0x%02X)\n", local, mcu);
                --done;
            }
            // Nothing is reported below 1%: of 128 pages, the first gives 100 < 128 and stays
            // silent, the second gives 200 / 128 = 1.
            if (done * 100 >= pages)
                model_common::progress(e_, done * 100 / pages);
            wait(10000);
            if (match)
                --index;
        }
        // Here every page has been sent, so a fault leaves stopped_ false and the verdict becomes
        // the missing stop command. This message comes without the upgrade_error text.
        if (!write(0x48, 2, "Firmware Upgrade Stop")) {
            e_.err += "Wrong CMD_FU_START 2!\n";
            return false;
        }
        stopped_ = !b_.test_mode;
        e_.out += "Upgrade Success!\n";
        return true;
    }

    std::string flash_verdict() const
    {
        if (committed_.empty())
            return qe.untouched();
        const long pages = static_cast<long>((file_->size() + 63) / 64);
        // Names the lowest missing page. As pages go from last to first, a transfer cut short
        // after some commits is reported as lacking page 0.
        for (long p = 0; p < pages; ++p)
            if (std::find(committed_.begin(), committed_.end(), p) == committed_.end())
                return qe.lacks(format("page %ld not written", p));
        if (!stopped_)
            return qe.lacks("no stop command");
        return qe.holds(file_->size());
    }

    // The boot loader's register of its version.
    static constexpr int BOOT_VERSION = 0x51;

    const image_file &img_;
    const std::optional<bytes> &file_ = img_.file;
    const board_setup &b_;
    const std::string address_ = qe.hex();
    // Points into address_, so address_ must be declared before it, and a copied run_model would
    // still point into the original.
    const char *const at_ = address_.c_str();
    scenario::fault_counter faults_;
    const error_code *failed_ = nullptr;
    expected e_;
    long long usec_ = 0;
    // One counter per possible page: 8192 / 64 = 128.
    std::vector<int> answers_ = std::vector<int>(128, 0);
    std::vector<long> committed_;
    bool stopped_ = false;
};

} // namespace

expected qe_run(const image_file &img, const board_setup &b)
{
    return run_model(img, b).build();
}

std::vector<std::string> observed(const scenario::run_result &r)
{
    // Leaves out the open and ioctl lines, for which the model adds no events.
    return r.events({"cmd", "wait", "syslog", "write", "smbus-read", "smbus-write"});
}

std::vector<std::string> setup_options(const board_setup &b)
{
    std::vector<std::string> options;
    if (b.boot_version != 1)
        options.insert(options.end(), {"--boot-version", std::to_string(b.boot_version)});
    // Page 3 with 2 wrong answers becomes "3:2".
    for (const bad_checksum &bad : b.bad)
        options.insert(options.end(), {"--bad-checksum", std::to_string(bad.page) + ":" + std::to_string(bad.times)});
    const std::vector<std::string> fails = scenario::fail_options(b.faults);
    options.insert(options.end(), fails.begin(), fails.end());
    return options;
}

} // namespace page_model
