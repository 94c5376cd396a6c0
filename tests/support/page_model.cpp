// SPDX-License-Identifier: MIT
#include "page_model.h"

#include <algorithm>

#include "family.h"
#include "messages.h"
#include "model_common.h"

namespace page_model {

using model_common::format;
using scenario::bad_checksum;
using scenario::board_setup;
using scenario::bytes;
using scenario::error_code;
using scenario::expected;
using scenario::image_file;
using scenario::mcu_register;
using scenario::qe;
using messages::say;
namespace reg = scenario::qe_protocol;

namespace {

// Plays one update through on paper and collects the stdout, stderr, events and final flash state
// a real run should show. `build` opens the bus, checks the image, sets the lines and hands over
// to `transfer`, which sends pages from the last to the first. Register accesses go through
// `read`, `write` and `raw`, which consult the shared fault counter and leave the error in
// `failed_`. The pages recorded as committed then decide the flash verdict. State builds up in the
// members, so an object serves one `build`, and the image and setup must outlive it.
class run_model {
public:
    run_model(const image_file &img, const board_setup &b) : img_(img), b_(b), faults_(b.faults) {}

    expected build()
    {
        if (!model_common::bus_opens(e_, faults_, qe))
            return e_;
        // By now `bus_opens` has set status 1, undriven lines and an untouched flash, so a refusal
        // only has to add its message.
        if (!usable(img_.file))
            return e_; // refused before the MCU is touched
        if (!b_.test_mode) {
            for (const char *c : {"gpio w mcu-download", "gpio w mcu-watchdog", "gpio w mcu-reset", "gpio c mcu-reset"})
                command(c);
            wait(1000000);
            e_.lines = qe.held;
        }
        e_.out += messages::QE_START;
        // Only an injected fault makes this negative; a dry run gets 0. Returning here skips the
        // leave sequence, so the expected lines stay at `qe.held`.
        if (read(reg::BOOT_VERSION, static_cast<uint8_t>(b_.boot_version)) < 0) {
            e_.err += say(messages::BOOT_VERSION_UNKNOWN, failed_->text);
            return e_;
        }
        const bool transferred = transfer();
        if (!b_.test_mode) {
            for (const char *c : {"gpio c mcu-watchdog", "gpio w mcu-reset", "gpio c mcu-reset", "gpio c mcu-download"})
                command(c);
            e_.lines = qe.released;
        }
        // Counts the modelled waits alone and drops the fraction: the first second plus 100 page
        // attempts of 10000 us makes 2000000 us, printed as 2. A dry run lacks the first second
        // but still has the page waits.
        e_.out += say(messages::FLASH_COMPLETE, usec_ / 1000000);
        e_.status = transferred ? 0 : 1;
        e_.flash = flash_verdict();
        return e_;
    }

private:
    static uint8_t sum_of(const uint8_t *page)
    {
        unsigned sum = 0;
        for (size_t k = 0; k < reg::PAGE; ++k)
            sum += page[k];
        sum %= 256;
        // 0xFF is never a result: a page adding up to 511 leaves 255 and becomes 0, while 300
        // gives 44.
        return sum == 0xFF ? 0 : static_cast<uint8_t>(sum);
    }

