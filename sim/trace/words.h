// SPDX-License-Identifier: MIT
// The space-separated words of one line of a trace, as views into it.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace mcusim {

inline std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t begin = text.find_first_not_of(' ', at);
        if (begin == std::string_view::npos)
            break;
        const size_t end = std::min(text.find(' ', begin), text.size());
        words.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return words;
}

} // namespace mcusim
