// SPDX-License-Identifier: MIT
// Bus 0: i2c-dev descriptors and ioctls, answered the way the kernel's
// i2c-dev and i2c-core answer them for an adapter that offers plain I2C and
// SMBus emulation. SMBus calls become the messages i2c-core's emulation
// would send, so the MCU models see what they would see on the wire.
#include "i2c_dev.h"

#include "run_points.h"

#include "board/bus.h"
#include "board/settings.h"
#include "board/transcript.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mcusim {
namespace {

// Answers open, read, write, ioctl and flock on bus descriptors. An entry in g_fds is made by
// bus_open and holds the address and flags that ioctls set; later calls look it up by descriptor
// number. Reads, writes and both transfer ioctls are turned into i2c_message arrays and go through
// transfer() to the bus, after which the call writes its transcript line and flushes events. The
// transfer count, the outside-byte count and the lock live in the board state, while the
// descriptor table and the retry count are this process's own. bus_read, bus_write and bus_ioctl
// need a descriptor that is in the table.
static_assert(I2C_MESSAGE_READ == I2C_M_RD, "the models take the kernel's flags");

constexpr unsigned MAX_BUS_FDS = 64;
constexpr size_t TRANSFER_MAX = 8192;  // i2c-dev's cap on one message
constexpr unsigned RDWR_MAX_MSGS = 42; // I2C_RDWR_IOCTL_MAX_MSGS
// This is the answer to I2C_FUNCS. It must agree with what smbus_emulated accepts, or a program
// that asks first would choose calls that then fail.
constexpr unsigned long BUS_FUNCS = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
constexpr uint16_t I2C_CLIENT_PEC = 0x04; // the kernel's client flag, not in its user headers

// State is kept per descriptor number, so two open bus descriptors can talk to different addresses
// with different flags.
struct bus_fd {
    int fd;
    uint16_t address; // 0 until selected, as in i2c-dev
    uint16_t flags;   // I2C_M_TEN and I2C_CLIENT_PEC, as the client's
    off_t seen;       // bytes of the descriptor's file already reported as outside
};
// Entries 0 to g_fd_count - 1 are the live ones, in no particular order. Being
// constant-initialised, the table is usable even when a call arrives before the program's
// constructors have run.
constinit bus_fd g_fds[MAX_BUS_FDS]{};
constinit unsigned g_fd_count = 0;
// The adapter's, shared by every client as in the kernel.
constinit unsigned long g_retries = 0;

bus_fd *find(int fd)
{
    for (unsigned i = 0; i < g_fd_count; ++i)
        if (g_fds[i].fd == fd)
            return &g_fds[i];
    return nullptr;
}

// __i2c_transfer: a transfer that lost arbitration is tried again.
int transfer(i2c_message *msgs, unsigned count)
{
    // Counted and announced once per transfer, before the first attempt, so retries do not shift
    // the numbering and a signal or power cut due here strikes before the message goes out.
    point_reached(POINT_TRANSFER, ++board().transfers);
    transfer_outcome outcome{};
    // The first attempt is not a retry: with g_retries at 2 the bus is tried up to three times.
    // Only EAGAIN repeats, and if the last attempt still gives it, the caller gets EAGAIN.
    for (unsigned long attempt = 0; attempt <= g_retries; ++attempt) {
        outcome = bus_transfer(msgs, count);
        if (outcome.error != EAGAIN)
            break;
    }
    return outcome.error;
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

int select_address(bus_fd &b, unsigned long request, unsigned long address)
{
    int error = 0;
    // The full unsigned long is checked before it is narrowed to 16 bits. 0x80 is refused on a
    // fresh descriptor but accepted once I2C_TENBIT is set, up to 0x3FF.
    if (address > 0x3FF || (!(b.flags & I2C_M_TEN) && address > 0x7F)) {
        error = EINVAL;
    } else {
        const fault_probe probe{FAULT_ADDR, static_cast<int>(address)};
        error = fault_check(&probe, 1).error;
    }
    // A refused or faulted selection leaves the previously selected address in force.
    if (!error)
        b.address = static_cast<uint16_t>(address);
    line_start("ioctl %s 0x%02lx", request_name(request), address);
    line_result(0, error);
    line_end();
    return error;
}

// SMBus packet error code: CRC-8 over the address byte and the data.
uint8_t pec_add(uint8_t crc, const uint8_t *p, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // The CRC sits in the upper byte of a 16-bit window, so bit 15 is the next bit to be
        // divided out.
        unsigned data = static_cast<unsigned>(crc ^ p[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            // 0x1070 << 3 is 0x8380, the polynomial 0x107 lined up with bit 15. From crc 0, the
            // byte 0x01 reaches 0x8000 after seven shifts, becomes 0x0380 here, then 0x0700, and
            // gives 0x07.
            if (data & 0x8000)
                data ^= 0x1070u << 3;
            data <<= 1;
        }
        crc = static_cast<uint8_t>(data >> 8);
    }
    return crc;
}

// Covers the address byte as it appears on the wire, then the data: 0x50 gives 0xA0 for a write
// and 0xA1 for a read. Passing in the CRC of an earlier message chains the two, as a write
// followed by a read needs.
uint8_t message_pec(uint8_t crc, const i2c_message &m)
{
    const uint8_t address = static_cast<uint8_t>(m.address << 1 | (m.flags & I2C_M_RD));
    crc = pec_add(crc, &address, 1);
    return pec_add(crc, m.buf, m.len);
}

// What i2c_smbus_xfer_emulated sends for one SMBus call, and what the
// caller gets back. `data` is the call's own (possibly null for the sizes
// that carry none).
int smbus_emulated(const bus_fd &b, char read_write, uint8_t command, int size, i2c_smbus_data *data)
{
    // Room for the largest block write: command, count, 32 data bytes and the PEC make 35.
    uint8_t buf0[I2C_SMBUS_BLOCK_MAX + 3] = {command};
    uint8_t buf1[I2C_SMBUS_BLOCK_MAX + 2] = {};
    const uint16_t flags = b.flags & I2C_M_TEN;
    // The starting point is a one-byte write of the command, followed for reads by a read into
    // buf1. The cases below adjust lengths, direction and count from there.
    i2c_message msg[2] = {{b.address, flags, buf0, 1}, {b.address, static_cast<uint16_t>(flags | I2C_M_RD), buf1, 0}};
    unsigned count = read_write == I2C_SMBUS_READ ? 2 : 1;
    // A quick call has no bytes to protect, and I2C block calls go without PEC even when the
    // client asked for it.
    const bool wants_pec = (b.flags & I2C_CLIENT_PEC) && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;

    switch (size) {
    case I2C_SMBUS_QUICK:
        msg[0].len = 0;
        msg[0].flags = flags | (read_write == I2C_SMBUS_READ ? I2C_M_RD : 0); // the direction is the data
        count = 1;
        break;
    case I2C_SMBUS_BYTE:
        // A plain byte read sends no command: the single message is turned into a read over buf0,
        // which is why the result is later taken from buf0 and not buf1. For a write, the command
        // itself is the data byte.
        if (read_write == I2C_SMBUS_READ) {
            msg[0].flags = I2C_M_RD | flags;
            count = 1;
        }
        break;
    case I2C_SMBUS_BYTE_DATA:
        if (read_write == I2C_SMBUS_READ) {
            msg[1].len = 1;
        } else {
            msg[0].len = 2;
            buf0[1] = data->byte;
        }
        break;
    case I2C_SMBUS_WORD_DATA:
        if (read_write == I2C_SMBUS_READ) {
            msg[1].len = 2;
        } else {
            msg[0].len = 3;
            // Words travel low byte first: 0x1234 is sent as 0x34, 0x12.
            buf0[1] = static_cast<uint8_t>(data->word & 0xFF);
            buf0[2] = static_cast<uint8_t>(data->word >> 8);
        }
        break;
    case I2C_SMBUS_PROC_CALL:
        count = 2;
        // A process call returns a word whatever direction the caller gave, so the local copy is
        // set to read for the result step at the end. The caller's own field is unchanged, and
        // smbus() tests for this size separately.
        read_write = I2C_SMBUS_READ;
        msg[0].len = 3;
        msg[1].len = 2;
        buf0[1] = static_cast<uint8_t>(data->word & 0xFF);
        buf0[2] = static_cast<uint8_t>(data->word >> 8);
        break;
    case I2C_SMBUS_BLOCK_DATA:
        if (read_write == I2C_SMBUS_READ)
            return EOPNOTSUPP; // its length comes from the device: the bus does not offer that
        if (data->block[0] > I2C_SMBUS_BLOCK_MAX)
            return EINVAL;
        // The count byte goes on the wire here: a block of 4 makes 6 bytes, namely command, count
        // and 4 data. The limit check above keeps the copy within buf0.
        msg[0].len = static_cast<uint16_t>(data->block[0] + 2);
        memcpy(buf0 + 1, data->block, data->block[0] + 1u);
        break;
    case I2C_SMBUS_BLOCK_PROC_CALL:
        return EOPNOTSUPP; // as a block read
    case I2C_SMBUS_I2C_BLOCK_DATA:
        if (data->block[0] > I2C_SMBUS_BLOCK_MAX)
            return EINVAL;
        // Unlike the SMBus block, the count stays off the wire. On a read the caller's block[0]
        // says how many bytes to fetch; on a write, a block of 4 makes 5 bytes.
        if (read_write == I2C_SMBUS_READ) {
            msg[1].len = data->block[0];
        } else {
            msg[0].len = static_cast<uint16_t>(data->block[0] + 1);
            memcpy(buf0 + 1, data->block + 1, data->block[0]);
        }
        break;
    default:
        return EOPNOTSUPP;
    }

    uint8_t partial_pec = 0;
    if (wants_pec) {
        if (!(msg[0].flags & I2C_M_RD)) {
            // A lone write carries its own PEC as an extra last byte. A write followed by a read
            // sends none; its CRC is kept to seed the check of the read.
            if (count == 1) {
                buf0[msg[0].len] = message_pec(0, msg[0]);
                ++msg[0].len;
            } else {
                partial_pec = message_pec(0, msg[0]);
            }
        }
        // The device appends its PEC to what it returns, so the read asks for one byte more: a
        // byte-data read grows from 1 to 2.
        if (msg[count - 1].flags & I2C_M_RD)
            ++msg[count - 1].len;
    }
    int error = transfer(msg, count);
    if (error)
        return error;
    if (wants_pec && (msg[count - 1].flags & I2C_M_RD)) {
        i2c_message &last = msg[count - 1];
        // The PEC byte is taken off before the CRC is computed, so the sum covers only the address
        // byte and the data. On a mismatch the caller's data stays untouched.
        const uint8_t received = last.buf[--last.len];
        if (received != message_pec(partial_pec, last))
            return EBADMSG;
    }
    if (read_write == I2C_SMBUS_READ) {
        switch (size) {
        case I2C_SMBUS_BYTE: data->byte = buf0[0]; break;
        case I2C_SMBUS_BYTE_DATA: data->byte = buf1[0]; break;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL: data->word = static_cast<uint16_t>(buf1[0] | buf1[1] << 8); break;
        // block[0] still holds the requested count, so only the bytes after it are filled in.
        case I2C_SMBUS_I2C_BLOCK_DATA: memcpy(data->block + 1, buf1, data->block[0]); break;
        // A quick read ends up here, where data may be null, and must not store anything.
        default: break;
        }
    }
    return 0;
}

// The transcript line of one SMBus call, in the forms sim/README.md lists.
void smbus_line(const bus_fd &b, char read_write, uint8_t command, int size, const i2c_smbus_data *data, int error)
{
    const unsigned a = b.address;
    const bool read = read_write == I2C_SMBUS_READ;
    switch (size) {
    case I2C_SMBUS_QUICK:
        line_start("smbus-quick 0x%02x %c", a, read ? 'r' : 'w');
        line_result(0, error);
        break;
    case I2C_SMBUS_BYTE:
        if (read) {
            line_start("smbus-read-byte 0x%02x", a);
            if (error)
                line_result(0, error);
            else
                line_add(" = 0x%02x", data->byte);
        } else {
            line_start("smbus-write-byte 0x%02x 0x%02x", a, command);
            line_result(0, error);
        }
        break;
    case I2C_SMBUS_BYTE_DATA:
        if (read) {
            line_start("smbus-read 0x%02x 0x%02x", a, command);
            if (error)
                line_result(0, error);
            else
                line_add(" = 0x%02x", data->byte);
        } else {
            line_start("smbus-write 0x%02x 0x%02x 0x%02x", a, command, data->byte);
            line_result(0, error);
        }
        break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
        if (size == I2C_SMBUS_PROC_CALL)
            line_start("smbus-proc-call 0x%02x 0x%02x", a, command);
        else if (read)
            line_start("smbus-read-word 0x%02x 0x%02x", a, command);
        else
            line_start("smbus-write-word 0x%02x 0x%02x 0x%04x", a, command, data->word);
        // Only a successful read or process call has a value to show; a plain write or a failure
        // shows the result instead.
        if (error || (!read && size != I2C_SMBUS_PROC_CALL))
            line_result(0, error);
        else
            line_add(" = 0x%04x", data->word);
        break;
    default:
        line_start("smbus-block 0x%02x 0x%02x size %d %c", a, command, size, read ? 'r' : 'w');
        // The bytes are listed only on success, and the bound keeps the listing inside block[],
        // whatever count it holds.
        if (!error && data)
            line_bytes(data->block + 1, data->block[0] <= I2C_SMBUS_BLOCK_MAX ? data->block[0] : 0);
        line_result(0, error);
        break;
    }
    line_end();
    flush_events();
}

// Taking the size as int makes huge unsigned values negative: 0xFFFFFFFF arrives as -1 and fails
// the lower bound.
bool known_size(int size)
{
    return size >= I2C_SMBUS_QUICK && size <= I2C_SMBUS_I2C_BLOCK_DATA;
}

// i2cdev_ioctl_smbus: the checks of i2c-dev, then the emulation.
int smbus(const bus_fd &b, i2c_smbus_ioctl_data *d)
{
    if (!d)
        return EFAULT;
    int error = 0;
    if (!known_size(d->size) || (d->read_write != I2C_SMBUS_READ && d->read_write != I2C_SMBUS_WRITE))
        error = EINVAL;
    else if (!d->data && !(d->size == I2C_SMBUS_QUICK || (d->size == I2C_SMBUS_BYTE && d->read_write == I2C_SMBUS_WRITE)))
        error = EINVAL;
    if (error) {
        line_start("ioctl I2C_SMBUS size %u", d->size);
        line_result(0, error);
        line_end();
        return error;
    }
    int size = static_cast<int>(d->size);
    // The emulation works on a copy, so the caller's data changes only when the whole call has
    // succeeded.
    i2c_smbus_data scratch{};
    i2c_smbus_data *data = d->data ? &scratch : nullptr;
    if (d->data)
        scratch = *d->data;
    // The older form of the I2C block call has no count from the caller on reads: it asks for the
    // full 32 bytes. Writes keep the caller's count.
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (d->read_write == I2C_SMBUS_READ)
            scratch.block[0] = I2C_SMBUS_BLOCK_MAX;
    }
    error = smbus_emulated(b, d->read_write, d->command, size, data);
    if (!error && d->data && (size == I2C_SMBUS_PROC_CALL || d->read_write == I2C_SMBUS_READ))
        *d->data = scratch;
    smbus_line(b, d->read_write, d->command, size, data, error);
    return error;
}

int rdwr(i2c_rdwr_ioctl_data *r, int *result)
{
    static i2c_message msgs[RDWR_MAX_MSGS];
    if (!r || !r->msgs)
        return EINVAL;
    int error = 0;
    if (r->nmsgs == 0 || r->nmsgs > RDWR_MAX_MSGS)
        error = EINVAL;
    // Each message is checked before the first one is sent, so a bad one late in the list means
    // nothing reaches the bus. The loop stops at the first error.
    for (unsigned i = 0; !error && i < r->nmsgs; ++i) {
        const i2c_msg &m = r->msgs[i];
        // Too long a message is refused here, whereas bus_read and bus_write cut the length down
        // to the same limit.
        if (m.len > TRANSFER_MAX)
            error = EINVAL;
        else if (m.flags & I2C_M_RECV_LEN)
            error = EOPNOTSUPP; // the device's own length: the bus does not offer that
        else
            msgs[i] = {m.addr, m.flags, m.buf, m.len};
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
        const bool read = msgs[i].flags & I2C_M_RD;
        line_add(" %c%u@0x%02x", read ? 'r' : 'w', static_cast<unsigned>(msgs[i].len), msgs[i].address);
        // Written bytes are shown even when the transfer failed; the buffer of a failed read is
        // left out.
        if (!read || !error)
            line_bytes(msgs[i].buf, msgs[i].len);
    }
    line_result(static_cast<long>(r->nmsgs), error);
    line_end();
    flush_events();
    *result = static_cast<int>(r->nmsgs);
    return error;
}

// I2C_RETRIES and I2C_TIMEOUT take a count; the rest a flag or an address.
int adapter_setting(unsigned long request, unsigned long value)
{
    // A negative int passed by the program arrives as a very large unsigned long and is refused
    // here. The limit also bounds the loop in transfer().
    const int error = value > INT_MAX ? EINVAL : 0;
    if (!error && request == I2C_RETRIES)
        g_retries = value;
    line_start("ioctl %s %lu", request_name(request), value);
    line_result(0, error);
    line_end();
    return error;
}

void client_flag(bus_fd &b, unsigned long request, unsigned long value, uint16_t flag)
{
    // Any non-zero value sets the flag and zero clears it; the descriptor's other flag is kept.
    b.flags = static_cast<uint16_t>(value ? b.flags | flag : b.flags & ~flag);
    line_start("ioctl %s %lu", request_name(request), value);
    line_result(0, 0);
    line_end();
}

} // namespace

