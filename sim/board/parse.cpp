// SPDX-License-Identifier: MIT
#include "parse.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mcusim {

bool parse_number(const char *text, const char *end, long long &out)
{
    if (text == end || end - text > 30)
        return false;
    // strtoll would skip leading blanks and take a '+': one spelling only,
    // so that ' 5' is refused as '5 ' is.
    const char *digits = *text == '-' ? text + 1 : text;
    if (digits == end || *digits < '0' || *digits > '9')
        return false;
    char buf[32];
    memcpy(buf, text, static_cast<size_t>(end - text));
    buf[end - text] = '\0';
    char *stop = nullptr;
    int saved = errno;
    errno = 0;
    long long v = strtoll(buf, &stop, 0);
    bool ok = errno == 0 && stop == buf + (end - text);
    errno = saved;
    if (ok)
        out = v;
    return ok;
}

const char *find_char(const char *p, const char *end, char c)
{
    while (p < end && *p != c)
        ++p;
    return p;
}

} // namespace mcusim
