// The report's verdict on each MCU's flash and on the control lines.
#include "mcusim_report.h"

#include <cstdio>

using namespace mcusim;

namespace {

std::string hex(unsigned value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
    return buf;
}

// "0-3,7,9-10" for the numbers in [first, last] whose flag is set.
std::string ranges(const uint8_t *flags, unsigned first, unsigned last)
{
    std::string out;
    for (unsigned n = first; n <= last; ++n) {
        if (!flags[n])
            continue;
        unsigned end = n;
        while (end + 1 <= last && flags[end + 1])
            ++end;
        out += (out.empty() ? "" : ",") + std::to_string(n);
        if (end != n)
            out += "-" + std::to_string(end);
        n = end;
    }
    return out;
}

std::string differs(const uint8_t *flash, const std::vector<uint8_t> &image, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        if (flash[i] != image[i])
            return "flash differs at " + hex(static_cast<unsigned>(i), 4) + " (" + hex(flash[i], 2) +
                   ", image " + hex(image[i], 2) + ")";
    return {};
}

std::string holds(const std::string &head, size_t size)
{
    return head + " holds image (" + std::to_string(size) + " bytes)";
}

std::string lacks(const std::string &head, const std::string &reason)
{
    return head + " lacks image: " + reason;
}

} // namespace

std::string page_loader_report(const board_state &board, const image_bytes &image)
{
    const page_loader_state &qe = board.qe;
    const std::string head = "flash 0x51";
    if (!qe.committed && !qe.stopped)
        return head + " untouched";
    if (!image) {
        std::string pages = ranges(qe.page_written, 0, QE_PAGE_COUNT - 1);
        return head + " written: " + (pages.empty() ? "no pages" : "pages " + pages) +
               (qe.stopped ? ", stop" : ", no stop");
    }
    size_t size = image->size();
    if (size > QE_FLASH_SIZE)
        return lacks(head, "image of " + std::to_string(size) + " bytes exceeds the 8192-byte flash");
    size_t pages = (size + QE_PAGE_SIZE - 1) / QE_PAGE_SIZE;
    for (size_t p = 0; p < pages; ++p)
        if (!qe.page_written[p])
            return lacks(head, "page " + std::to_string(p) + " not written");
    if (std::string d = differs(qe.flash, *image, size); !d.empty())
        return lacks(head, d);
    // The sender pads the last page with zero bytes.
    for (size_t i = size; i < pages * QE_PAGE_SIZE; ++i)
        if (qe.flash[i] != 0)
            return lacks(head, "padding at " + hex(static_cast<unsigned>(i), 4) + " is " + hex(qe.flash[i], 2));
    if (!qe.stopped)
        return lacks(head, "no stop command");
    return holds(head, size);
}

std::string framed_loader_report(const board_state &board, const image_bytes &image)
{
    const framed_loader_state &xo = board.xo;
    const std::string head = "flash 0x50";
    std::string blocks = ranges(xo.block_written, 1, XO_BLOCK_LIMIT);
    if (blocks.empty() && !xo.triggered && !xo.finished)
        return head + " untouched";
    if (!image)
        return head + " written: " + (blocks.empty() ? "no blocks" : "blocks " + blocks) +
               (xo.finished ? ", finish" : ", no finish") + (xo.broken ? ", broken" : "");
    size_t size = image->size();
    if (size > XO_FLASH_SIZE)
        return lacks(head, "image of " + std::to_string(size) + " bytes exceeds the 32768-byte flash");
    size_t count = (size + XO_BLOCK_SIZE - 1) / XO_BLOCK_SIZE;
    for (size_t k = 1; k <= count; ++k)
        if (!xo.block_written[k])
            return lacks(head, "block " + std::to_string(k) + " not written");
    if (std::string d = differs(xo.flash, *image, size); !d.empty())
        return lacks(head, d);
    if (!xo.finished)
        return lacks(head, "no finish frame");
    if (xo.broken)
        return lacks(head, "update broken by a refused frame");
    return holds(head, size);
}

std::string lines_report(const board_state &board)
{
    std::string out = "lines";
    for (unsigned id = 0; id < LINE_COUNT; ++id)
        out += std::string(" ") + LINE_NAMES[id] + "=" + board.lines[id];
    return out;
}
