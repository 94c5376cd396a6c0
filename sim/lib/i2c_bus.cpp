// Bus 0: i2c-dev descriptors, transactions on the two boot loaders, and the
// i2c-dev ioctls, answered the way the kernel driver answers them.
#include "i2c_bus.h"

#include "boot_loaders.h"
#include "sim_runtime.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mcusim {
namespace {

// Keeps a table of descriptors that stand for the bus, each with its selected address, and turns
// plain reads and writes, SMBus calls and I2C_RDWR into message lists. transfer() hands those
// messages one by one to the boot loader at their address. Where an operation offers probes,
// fault_check() is asked first and an injected error keeps the transfer from running. The
// transcript line is written after the transfer, and flush_events() then puts the loaders' own
// events below it. A descriptor must have been entered by bus_open() before the read, write and
// ioctl entry points can use it.
constexpr unsigned MAX_BUS_FDS = 64;
constexpr size_t TRANSFER_MAX = 8192;    // i2c-dev's cap on one plain read or write
constexpr unsigned RDWR_MAX_MSGS = 42;   // I2C_RDWR_IOCTL_MAX_MSGS
constexpr unsigned long ADDRESS_7BIT_MAX = 0x7F;
constexpr unsigned long BUS_FUNCS = I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
                                    I2C_FUNC_SMBUS_BYTE_DATA;

constexpr uint8_t FRAME_CMD_TRIGGER = 1;
constexpr uint8_t FRAME_CMD_DATA = 2;
constexpr uint8_t FRAME_CMD_FINISH = 4;

struct bus_fd {
    int fd;
    uint16_t address; // 0 until selected, as in i2c-dev
};
// Only the first g_fd_count entries are live, and their order means nothing, because bus_forget()
// fills a gap with the last entry.
constinit bus_fd g_fds[MAX_BUS_FDS]{};
constinit unsigned g_fd_count = 0;

// The returned pointer is good only until the next bus_forget(), which may put another
// descriptor's entry in that slot.
bus_fd *find(int fd)
{
    for (unsigned i = 0; i < g_fd_count; ++i)
        if (g_fds[i].fd == fd)
            return &g_fds[i];
    return nullptr;
}

struct message {
    uint16_t address;
    bool read;
    uint8_t *buf;
    size_t len;
};

// An address without a loader, or one whose loader is configured absent, is not acknowledged.
// transfer() reports that as ENXIO.
bool present(unsigned address)
{
    const sim_config &cfg = config();
    return (address == XO_ADDRESS && !cfg.absent_xo) || (address == QE_ADDRESS && !cfg.absent_qe);
}

// One transaction: messages joined by repeated starts. It ends at the first
// address that nobody acknowledges; messages before it have taken effect.
int transfer(message *msgs, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        message &m = msgs[i];
        if (!present(m.address))
            return ENXIO;
        if (m.read) {
            if (m.address == QE_ADDRESS)
                page_loader_read(m.buf, m.len);
            else
                framed_loader_read(m.buf, m.len);
        } else if (m.address == QE_ADDRESS) {
            page_loader_write(m.buf, m.len);
        } else {
            // A write followed directly by a read at the same address only selects what that read
            // returns. The framed loader is told so, because it cannot see the next message
            // itself.
            bool select = i + 1 < count && msgs[i + 1].read && msgs[i + 1].address == m.address;
            framed_loader_write(m.buf, m.len, select);
        }
    }
    return 0;
}

const char *request_name(unsigned long request)
{
    switch (request) {
    case I2C_SLAVE: return "I2C_SLAVE";
    case I2C_SLAVE_FORCE: return "I2C_SLAVE_FORCE";
    case I2C_RETRIES: return "I2C_RETRIES";
    case I2C_TIMEOUT: return "I2C_TIMEOUT";
    case I2C_TENBIT: return "I2C_TENBIT";
    case I2C_PEC: return "I2C_PEC";
    default: return "?";
    }
}