bool bus_is_fd(int fd)
{
    return g_fd_count != 0 && find(fd) != nullptr;
}

int bus_open(int flags, int *error)
{
    const fault_probe probe{FAULT_OPEN, -1};
    *error = fault_check(&probe, 1).error;
    if (*error)
        return -1;
    // Checked before the descriptor is created, so a full table leaves nothing to close.
    if (g_fd_count == MAX_BUS_FDS) {
        *error = EMFILE;
        return -1;
    }
    // A real descriptor keeps the numbering the program would see on the
    // device, and a file of its own keeps whatever is written to it behind
    // our wrappers (stdio's own writes to a standard descriptor that the bus
    // took), so that it can be reported.
    int saved = errno;
    // errno is saved around the system calls because failures are reported through *error and the
    // program's errno must stay as it was.
    int fd = memfd_create("mcusim-i2c-0", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) {
        *error = errno;
        errno = saved;
        return -1;
    }
    if (flags & O_NONBLOCK)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    errno = saved;
    // The kernel has just handed out this number, so an entry still holding it is stale. Left in
    // place, it could be found before the new one and lend it an old address and flags.
    bus_forget(fd);
    g_fds[g_fd_count++] = {fd, 0, 0, 0};
    return fd;
}

void bus_forget(int fd)
{
    bus_fd *b = find(fd);
    if (!b)
        return;
    // Must come before the entry goes, since bus_unlock ignores descriptors that are not in the
    // table. The last entry then fills the gap, so pointers from find() do not survive this call.
    bus_unlock(fd);
    *b = g_fds[--g_fd_count];
}

