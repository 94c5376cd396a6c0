// SPDX-License-Identifier: MIT
#include "framed_model.h"

#include <algorithm>
#include <iterator>

#include "family.h"
#include "messages.h"
#include "model_common.h"

namespace framed_model {

using model_common::format;
using scenario::board_setup;
using scenario::bytes;
using scenario::error_code;
using scenario::expected;
using scenario::image_file;
using scenario::xo;
using messages::say;
namespace proto = scenario::xo_protocol;

namespace {

// The model's word for a frame the loader refuses.
std::string refused()
{
    return "mcu " + xo.hex() + " refuse";
}

// Plays one run in the tool's order and collects in e_ what each step should leave in the output,
// the events and the report. updating_ and next_block_ stand for the boot loader's state, which
// accepted frames advance. Nothing is reset, so an object serves for one build(), and the image
// and setup it refers to must outlive it.
class run_model {
public:
    run_model(const image_file &img, const board_setup &b) : img_(img), b_(b), faults_(b.faults) {}

    expected build()
    {
        if (!model_common::bus_opens(e_, faults_, xo))
            return e_;
        if (!open_image(img_.file))
            return e_;
        const bytes &file = *img_.file;
        // The mark ends at byte 4, so files of 0 to 4 bytes all stop here.
        if (file.size() < 5) {
            e_.err = xo.empty(img_.path); // its words for any image shorter than the header
            return e_;
        }
        // Checked before the size, so an oversized file with a wrong mark gets the header message.
        if (!header_ok(file)) {
            e_.err = header_message(file) + "\n";
            return e_;
        }
        if (file.size() > max_image) {
            e_.err = xo.too_large(img_.path);
            return e_;
        }
        probe("Pre-flash", 1);
        if (!b_.test_mode) {
            command("gpio w mcu-download");
            e_.lines = xo.held;
        }
        // A failed trigger does not end the run: blocks and the finish frame still go out, and the
        // loader refuses them.
        const bool triggered = keyed_frame(proto::TRIGGER, "trigger", messages::XO_TEST_TRIGGER);
        wait(1000000);

        // Kept apart from the wait before it, since each wait is an event of its own and the lists
        // are compared line by line.
        wait(20000);
        const size_t sent = send_blocks(file);
        e_.out += messages::FINISHING;
        // Sent even after a block failed. The loader may then accept it, which is why the flash
        // verdict below looks at the blocks first.
        const bool finished = keyed_frame(proto::FINISH, "finish", messages::XO_TEST_FINISH);

        if (!b_.test_mode) {
            command("gpio w mcu-reset");
            command("gpio c mcu-reset");
            command("gpio c mcu-download");
            e_.lines = xo.released;
        }
        wait(5000000);
        probe("Post-flash", 5);
        e_.events.push_back("close bus");
        // Whole seconds of waiting, rounded down. A clean real run of 100 bytes waits 1 s, 20 ms,
        // twice 20 ms and 5 s, so 6060000 us is reported as 6.
        e_.out += say(messages::FLASH_COMPLETE, usec_ / 1000000);

        // Rounds up: 100 bytes make (100 + 55) / 56 = 2 blocks.
        const size_t blocks = (file.size() + proto::BLOCK - 1) / proto::BLOCK;
        // The trigger has to count here because refused blocks still count as sent. The version
        // probes have no say in the status.
        const bool complete = triggered && sent == blocks && finished;
        e_.status = complete ? 0 : 1;
        if (b_.test_mode || !triggered)
            e_.flash = xo.untouched();
        else if (sent < blocks)
            e_.flash = xo.lacks(format("block %zu not written", sent + 1));
        else if (!finished)
            e_.flash = xo.lacks("no finish frame");
        else
            e_.flash = xo.holds(file.size());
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
    static uint8_t at(const bytes &file, size_t i) { return i < file.size() ? file[i] : 0; }
    static bool header_ok(const bytes &file)
    {
        return at(file, 2) == proto::IMAGE_MARK[0] && at(file, 3) == proto::IMAGE_MARK[1] &&
               at(file, 4) == proto::IMAGE_MARK[2];
    }

    std::string header_message(const bytes &file) const
    {
        return say(messages::XO_HEADER_INVALID, img_.path.c_str(), at(file, 2), at(file, 3), at(file, 4));
    }

    bool open_image(const std::optional<bytes> &file)
    {
        e_.events.push_back("fopen " + img_.path + " rb = " + (file ? "ok" : "-1 ENOENT"));
        if (!file)
            e_.err += say(messages::IMAGE_NOT_OPENED, img_.path.c_str(), "No such file or directory");
        return file.has_value();
    }

    // Every pause must go through here, or the total time in the closing message would no longer
    // match the events.
    void wait(long long us)
    {
        e_.events.push_back(format("wait %lldus", us));
        usec_ += us;
    }

    void command(const char *text) { e_.events.push_back(std::string("cmd ") + text); }

    void probe(const char *label, int attempts)
    {
        const scenario::mcu_register &version = proto::VERSION;
        e_.out += say(messages::VERSION_CHECK, label);
        int reading = 0;
        // Returns at the first reading from 2 to 254. Each miss costs a second, the last one
        // included, so five misses add 5 s.
        for (int left = attempts; left > 0; --left) {
            if (b_.test_mode) {
                e_.out += say(messages::TEST_READ, version.label, version.number);
                // Zero is out of range, so a dry run uses up all its attempts.
                reading = 0;
            } else if (const error_code *error = faults_.strike({{"read", version.number}})) {
                e_.events.push_back(format("smbus-read %s 0x%02x = -1 %s", at_, version.number, error->name));
                e_.err += say(messages::READ_FAILED, version.label, error->text);
                // A negative number fails the range check and is what the final message shows: EIO
                // gives -5.
                reading = -error->value();
            } else {
                // Only reads that succeed move on through the list, and both probes share the
                // count. With {0, 3} the pre-flash probe gets 0 and the post-flash probe 3. The
                // list must not be empty, or size() - 1 would wrap around.
                const size_t i = reads_ < b_.versions.size() ? reads_ : b_.versions.size() - 1;
                ++reads_;
                reading = b_.versions[i];
                e_.events.push_back(format("smbus-read %s 0x%02x = 0x%02x", at_, version.number, reading));
            }
            if (reading >= 2 && reading <= 254) {
                e_.out += say(messages::VERSION_READ, reading);
                return;
            }
            wait(1000000);
        }
        e_.out += say(messages::VERSION_INVALID, reading);
    }

    // One plain write to the MCU and what the boot loader makes of it.
    bool frame(const char *kind, const bytes &f, const std::string &accepted)
    {
        // The same write can be hit by a rule on raw writes or by one on this kind of frame.
        const error_code *error = faults_.strike({{"raw", proto::FRAME_START}, {kind, -1}});
        e_.events.push_back("write " + address_ + hex(f.data(), f.size()) +
                            (error ? format(" = -1 %s", error->name) : format(" = %zu", f.size())));
        if (error) {
            e_.err += say(messages::XO_BLOCK_WRITE_FAILED, error->text);
            return false;
        }
        // An empty `accepted` stands for a refusal. The bus write itself went through, so the
        // result is still true; callers that care about acceptance must check it themselves.
        e_.events.push_back(accepted.empty() ? refused_ : "mcu " + address_ + " " + accepted);
        return true;
    }

    // True when the boot loader took the frame (always in test mode).
    bool keyed_frame(uint8_t command, const char *kind, const char *trace)
    {
        if (b_.test_mode) {
            e_.out += std::string(trace) + "\n";
            return true;
        }
        bytes f = {proto::FRAME_START, command};
        f.insert(f.end(), std::begin(upgrade_key), std::end(upgrade_key));
        const bool opens = command == proto::TRIGGER;
        // A trigger is taken at any time, a finish only while an update is open.
        const std::string accepted = opens || updating_ ? kind : "";
        if (!frame(kind, f, accepted) || accepted.empty())
            return false;
        // Reached only for an accepted frame: a trigger opens the update, a finish closes it, and
        // a failed or refused frame leaves the state alone.
        updating_ = opens;
        next_block_ = 1;
        return true;
    }

    // Returns how many blocks went out whole.
    size_t send_blocks(const bytes &file)
    {
        // The zero fill lets the checksum loop run over a full 56 bytes for a short last block
        // without changing its sum.
        bytes buffer(32768, 0);
        std::copy(file.begin(), file.end(), buffer.begin());
        const size_t count = (file.size() + proto::BLOCK - 1) / proto::BLOCK;
        model_common::progress(e_, 0);
        size_t last = 0;
        for (size_t k = 1; k <= count; ++k) {
            const size_t offset = (k - 1) * proto::BLOCK;
            const size_t length = std::min<size_t>(proto::BLOCK, file.size() - offset);
            unsigned sum = 0;
            for (size_t i = 0; i < proto::BLOCK; ++i)
                sum += buffer[offset + i];
            sum %= 256;
            // A sum of 0xFF is sent as 0, and the block number goes high byte first: block 300 is
            // 1, 44. The second block of a 100-byte image has length 44, so its frame is 50 bytes.
            bytes f = {proto::FRAME_START, proto::DATA, static_cast<uint8_t>(sum == 0xFF ? 0 : sum),
                       static_cast<uint8_t>(length),
                       static_cast<uint8_t>(k / 256), static_cast<uint8_t>(k % 256)};
            f.insert(f.end(), buffer.begin() + static_cast<long>(offset),
                     buffer.begin() + static_cast<long>(offset + length));
            if (b_.test_mode) {
                e_.out += say(messages::XO_TEST_FRAME, length, f.size());
                for (uint8_t byte : f)
                    e_.out += say(messages::XO_TEST_FRAME_BYTE, byte);
                e_.out += "\n";
            } else {
                // Without an accepted trigger every block is out of order: each is written and
                // refused, yet the loop goes on and returns the full count.
                const bool in_order = updating_ && k == next_block_;
                if (!frame("data", f, in_order ? format("block %zu %zu", k, length) : "")) {
                    e_.err += say(messages::WRONG, "PAGE_FIRST_HALF");
                    return k - 1; // no wait, no progress, no further block
                }
                if (in_order)
                    ++next_block_;
            }
            wait(20000);
            // Reports only when the whole percentage changes: 2 blocks give 50 and 100, while with
            // 300 blocks the first report comes at block 3.
            if (k * 100 / count != last) {
                last = k * 100 / count;
                model_common::progress(e_, last);
            }
        }
        return count;
    }

    const image_file &img_;
    const board_setup &b_;
    const std::string address_ = xo.hex();
    // Points into address_, so it must be declared after it, and a copied object would still point
    // into the original's string.
    const char *const at_ = address_.c_str();
    const std::string refused_ = refused();
    scenario::fault_counter faults_;
    expected e_;
    long long usec_ = 0;
    size_t reads_ = 0;
    bool updating_ = false;
    size_t next_block_ = 1;
};

} // namespace

expected xo_run(const image_file &img, const board_setup &b)
{
    return run_model(img, b).build();
}

std::vector<std::string> observed(const scenario::run_result &r, const std::string &image_path)
{
    std::vector<std::string> picked;
    // A placeholder until the bus is seen to open, so that no earlier close is taken for the
    // bus's.
    std::string bus_close = "close <none>";
    for (std::string &line :
         r.events({"open", "fopen", "smbus-read", "smbus-write", "write", "mcu", "cmd", "wait", "syslog", "close"})) {
        // Must come before the general "open " case, which would drop the image's line.
        if (line.starts_with("open " + image_path + " = ")) {
            // A pipe is opened again with open(2); the model knows only that it opened.
            const bool ok = line.find(" = -1 ") == std::string::npos;
            // The offset skips " = ", so "open image.bin = -1 ENOENT" becomes "fopen image.bin rb
            // = -1 ENOENT".
            picked.push_back("fopen " + image_path + " rb = " + (ok ? "ok" : line.substr(line.find(" = -1 ") + 3)));
            continue;
        }
        if (line.starts_with("open ")) {
            // The prefix is 18 characters long, so what follows is the descriptor: 5 makes "close
            // 5" the line to look for.
            if (line.starts_with("open /dev/i2c-0 = "))
                bus_close = "close " + line.substr(18); // descriptor numbers depend on the test's own
            continue;
        }
        if (line.starts_with("fopen ") && !line.starts_with("fopen " + image_path + " "))
            continue; // the build-information file
        if (line == bus_close)
            line = "close bus";
        if (line.starts_with(refused()))
            line = refused(); // why the loader refuses is its own affair
        picked.push_back(std::move(line));
    }
    return picked;
}

std::vector<std::string> setup_options(const board_setup &b)
{
    std::vector<std::string> options;
    std::string list;
    for (int v : b.versions)
        list += (list.empty() ? "" : ",") + std::to_string(v);
    // The default {3} passes no option and leaves mcusim to its own default; {2, 3} is passed as
    // "2,3".
    if (b.versions != std::vector<int>{3})
        options.insert(options.end(), {"--mcu-version", list});
    const std::vector<std::string> fails = scenario::fail_options(b.faults);
    options.insert(options.end(), fails.begin(), fails.end());
    return options;
}

} // namespace framed_model
