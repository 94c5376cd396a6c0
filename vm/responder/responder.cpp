// SPDX-License-Identifier: MIT
// The virtual device's responder: answers every transfer on I2C bus 0 that
// the i2c-forward adapter hands up with the simulator's own MCU models
// (mcusim::bus_transfer, set up from the MCUSIM_* variables as the preload
// library is), and has them follow the adapter's control lines as the
// kernel reports them, until SIGTERM (or SIGINT) ends it; then it writes its
// report.
//   responder [--device PATH] [--ready FILE]
// --ready FILE is created once the device is held, so that a script can
// start the responder in the background and wait for it. SIGUSR1 is a
// power cut.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "forward_batch.h"
#include "line_changes.h"
#include "responder_report.h"

#include "board/bus.h"
#include "board/line_rules.h"
#include "board/settings.h"
#include "shared/sim_names.h"
#include "trace/vcd.h"

namespace {

// A late answer goes this long after the adapter has given up, so that
// scheduling jitter under emulation cannot make it count.
constexpr long LATE_MARGIN_MS = 100;

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t power_cut_requested = 0;
const char *ready_path = nullptr;

void on_stop_signal(int)
{
    stop_requested = 1;
}

void on_power_cut(int)
{
    power_cut_requested = 1;
}

void mark_ready()
{
    const int marker = open(ready_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (marker >= 0)
        close(marker);
}


// The stop signals stay blocked except inside ppoll, so one that arrives
// between two checks is not lost. Returns the mask to wait with.
sigset_t stop_signals_catch()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = on_power_cut;
    sigaction(SIGUSR1, &action, nullptr);

    sigset_t stops, waiting;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1})
        sigdelset(&waiting, sig);
    return waiting;
}

// Sleeps until the adapter's current timeout has passed; false when a stop
// signal cut the wait short.
bool wait_past_timeout(int fd, const sigset_t &waiting)
{
    uint32_t timeout_ms = 1000;
    if (ioctl(fd, I2C_FORWARD_GET_TIMEOUT, &timeout_ms) < 0)
        fprintf(stderr, "responder: cannot read the adapter's timeout: %s\n", strerror(errno));
    const long total_ms = static_cast<long>(timeout_ms) + LATE_MARGIN_MS;
    timespec left{total_ms / 1000, (total_ms % 1000) * 1000000L};
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += left.tv_sec;
    deadline.tv_nsec += left.tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    while (!stop_requested) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = deadline.tv_sec - now.tv_sec;
        left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0)
            return true;
        ppoll(nullptr, 0, &left, &waiting);
    }
    return false;
}

// Answers one batch, or applies one line change; false when the responder
// should stop.
bool answer_record(int fd, uint8_t *batch, size_t size, uint8_t *reply, const sigset_t &waiting)
{
    static forward_batch parsed;
    int error;
    bool late = false;
    if (line_record(batch, size)) {
        line_change_apply(batch, size);
        return true;
    }
    if (forward_batch_parse(batch, size, reply, &parsed)) {
        const mcusim::transfer_outcome outcome = mcusim::bus_transfer(parsed.msgs, parsed.count);
        error = outcome.error < 0 ? -outcome.error : outcome.error;
        late = outcome.late;
    } else if (size >= sizeof(i2c_forward_batch)) {
        fprintf(stderr, "responder: malformed batch of %zu bytes\n", size);
        memcpy(&parsed.seq, batch, sizeof parsed.seq);
        error = EPROTO;
    } else {
        fprintf(stderr, "responder: short batch of %zu bytes\n", size);
        return true;
    }
    if (late && !wait_past_timeout(fd, waiting))
        return false; // leaving: the kernel fails the transfer with ENXIO
    const size_t reply_size = forward_reply_finish(parsed, error, reply);
    if (write(fd, reply, reply_size) < 0)
        fprintf(stderr, "responder: reply to batch %u refused: %s\n", parsed.seq, strerror(errno));
    return true;
}

static uint8_t batch[FORWARD_BATCH_MAX];
static uint8_t reply[FORWARD_REPLY_MAX];

// What the device holds already, taken in order: the lines changed before a
// power cut or the stop, and before a power cut a batch still waiting. At
// the stop a waiting batch stays unanswered (the kernel fails it with ENXIO
// once the device is closed), as when the responder leaves mid-transfer.
void records_drained(int fd, const sigset_t &waiting, bool answer_batches)
{
    ssize_t size;
    while ((size = read(fd, batch, sizeof batch)) >= 0 || errno == EINTR) {
        if (size < 0)
            continue;
        if (!answer_batches && !line_record(batch, static_cast<size_t>(size)))
            return;
        if (!answer_record(fd, batch, static_cast<size_t>(size), reply, waiting))
            return;
    }
}

// The power goes (SIGUSR1): every MCU loses its volatile state and the lines
// drop. The signal is taken only inside ppoll, between two records, so the
// models are never caught halfway; what the kernel reported before the cut
// is applied first. The ready file, made again, tells the sender that it
// is done.
void power_cut(int fd, const sigset_t &waiting)
{
    power_cut_requested = 0;
    records_drained(fd, waiting, true);
    mcusim::board_power_cut(mcusim::board());
    if (ready_path)
        mark_ready();
}

} // namespace

int main(int argc, char **argv)
{
    const char *device = I2C_FORWARD_DEVICE;
    const char *ready = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
            device = argv[++i];
        } else if (strcmp(argv[i], "--ready") == 0 && i + 1 < argc) {
            ready = ready_path = argv[++i];
        } else {
            fprintf(stderr, "usage: responder [--device PATH] [--ready FILE]\n");
            return 2;
        }
    }

    const sigset_t waiting = stop_signals_catch();
    const int fd = open(device, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "responder: cannot open %s: %s\n", device, strerror(errno));
        return 1;
    }
    if (ready) {
        const int marker = open(ready, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (marker < 0) {
            fprintf(stderr, "responder: cannot create %s: %s\n", ready, strerror(errno));
            return 1;
        }
        close(marker);
    }
    int status = 0;
    while (!stop_requested) {
        if (power_cut_requested)
            power_cut(fd, waiting);
        pollfd pending{fd, POLLIN, 0};
        if (ppoll(&pending, 1, nullptr, &waiting) < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "responder: poll: %s\n", strerror(errno));
            status = 1;
            break;
        }
        const ssize_t size = read(fd, batch, sizeof batch);
        if (size < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            fprintf(stderr, "responder: read: %s\n", strerror(errno));
            status = 1;
            break;
        }
        if (!answer_record(fd, batch, static_cast<size_t>(size), reply, waiting))
            break;
    }
    records_drained(fd, waiting, false); // the lines' last changes
    responder_report();
    // What the kernel handed over, as a logic trace.
    const char *log = getenv(mcusim::ENV_TRACE), *vcd = getenv(mcusim::ENV_RESPONDER_VCD);
    char why[256];
    if (log && *log && vcd && *vcd && !mcutrace::vcd_from_log(log, vcd, why, sizeof why))
        fprintf(stderr, "responder: no logic trace: %s\n", why);
    close(fd);
    return status;
}