void bus_check_outside(int fd)
{
    bus_fd *b = find(fd);
    if (!b)
        return;
    int saved = errno;
    struct stat st{};
    // The file is expected to hold nothing, so growth past `seen` is what came in behind the
    // wrappers. With 100 bytes seen and a size of 700, 600 are reported, in chunks of 512 and 88.
    if (fstat(fd, &st) == 0 && st.st_size > b->seen) {
        const off_t count = st.st_size - b->seen;
        __atomic_add_fetch(&board().outside_bytes, static_cast<uint32_t>(count), __ATOMIC_RELAXED);
        line_start("outside %lld bytes:", static_cast<long long>(count));
        uint8_t chunk[512];
        for (off_t at = b->seen; at < st.st_size;) {
            const size_t want = static_cast<size_t>(st.st_size - at) < sizeof chunk ? static_cast<size_t>(st.st_size - at)
                                                                                    : sizeof chunk;
            // pread leaves the file offset alone, so the program's next write still lands where it
            // would have.
            const ssize_t got = pread(fd, chunk, want, at);
            if (got <= 0)
                break;
            line_bytes(chunk, static_cast<size_t>(got));
            at += got;
        }
        line_end();
        // Set to the size measured above, not to a fresh one, so bytes that arrive during the loop
        // are picked up by the next check.
        b->seen = st.st_size;
    }
    errno = saved;
}