    // The three ways an image is refused, in the order the tool meets them.
    bool usable(const std::optional<bytes> &file)
    {
        if (!file)
            e_.err = say(messages::IMAGE_NOT_OPENED, img_.path.c_str(), img_.open_error);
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

    int read(const mcu_register &r, uint8_t answer)
    {
        // A dry run touches neither the events nor the fault counter. The 0 it returns is no
        // reading, so `transfer` puts its own value in its place.
        if (b_.test_mode) {
            e_.out += say(messages::TEST_READ, r.label, r.number);
            return 0;
        }
        // The assignment is intended: `failed_` is null after a good access and otherwise keeps
        // the error, whose text `build` uses again for the boot version message.
        if ((failed_ = faults_.strike({{"read", r.number}}))) {
            e_.events.push_back(format("smbus-read %s 0x%02x = -1 %s", at_, r.number, failed_->name));
            e_.err += say(messages::READ_FAILED, r.label, failed_->text);
            return -1;
        }
        e_.events.push_back(format("smbus-read %s 0x%02x = 0x%02x", at_, r.number, answer));
        return answer;
    }

    bool write(const mcu_register &r, uint8_t value)
    {
        if (b_.test_mode) {
            e_.out += say(messages::TEST_WRITE, r.label, r.number);
            return true;
        }
        if ((failed_ = faults_.strike({{"write", r.number}}))) {
            e_.events.push_back(format("smbus-write %s 0x%02x 0x%02x = -1 %s", at_, r.number, value, failed_->name));
            e_.err += say(messages::WRITE_FAILED, r.label, failed_->text);
            return false;
        }
        e_.events.push_back(format("smbus-write %s 0x%02x 0x%02x = 0", at_, r.number, value));
        return true;
    }

    bool raw(int reg, uint8_t value)
    {
        if (b_.test_mode) {
            e_.out += say(messages::QE_TEST_BLOCK_WRITE, value);
            return true;
        }
        if ((failed_ = faults_.strike({{"raw", reg}}))) {
            e_.events.push_back(format("write %s %02x %02x = -1 %s", at_, reg, value, failed_->name));
            e_.err += say(messages::QE_BLOCK_WRITE_FAILED, failed_->text);
            return false;
        }
        // The 2 is the number of bytes written, the register and its value.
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
        // The first `times` answers for a page are one too high, later ones right: with 2 and a
        // sum of 0x40 they are 0x41, 0x41, 0x40. Since `sum_of` never gives 0xFF, adding one
        // cannot wrap.
        return answers_[static_cast<size_t>(index)]++ < spoiled ? static_cast<uint8_t>(own + 1) : own;
    }

    // The failed step's message, "Wrong PART!", and the update's error.
    bool fail(const char *part)
    {
        // The access that failed has already added its own message, so the order on stderr is that
        // message, "Wrong", then the update's error. Returning false lets callers write `return
        // fail(...)`.
        e_.err += say(messages::WRONG, part) + messages::UPGRADE_ERROR;
        return false;
    }

    // False when the transfer stopped early; the leave sequence follows either way.
    bool transfer()
    {
        // The zeros fill up a last page that the file covers only in part, and they count as sent
        // data. The page count is rounded up, so one byte more than a full page makes two pages.
        bytes buffer(image_limit, 0);
        std::copy(file_->begin(), file_->end(), buffer.begin());
        const size_t pages = (file_->size() + reg::PAGE - 1) / reg::PAGE;
        model_common::progress(e_, 0);

        // Signed, because the loop ends when the index drops below page 0.
        long index = static_cast<long>(pages) - 1;
        int sends = 0;
        while (index >= 0) {
            const uint8_t *page = buffer.data() + index * static_cast<long>(reg::PAGE);
            const uint8_t local = sum_of(page);
            e_.out += say(messages::SENT_PAGE, index, local);
            for (size_t k = 0; k < reg::PAGE; ++k)
                if (!raw(static_cast<int>(k), page[k]))
                    return fail(k < reg::PAGE / 2 ? "PAGE_FIRST_HALF" : "PAGE_SECOND_HALF");
            int mcu = read(reg::PAGE_CHSM, mcu_answer(index, local));
            if (mcu < 0)
                return fail("CMD_PAGE_CHSM");
            if (b_.test_mode)
                mcu = local; // a dry run takes every page
            e_.out += say(messages::RECEIVED_PAGE, index, mcu);
            e_.out += say(messages::CHECKSUMS, mcu, local);

            // Counts the current page as done; a mismatch takes it back below. With 3 pages, index
            // 2 gives 1.
            size_t done = pages - static_cast<size_t>(index);
            const bool match = mcu == local;
            if (match) {
                if (!write(reg::PAGE_NO, static_cast<uint8_t>(index)))
                    return fail("CMD_PAGE_NO");
                if (!write(reg::PAGE_CHSM, local))
                    return fail("CMD_PAGE_CHSM");
                if (!write(reg::FU_START, reg::COMMIT))
                    return fail("CMD_FU_START 1");
                // Noted only after all three writes went through; a page whose commit fails counts
                // as not written.
                if (!b_.test_mode)
                    committed_.push_back(index);
                sends = 0;
            } else {
                // The fifth mismatch in a row ends the update without a "Wrong checksum" line,
                // progress or wait, so at most four such lines appear for a page.
                if (++sends == 5) {
                    e_.err += say(messages::CHECKSUM_NEVER_RIGHT, index) + messages::UPGRADE_ERROR;
                    return false;
                }
                e_.err += say(messages::WRONG_CHECKSUM, local, mcu);
                --done;
            }
            // Leaves out anything below 1 percent: of 128 pages, the first reports nothing and the
            // second reports 1. After a mismatch the former percentage is reported again, or
            // nothing if no page is done yet.
            if (done * 100 >= pages)
                model_common::progress(e_, done * 100 / pages);
            wait(10000);
            if (match)
                --index;
        }
        // Does not use `fail`, because the expected text for this step lacks the "Upgrade Error!"
        // lines.
        if (!write(reg::FU_STOP, reg::STOP)) {
            e_.err += say(messages::WRONG, "CMD_FU_START 2");
            return false;
        }
        stopped_ = !b_.test_mode;
        e_.out += messages::UPGRADE_SUCCESS;
        return true;
    }

    std::string flash_verdict() const
    {
        // Covers a dry run as well as a transfer that stopped before its first commit.
        if (committed_.empty())
            return qe.untouched();
        const long pages = static_cast<long>((file_->size() + reg::PAGE - 1) / reg::PAGE);
        // The first page missing in the order they are sent: the last first.
        for (long p = pages - 1; p >= 0; --p)
            if (std::find(committed_.begin(), committed_.end(), p) == committed_.end())
                return qe.lacks(format("page %ld not written", p));
        if (!stopped_)
            return qe.lacks("no stop command");
        return qe.holds(file_->size());
    }

    const image_file &img_;
    // Bound to a member of `img_`, so it must be declared after it. In the same way `at_` points
    // into `address_`, which has to come first and stay unchanged.
    const std::optional<bytes> &file_ = img_.file;
    const board_setup &b_;
    const std::string address_ = qe.hex();
    const char *const at_ = address_.c_str();
    scenario::fault_counter faults_;
    const error_code *failed_ = nullptr;
    expected e_;
    long long usec_ = 0;
    // One counter of answers for each page index, so indexes must stay below 128.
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
    // These are the kinds the model itself writes; a new kind of event there has to be added here
    // too, or the two lists will differ.
    return r.events({"cmd", "wait", "syslog", "write", "smbus-read", "smbus-write"});
}

std::vector<std::string> setup_options(const board_setup &b)
{
    std::vector<std::string> options;
    // Version 1 is passed on by leaving the option out, so it relies on the simulator reading 1 by
    // default.
    if (b.boot_version != 1)
        options.insert(options.end(), {"--boot-version", std::to_string(b.boot_version)});
    // Page and count are joined by a colon: page 3 spoiled twice becomes "3:2".
    for (const bad_checksum &bad : b.bad)
        options.insert(options.end(), {"--bad-checksum", std::to_string(bad.page) + ":" + std::to_string(bad.times)});
    // The same fault list drives the model's counter, so simulator and model meet the same
    // failures.
    const std::vector<std::string> fails = scenario::fail_options(b.faults);
    options.insert(options.end(), fails.begin(), fails.end());
    return options;
}

} // namespace page_model
