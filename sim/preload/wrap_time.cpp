// SPDX-License-Identifier: MIT
// Waits and clocks. By default time is virtual: a wait moves the board's
// clock on and returns at once, so a run with minutes of waits takes
// milliseconds and the elapsed time it prints is exact. In real-time mode
// waits really wait and the clocks are the host's; a clock set-back applies
// in both modes, to the calendar clock only.
#include "interpose.h"
#include "run_points.h"
#include "swapped_files.h"

#include "board/settings.h"
#include "board/transcript.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace mcusim {
namespace {

constexpr int64_t NS_PER_S = 1000000000;
constexpr int64_t MONOTONIC_START_S = 1000; // virtual monotonic clocks start here

struct stamp {
    int64_t sec;
    int64_t nsec; // 0..NS_PER_S-1
};

// The kind decides how a clock is treated: calendar clocks follow the set-backs, monotonic ones do
// not, and calls on host clocks go to the real function without being recorded or counted as
// waits.
enum class clock_kind { calendar, monotonic, host };

clock_kind kind_of(clockid_t id)
{
    switch (id) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_REALTIME_ALARM:
    case CLOCK_TAI:
        return clock_kind::calendar;
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM:
        return clock_kind::monotonic;
    default:
        return clock_kind::host; // CPU-time clocks stay the host's
    }
}