// Selecting does not check that anybody answers: an absent address is accepted here and fails with
// ENXIO at the first transfer. On any error the previously selected address stays in force.
int select_address(bus_fd &b, unsigned long request, unsigned long address)
{
    int error = 0;
    if (address > ADDRESS_7BIT_MAX) {
        error = EINVAL;
    } else {
        // Only valid addresses reach the probe, so a rejected one does not advance the count of a
        // fault rule.
        fault_probe probe{FAULT_ADDR, static_cast<int>(address)};
        error = fault_check(&probe, 1);
    }
    if (!error)
        b.address = static_cast<uint16_t>(address);
    line_start("ioctl %s 0x%02lx", request_name(request), address);
    line_result(0, error);
    line_end();
    return error;
}

// Builds the one or two messages that make up an SMBus call. Refused requests are logged and
// returned before any probe or transfer, so they neither count for fault rules nor touch a loader.
int smbus(bus_fd &b, i2c_smbus_ioctl_data *d)
{
    if (!d)
        return EFAULT;
    unsigned address = b.address;
    bool read = d->read_write == I2C_SMBUS_READ;
    int error = 0;
    // The order of the checks decides the error: a size beyond the last one defined is EINVAL, a
    // defined but unsupported one is EOPNOTSUPP. A null data pointer passes only for the two forms
    // that carry no data, quick and write-byte.
    if (d->read_write != I2C_SMBUS_READ && d->read_write != I2C_SMBUS_WRITE)
        error = EINVAL;
    else if (d->size > I2C_SMBUS_I2C_BLOCK_DATA)
        error = EINVAL;
    else if (d->size > I2C_SMBUS_BYTE_DATA)
        error = EOPNOTSUPP; // not among the functions the bus reports
    else if (!d->data && !(d->size == I2C_SMBUS_QUICK || (d->size == I2C_SMBUS_BYTE && !read)))
        error = EINVAL;
    if (error) {
        line_start("ioctl I2C_SMBUS size %u", d->size);
        line_result(0, error);
        line_end();
        return error;
    }

    uint8_t out[2] = {d->command, 0};
    uint8_t in = 0;
    // Quick sends an empty message, so it tests only whether the address answers. It offers no
    // probe, and fault rules therefore never hit it.
    if (d->size == I2C_SMBUS_QUICK) {
        message m{static_cast<uint16_t>(address), read, nullptr, 0};
        error = transfer(&m, 1);
        line_start("smbus-quick 0x%02x %c", address, read ? 'r' : 'w');
        line_result(0, error);
    } else if (d->size == I2C_SMBUS_BYTE) {
        // There is no register in this form, hence selector -1. Rule selectors lie in 0 to 0xFF,
        // so only rules without a selector can match.
        fault_probe probe{read ? FAULT_READ : FAULT_WRITE, -1};
        error = fault_check(&probe, 1);
        message m{static_cast<uint16_t>(address), read, read ? &in : out, 1};
        if (!error)
            error = transfer(&m, 1);
        if (read) {
            line_start("smbus-read-byte 0x%02x", address);
            if (error)
                line_result(0, error);
            else
                line_add(" = 0x%02x", in);
        } else {
            line_start("smbus-write-byte 0x%02x 0x%02x", address, d->command);
            line_result(0, error);
        }
    } else {
        fault_probe probe{read ? FAULT_READ : FAULT_WRITE, d->command};
        error = fault_check(&probe, 1);
        if (read) {
            // The command byte and the read travel as one transaction. Sent as two transfers, the
            // write would lose its mark as a mere selection for the framed loader.
            message m[2] = {{static_cast<uint16_t>(address), false, out, 1},
                            {static_cast<uint16_t>(address), true, &in, 1}};
            if (!error)
                error = transfer(m, 2);
            line_start("smbus-read 0x%02x 0x%02x", address, d->command);
            if (error)
                line_result(0, error);
            else
                line_add(" = 0x%02x", in);
        } else {
            out[1] = d->data->byte;
            message m{static_cast<uint16_t>(address), false, out, 2};
            if (!error)
                error = transfer(&m, 1);
            line_start("smbus-write 0x%02x 0x%02x 0x%02x", address, d->command, out[1]);
            line_result(0, error);
        }
    }
    // The caller's data is touched only after a successful read; a failed one leaves it as it was.
    if (!error && read && d->size != I2C_SMBUS_QUICK)
        d->data->byte = in;
    line_end();
    // Must come after line_end(): flushing goes through record(), which formats into the same
    // buffer as the open line.
    flush_events();
    return error;
}

