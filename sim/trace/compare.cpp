// SPDX-License-Identifier: MIT
#include "compare.h"

#include "flash_run.h"

#include <cstdio>

namespace mcutrace {

// Prints the simulated board's verdict, then holds the expected messages against the captured ones
// and stops at the first pair that differs. flash_run_read supplies the verdict's line and one
// place per transfer; `transfer_of` leads from a message back to its transfer, so the place can be
// named. Messages are compared by their text from wire_message_text, so two that print alike
// agree. The loop covers the longer list: if 10 are expected and the 8 seen agree, message 9 is
// reported, with the last seen message's time. Two empty lists agree.
int capture_compare(const trace &expected, const std::string &capture, const std::vector<seen_message> &seen,
                    const mcusim::run_verdict &verdict, size_t image_size, FILE *out)
{
    const flash_run run = flash_run_read(expected, &verdict, image_size);
    std::fprintf(out, "mcusim: the simulated board: %s\n", run.verdict.line.c_str());
    std::vector<wire_message> want;
    std::vector<size_t> transfer_of; // each expected message's transfer
    size_t transfers = 0;
    for (const event &e : expected.events) {
        if (e.kind != event::transfer)
            continue;
        for (wire_message &m : on_the_wire(e.tr)) {
            want.push_back(std::move(m));
            transfer_of.push_back(transfers);
        }
        ++transfers;
    }
    for (size_t i = 0; i < want.size() || i < seen.size(); ++i) {
        const std::string w = i < want.size() ? wire_message_text(want[i]) : "nothing (the flash had ended)";
        const std::string s = i < seen.size() ? wire_message_text(seen[i].msg) : "nothing (the capture ends)";
        if (w == s)
            continue;
        const seen_message *at = i < seen.size() ? &seen[i] : seen.empty() ? nullptr : &seen.back();
        const std::string where = i < seen.size() && at->line ? capture + ":" + std::to_string(at->line) : capture;
        const std::string place = i < want.size() && transfer_of[i] < run.places.size() ? run.places[transfer_of[i]]
                                                                                         : "";
        std::fprintf(out, "mcusim: the capture %s differs at message %zu (%.6f s in the capture)%s%s: expected %s, "
                          "seen %s\n",
                     where.c_str(), i + 1, at ? at->t_s : 0.0, place.empty() ? "" : ", ", place.c_str(), w.c_str(),
                     s.c_str());
        return 1;
    }
    std::fprintf(out, "mcusim: the capture %s agrees: %zu messages in %zu transfers\n", capture.c_str(), want.size(),
                 transfers);
    return 0;
}

} // namespace mcutrace