// The calendar clock as the program reads it (recorded as "time").
bool is_calendar_read(clockid_t id)
{
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

// Rounds toward minus infinity where C++ division rounds toward zero: -1 over NS_PER_S gives -1,
// not 0. The remainder taken from it then stays in 0..NS_PER_S-1, as stamp requires.
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

stamp host_clock(clockid_t id)
{
    timespec ts{};
    // The C library's own function is called, since this library's clock_gettime would come back
    // here through board_clock and never end.
    MCUSIM_REAL(int (*)(clockid_t, timespec *), clock_gettime)(id, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
}

// The board's reading of a calendar or monotonic clock.
stamp board_clock(clockid_t id)
{
    const sim_settings &cfg = settings();
    const board_header &s = board();
    bool calendar = kind_of(id) == clock_kind::calendar;
    stamp t;
    if (cfg.real_time) {
        t = host_clock(id);
    } else {
        int64_t base = calendar ? cfg.clock_start : MONOTONIC_START_S;
        // With 2500000000 ns elapsed, a monotonic clock reads 1000 + 2 = 1002 s and 500000000 ns.
        t = {base + floor_div(s.elapsed_ns, NS_PER_S), s.elapsed_ns - floor_div(s.elapsed_ns, NS_PER_S) * NS_PER_S};
    }
    // Applied after either branch, so a set-back shows in virtual and real-time mode alike.
    // Monotonic clocks skip it and never run backwards because of one.
    if (calendar)
        t.sec -= s.set_back_s;
    return t;
}

stamp read_clock(clockid_t id)
{
    stamp t = board_clock(id);
    // CLOCK_TAI and CLOCK_REALTIME_ALARM are set back like the calendar but leave no "time"
    // record.
    if (is_calendar_read(id))
        record("time %lld", static_cast<long long>(t.sec));
    return t;
}

// Records a wait of ns nanoseconds; in virtual time it is over at once.
void wait_begin(int64_t ns)
{
    // Rounded up to whole microseconds, so a wait of 1 ns is recorded as 1us and only an empty
    // wait as 0us.
    record("wait %lldus", static_cast<long long>((ns + 999) / 1000));
    trace_record(trace_now(), "wait %lld", static_cast<long long>((ns + 999) / 1000));
    if (!settings().real_time)
        board().elapsed_ns += ns;
}

// Closes the wait that wait_begin opened; each wait needs both calls, in that order. The board's
// clock has already moved on when the set-backs, the swaps and the run point for this wait take
// effect.
void wait_end()
{
    const sim_settings &cfg = settings();
    board_header &s = board();
    // Counted first, so that after_wait 1 means the end of the first wait. The set-backs, the
    // swaps and the run point all use this same number.
    ++s.waits;
    for (unsigned i = 0; i < cfg.clock_back_count; ++i) {
        // Entries due after the same wait add up, and each gets its own record.
        if (cfg.clock_backs[i].after_wait == s.waits) {
            s.set_back_s += cfg.clock_backs[i].seconds;
            record("clock back %lld", static_cast<long long>(cfg.clock_backs[i].seconds));
        }
    }
    record_swaps(s.waits);
    point_reached(POINT_WAIT, s.waits);
}

bool valid(int64_t sec, int64_t nsec)
{
    return sec >= 0 && nsec >= 0 && nsec < NS_PER_S;
}

// Turns a non-negative time into nanoseconds, cutting huge seconds down to LIMIT instead of
// overflowing. LIMIT is a second below what int64_t can hold, which leaves room for nsec.
int64_t to_ns(int64_t sec, int64_t nsec)
{
    constexpr int64_t LIMIT = INT64_MAX / NS_PER_S - 1;
    return (sec > LIMIT ? LIMIT : sec) * NS_PER_S + nsec;
}

// How long an absolute sleep on the board's clock lasts; 0 if already past.
int64_t until(clockid_t id, int64_t sec, int64_t nsec)
{
    // Read through board_clock, not read_clock: the program did not ask for the time, so no "time"
    // record may appear.
    stamp now = board_clock(id);
    int64_t ds = sec - now.sec;
    int64_t dn = nsec - now.nsec;
    if (ds < 0 || (ds == 0 && dn <= 0))
        return 0;
    // dn may be negative here: from 10.8 s to 12.5 s, ds is 2 and dn is -300000000, which makes
    // 1.7 s.
    return to_ns(ds, 0) + dn;
}

// clock_nanosleep's body for both time ABIs: returns an error number.
template <typename Timespec, typename Real>
int clock_sleep(clockid_t id, int flags, const Timespec *req, Timespec *rem, Real &&real)
{
    if (kind_of(id) == clock_kind::host)
        return real(id, flags, req, rem);
    int saved = errno;
    int64_t sec = static_cast<int64_t>(req->tv_sec), nsec = static_cast<int64_t>(req->tv_nsec);
    // A refused request returns before wait_begin, so it is neither recorded nor counted. A
    // negative absolute time is let through, as it merely lies in the past and until gives 0.
    if (!valid(flags & TIMER_ABSTIME ? 0 : sec, nsec))
        return EINVAL;
    // In real-time mode this length is only for the record; the real call below does the sleeping.
    int64_t ns = flags & TIMER_ABSTIME ? until(id, sec, nsec) : to_ns(sec, nsec);
    wait_begin(ns);
    int r = 0;
    if (settings().real_time) {
        if ((flags & TIMER_ABSTIME) && kind_of(id) == clock_kind::calendar) {
            // The program's calendar is behind the host's by the set-backs.
            Timespec host = *req;
            // With a set-back of 3600 s, a deadline five minutes ahead on the program's calendar
            // would be 55 minutes past on the host's, and the sleep would end at once. Adding the
            // 3600 s makes it five minutes ahead again.
            host.tv_sec += board().set_back_s;
            r = real(id, flags, &host, rem);
        } else {
            r = real(id, flags, req, rem);
        }
    }
    wait_end();
    // This call reports failure by its return value, so errno goes back to what the caller had.
    errno = saved;
    return r;
}

// The body of nanosleep for both time ABIs. Unlike clock_sleep it reports errors through errno and
// -1. In virtual time the sleep is never interrupted, so rem is left untouched.
template <typename Timespec, typename Real>
int nano_sleep(const Timespec *req, Timespec *rem, Real &&real)
{
    if (!valid(static_cast<int64_t>(req->tv_sec), static_cast<int64_t>(req->tv_nsec))) {
        errno = EINVAL;
        return -1;
    }
    int saved = errno;
    wait_begin(to_ns(static_cast<int64_t>(req->tv_sec), static_cast<int64_t>(req->tv_nsec)));
    if (settings().real_time) {
        int r = real(req, rem);
        // Kept across wait_end, whose records and run point may change errno. A sleep cut short by
        // a signal still counts as a wait.
        int error = errno;
        wait_end();
        errno = error;
        return r;
    }
    wait_end();
    errno = saved;
    return 0;
}

// Shared by both time ABIs; the casts fit the values to the field widths of the structure given.
template <typename Timespec, typename Real>
int get_clock(clockid_t id, Timespec *ts, Real &&real)
{
    if (kind_of(id) == clock_kind::host)
        return real(id, ts);
    int saved = errno;
    stamp t = read_clock(id);
    ts->tv_sec = static_cast<decltype(ts->tv_sec)>(t.sec);
    ts->tv_nsec = static_cast<decltype(ts->tv_nsec)>(t.nsec);
    errno = saved;
    return 0;
}

template <typename Timeval>
int get_time_of_day(Timeval *tv, void *tz)
{
    int saved = errno;
    stamp t = read_clock(CLOCK_REALTIME);
    tv->tv_sec = static_cast<decltype(tv->tv_sec)>(t.sec);
    // Cut down, not rounded: 999999999 ns gives 999999, so the microseconds never reach a full
    // second.
    tv->tv_usec = static_cast<decltype(tv->tv_usec)>(t.nsec / 1000);
    if (tz) {
        auto *zone = static_cast<struct timezone *>(tz);
        zone->tz_minuteswest = 0;
        zone->tz_dsttime = 0;
    }
    errno = saved;
    return 0;
}

int64_t time_now()
{
    int saved = errno;
    int64_t sec = read_clock(CLOCK_REALTIME).sec;
    errno = saved;
    return sec;
}

} // namespace
} // namespace mcusim