// Checks and copies the whole list before the first message runs, so a bad entry at the end leaves
// the loaders untouched. No fault probes are offered here.
int rdwr(i2c_rdwr_ioctl_data *r, int *result)
{
    // One static list serves all calls, so its contents are valid only until the next call.
    static message msgs[RDWR_MAX_MSGS];
    if (!r || !r->msgs)
        return EFAULT;
    int error = 0;
    if (r->nmsgs == 0 || r->nmsgs > RDWR_MAX_MSGS)
        error = EINVAL;
    for (unsigned i = 0; !error && i < r->nmsgs; ++i) {
        const i2c_msg &m = r->msgs[i];
        if (m.len > TRANSFER_MAX)
            error = EINVAL;
        else if (m.flags & ~I2C_M_RD)
            error = EOPNOTSUPP; // ten-bit addresses and protocol mangling are not offered
        else
            msgs[i] = {m.addr, (m.flags & I2C_M_RD) != 0, m.buf, m.len};
    }
    if (error) {
        line_start("ioctl I2C_RDWR %u messages", r->nmsgs);
        line_result(0, error);
        line_end();
        return error;
    }
    error = transfer(msgs, r->nmsgs);
    line_start("rdwr");
    for (unsigned i = 0; i < r->nmsgs; ++i) {
        line_add(" %c%zu@0x%02x", msgs[i].read ? 'r' : 'w', msgs[i].len, msgs[i].address);
        // After an error some read buffers may never have been filled, so their bytes are left
        // out. Written bytes are known in either case and are logged.
        if (!msgs[i].read || !error)
            line_bytes(msgs[i].buf, msgs[i].len);
    }
    line_result(static_cast<long>(r->nmsgs), error);
    line_end();
    flush_events();
    *result = static_cast<int>(r->nmsgs);
    return error;
}

} // namespace

bool bus_is_fd(int fd)
{
    return g_fd_count != 0 && find(fd) != nullptr;
}

// Returns -1 with *error set on failure. The fault probe and the table check come before the open,
// so neither of those failures leaves a descriptor behind.
int bus_open(int flags, int *error)
{
    fault_probe probe{FAULT_OPEN, -1};
    *error = fault_check(&probe, 1);
    if (*error)
        return -1;
    if (g_fd_count == MAX_BUS_FDS) {
        *error = EMFILE;
        return -1;
    }
    // A real descriptor keeps the numbering the program would see on the device.
    long fd = syscall(SYS_openat, AT_FDCWD, "/dev/null", flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK), 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // The kernel has just handed this number out as free, so an entry that still holds it is
    // stale. Dropping it keeps each number in the table once, with no old address attached.
    bus_forget(static_cast<int>(fd));
    g_fds[g_fd_count++] = {static_cast<int>(fd), 0};
    return static_cast<int>(fd);
}

void bus_forget(int fd)
{
    bus_fd *b = find(fd);
    // Moves the last entry into the gap. With three entries, forgetting the first copies the third
    // into slot 0 and leaves two; forgetting the last copies it onto itself.
    if (b)
        *b = g_fds[--g_fd_count];
}