void bus_check_all_outside()
{
    for (unsigned i = 0; i < g_fd_count; ++i)
        bus_check_outside(g_fds[i].fd);
}

namespace {

// The lock of flock(), one per board: every process of a run shares it.
// A holder that died without closing has let go, as the kernel would.
bool lock_held_by_other()
{
    const int holder = __atomic_load_n(&board().bus_lock_pid, __ATOMIC_ACQUIRE);
    if (holder == 0 || holder == getpid())
        return false;
    // Signal 0 only asks whether the process exists. Any failure other than ESRCH, such as EPERM,
    // still means that it is alive.
    return syscall(SYS_kill, holder, 0) == 0 || errno != ESRCH;
}

const char *lock_name(int operation)
{
    switch (operation & ~LOCK_NB) {
    case LOCK_SH: return "LOCK_SH";
    case LOCK_EX: return "LOCK_EX";
    case LOCK_UN: return "LOCK_UN";
    default: return "?";
    }
}

} // namespace

int bus_flock(int fd, int operation, int *error)
{
    bus_check_outside(fd);
    *error = 0;
    const int kind = operation & ~LOCK_NB;
    if (kind == LOCK_UN) {
        bus_unlock(fd);
    } else if (kind == LOCK_SH || kind == LOCK_EX) {
        // Shared and exclusive alike: the tool wants one update per bus.
        for (;;) {
            int holder = __atomic_load_n(&board().bus_lock_pid, __ATOMIC_ACQUIRE);
            // The lock belongs to the process and is not counted: locking again succeeds at once,
            // and a single unlock releases it.
            if (holder == getpid())
                break;
            // The exchange expects the holder read above, either 0 or a dead process. If another
            // process gets in first the exchange fails, and the lock is not taken twice.
            if (!lock_held_by_other() &&
                __atomic_compare_exchange_n(&board().bus_lock_pid, &holder, getpid(), false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE))
                break;
            if (operation & LOCK_NB) {
                *error = EWOULDBLOCK;
                break;
            }
            // Ten milliseconds between attempts.
            const timespec pause = {0, 10000000};
            syscall(SYS_nanosleep, &pause, nullptr); // real time: the holder's run goes on meanwhile
        }
    } else {
        *error = EINVAL;
    }
    line_start("flock %s%s", lock_name(operation), (operation & LOCK_NB) ? "|LOCK_NB" : "");
    line_result(0, *error);
    line_end();
    return *error ? -1 : 0;
}