using namespace mcusim;

MCUSIM_EXPORT unsigned int sleep(unsigned int seconds)
{
    int saved = errno;
    wait_begin(to_ns(seconds, 0));
    unsigned left = 0;
    if (settings().real_time) {
        left = MCUSIM_REAL(unsigned (*)(unsigned), sleep)(seconds);
        // From here on the errno to hand back is the one the real sleep left, not the caller's
        // earlier one.
        saved = errno;
    }
    wait_end();
    errno = saved;
    return left;
}

MCUSIM_EXPORT int usleep(useconds_t usec)
{
    int saved = errno;
    // Widened before multiplying: 5000000 us is 5000000000 ns, which does not fit in 32 bits.
    wait_begin(static_cast<int64_t>(usec) * 1000);
    int r = 0;
    if (settings().real_time) {
        r = MCUSIM_REAL(int (*)(useconds_t), usleep)(usec);
        saved = errno;
    }
    wait_end();
    errno = saved;
    return r;
}

MCUSIM_EXPORT int nanosleep(const struct timespec *req, struct timespec *rem)
{
    auto real = MCUSIM_REAL(int (*)(const timespec *, timespec *), nanosleep);
    return nano_sleep(req, rem, real);
}

MCUSIM_EXPORT int clock_nanosleep(clockid_t id, int flags, const struct timespec *req, struct timespec *rem)
{
    auto real = MCUSIM_REAL(int (*)(clockid_t, int, const timespec *, timespec *), clock_nanosleep);
    return clock_sleep(id, flags, req, rem, real);
}

MCUSIM_EXPORT time_t time(time_t *out) noexcept
{
    auto sec = static_cast<time_t>(time_now());
    if (out)
        *out = sec;
    return sec;
}

MCUSIM_EXPORT int clock_gettime(clockid_t id, struct timespec *ts) noexcept
{
    auto real = MCUSIM_REAL(int (*)(clockid_t, timespec *), clock_gettime);
    return get_clock(id, ts, real);
}

MCUSIM_EXPORT int gettimeofday(struct timeval *tv, void *tz) noexcept
{
    return get_time_of_day(tv, tz);
}

#ifndef __LP64__
// The names glibc gives these calls in 32-bit programs built with 64-bit time.
struct mcusim_timespec64 {
    int64_t tv_sec;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The padding fills the upper half of a 64-bit slot, so tv_nsec sits where the low half of a
    // 64-bit number would be. That half comes last on big-endian machines and first on the others.
    int32_t padding;
    int32_t tv_nsec;
#else
    int32_t tv_nsec;
    int32_t padding;
#endif
};

struct mcusim_timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};

MCUSIM_EXPORT int64_t __time64(int64_t *out)
{
    int64_t sec = time_now();
    if (out)
        *out = sec;
    return sec;
}

MCUSIM_EXPORT int __clock_gettime64(clockid_t id, mcusim_timespec64 *ts)
{
    auto real = MCUSIM_REAL(int (*)(clockid_t, mcusim_timespec64 *), __clock_gettime64);
    return get_clock(id, ts, real);
}

MCUSIM_EXPORT int __gettimeofday64(mcusim_timeval64 *tv, void *tz)
{
    return get_time_of_day(tv, tz);
}

MCUSIM_EXPORT int __nanosleep64(const mcusim_timespec64 *req, mcusim_timespec64 *rem)
{
    auto real = MCUSIM_REAL(int (*)(const mcusim_timespec64 *, mcusim_timespec64 *), __nanosleep64);
    return nano_sleep(req, rem, real);
}

MCUSIM_EXPORT int __clock_nanosleep_time64(clockid_t id, int flags, const mcusim_timespec64 *req,
                                           mcusim_timespec64 *rem)
{
    auto real = MCUSIM_REAL(int (*)(clockid_t, int, const mcusim_timespec64 *, mcusim_timespec64 *),
                            __clock_nanosleep_time64);
    return clock_sleep(id, flags, req, rem, real);
}
#endif