// The lookup is not checked, so fd must be one that bus_is_fd() accepts. A longer request is cut,
// not refused: asking for 10000 bytes reads and returns 8192, while the transcript shows both
// numbers.
ssize_t bus_read(int fd, void *buf, size_t count, int *error)
{
    bus_fd &b = *find(fd);
    size_t len = count < TRANSFER_MAX ? count : TRANSFER_MAX;
    message m{b.address, true, static_cast<uint8_t *>(buf), len};
    *error = transfer(&m, 1);
    line_start("read 0x%02x %zu", b.address, count);
    line_result(static_cast<long>(len), *error);
    if (!*error)
        line_bytes(m.buf, len);
    line_end();
    flush_events();
    return *error ? -1 : static_cast<ssize_t>(len);
}

ssize_t bus_write(int fd, const void *buf, size_t count, int *error)
{
    bus_fd &b = *find(fd);
    size_t len = count < TRANSFER_MAX ? count : TRANSFER_MAX;
    // The loader never writes through the buffer; the message type is shared with reads.
    auto *bytes = static_cast<uint8_t *>(const_cast<void *>(buf));
    // The raw probe's selector is the first byte written, or -1 for an empty write, whose buffer
    // must not be read. The second slot counts only once probe_count includes it.
    fault_probe probes[2] = {{FAULT_RAW, len ? bytes[0] : -1}, {FAULT_KIND_COUNT, -1}};
    unsigned probe_count = 1;
    // The second byte holds the frame command, so shorter writes have none to look at. A data
    // frame, for instance, can match a raw rule through its first byte and a data rule through its
    // command.
    if (b.address == XO_ADDRESS && len >= 2) {
        fault_kind frame = bytes[1] == FRAME_CMD_TRIGGER ? FAULT_TRIGGER
                           : bytes[1] == FRAME_CMD_DATA  ? FAULT_DATA
                           : bytes[1] == FRAME_CMD_FINISH ? FAULT_FINISH
                                                          : FAULT_KIND_COUNT;
        if (frame != FAULT_KIND_COUNT)
            probes[probe_count++] = {frame, -1};
    }
    *error = fault_check(probes, probe_count);
    if (!*error) {
        message m{b.address, false, bytes, len};
        *error = transfer(&m, 1);
    }
    line_start("write 0x%02x", b.address);
    line_bytes(bytes, len);
    line_result(static_cast<long>(len), *error);
    line_end();
    flush_events();
    return *error ? -1 : static_cast<ssize_t>(len);
}

// Like the read and write paths, this needs a descriptor from the table. Only I2C_RDWR changes
// result, to the number of messages; the other successful requests return 0.
int bus_ioctl(int fd, unsigned long request, void *arg, int *error)
{
    bus_fd &b = *find(fd);
    int result = 0;
    auto value = reinterpret_cast<unsigned long>(arg);
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        *error = select_address(b, request, value);
        break;
    case I2C_FUNCS:
        *error = arg ? 0 : EFAULT;
        if (arg)
            *static_cast<unsigned long *>(arg) = BUS_FUNCS;
        line_start("ioctl I2C_FUNCS");
        line_result(0, *error);
        line_end();
        break;
    case I2C_SMBUS:
        *error = smbus(b, static_cast<i2c_smbus_ioctl_data *>(arg));
        break;
    case I2C_RDWR:
        *error = rdwr(static_cast<i2c_rdwr_ioctl_data *>(arg), &result);
        break;
    case I2C_RETRIES:
    // Both settings are range-checked and logged, but not stored, so they have no effect on later
    // transfers.
    case I2C_TIMEOUT:
        *error = static_cast<long>(value) < 0 ? EINVAL : 0;
        line_start("ioctl %s %ld", request_name(request), static_cast<long>(value));
        line_result(0, *error);
        line_end();
        break;
    case I2C_TENBIT:
    case I2C_PEC:
        // Neither ten-bit addresses nor PEC are among the bus's functions.
        *error = value ? EINVAL : 0;
        line_start("ioctl %s %lu", request_name(request), value);
        line_result(0, *error);
        line_end();
        break;
    default:
        *error = ENOTTY;
        line_start("ioctl 0x%lx", request);
        line_result(0, *error);
        line_end();
        break;
    }
    return *error ? -1 : result;
}

} // namespace mcusim