void bus_unlock(int fd)
{
    if (!find(fd))
        return;
    int self = getpid();
    // Clears the lock only if this process holds it, so unlocking without holding changes nothing.
    // As the owner is the process, forgetting any of its bus descriptors lets go of the lock.
    __atomic_compare_exchange_n(&board().bus_lock_pid, &self, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

ssize_t bus_read(int fd, void *buf, size_t count, int *error)
{
    bus_check_outside(fd);
    bus_fd &b = *find(fd);
    // A longer request is shortened, not refused: asking for 10000 bytes reads 8192 and returns
    // that. The cut also makes the length fit the message's 16-bit field.
    const size_t len = count < TRANSFER_MAX ? count : TRANSFER_MAX;
    i2c_message m{b.address, static_cast<uint16_t>((b.flags & I2C_M_TEN) | I2C_M_RD), static_cast<uint8_t *>(buf),
                  static_cast<uint16_t>(len)};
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
    bus_check_outside(fd);
    bus_fd &b = *find(fd);
    const size_t len = count < TRANSFER_MAX ? count : TRANSFER_MAX;
    // The kernel copies the bytes first; the models never write through them.
    static uint8_t copy[TRANSFER_MAX];
    memcpy(copy, buf, len);
    i2c_message m{b.address, static_cast<uint16_t>(b.flags & I2C_M_TEN), copy, static_cast<uint16_t>(len)};
    *error = transfer(&m, 1);
    line_start("write 0x%02x", b.address);
    // The bytes are listed before the result and also on failure, so the transcript shows what was
    // attempted.
    line_bytes(copy, len);
    line_result(static_cast<long>(len), *error);
    line_end();
    flush_events();
    return *error ? -1 : static_cast<ssize_t>(len);
}

int bus_ioctl(int fd, unsigned long request, void *arg, int *error)
{
    bus_check_outside(fd);
    bus_fd &b = *find(fd);
    int result = 0;
    // The same argument is a plain number for the address, count and flag requests, and a pointer
    // for the others.
    const auto value = reinterpret_cast<unsigned long>(arg);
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
    // The only request whose success returns something other than 0: the number of messages.
    case I2C_RDWR:
        *error = rdwr(static_cast<i2c_rdwr_ioctl_data *>(arg), &result);
        break;
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        *error = adapter_setting(request, value);
        break;
    case I2C_TENBIT:
        client_flag(b, request, value, I2C_M_TEN);
        *error = 0;
        break;
    case I2C_PEC:
        client_flag(b, request, value, I2C_CLIENT_PEC);
        *error = 0;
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
