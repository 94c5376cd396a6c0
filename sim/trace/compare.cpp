// SPDX-License-Identifier: MIT
#include "compare.h"

#include <cstdio>

namespace mcutrace {

// Puts the messages of the run's transfers, as on_the_wire gives them, beside those of the capture
// and compares their texts, stopping at the first difference. Times play no part in the verdict.
int capture_compare(const trace &expected, const std::string &capture, const std::vector<seen_message> &seen,
                    FILE *out)
{
    std::vector<wire_message> want;
    size_t transactions = 0;
    for (const event &e : expected.events) {
        if (e.kind != event::transfer)
            continue;
        ++transactions;
        for (wire_message &m : on_the_wire(e.tr))
            want.push_back(std::move(m));
    }
    // Runs to the end of the longer list: a missing message gets a "nothing" text, which equals no
    // message.
    for (size_t i = 0; i < want.size() || i < seen.size(); ++i) {
        const std::string w = i < want.size() ? wire_message_text(want[i]) : "nothing (the flash had ended)";
        const std::string s = i < seen.size() ? wire_message_text(seen[i].msg) : "nothing (the capture ends)";
        if (w == s)
            continue;
        // Past the capture's end, the time of its last message is given.
        const double t = i < seen.size() ? seen[i].t_s : (seen.empty() ? 0 : seen.back().t_s);
        std::fprintf(out, "mcusim: %s differs at message %zu (%.6f s in the capture): expected %s, seen %s\n",
                     capture.c_str(), i + 1, t, w.c_str(), s.c_str());
        return 1;
    }
    std::fprintf(out, "mcusim: %s agrees: %zu messages in %zu transfers\n", capture.c_str(), want.size(),
                 transactions);
    return 0;
}

} // namespace mcutrace
