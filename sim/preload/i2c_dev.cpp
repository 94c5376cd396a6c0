// SPDX-License-Identifier: MIT
// Bus 0: the i2c-dev calls on its descriptors (bus_fds.h), answered the way
// the kernel's i2c-dev and i2c-core answer them for an adapter that offers
// plain I2C and SMBus emulation. SMBus calls become the messages i2c-core's
// emulation would send, so the MCU models see what they would see on the
// wire; each call writes one transcript line, whole.
#include "i2c_dev.h"

#include "bus_fds.h"
#include "run_points.h"

#include "board/bus.h"
#include "board/settings.h"
#include "board/transcript.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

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

constexpr size_t TRANSFER_MAX = 8192;  // i2c-dev's cap on one message
constexpr unsigned RDWR_MAX_MSGS = 42; // I2C_RDWR_IOCTL_MAX_MSGS
constexpr unsigned long BUS_FUNCS = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;

// The adapter's, shared by every client as in the kernel.
constinit unsigned long g_retries = 0;

// One call's transcript line, as its handler words it (sim/README.md has
// the forms); the call writes it whole once the handler is done.
struct call_line {
    char words[96] = "";
    const uint8_t *bytes = nullptr; // what the call carried, after the words
    size_t len = 0;
    bool result = true;      // " = VALUE" or " = -1 ENAME" follows
    long value = 0;
    bool bytes_last = false; // the bytes follow the result (a read's)
    const i2c_message *msgs = nullptr; // I2C_RDWR: each message, with its bytes
    unsigned msg_count = 0;
    bool said = true;        // a call refused before its arguments are read says nothing
};

void words(call_line &line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void words(call_line &line, const char *fmt, ...)
{
    const size_t used = strlen(line.words);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line.words + used, sizeof line.words - used, fmt, ap);
    va_end(ap);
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

int select_address(bus_fd &b, unsigned long request, unsigned long address, call_line &line)
{
    int error = 0;
    if (address > 0x3FF || (!(b.flags & I2C_M_TEN) && address > 0x7F)) {
        error = EINVAL;
    } else {
        const fault_probe probe{FAULT_ADDR, static_cast<int>(address)};
        error = fault_check(&probe, 1).error;
    }
    if (!error)
        b.address = static_cast<uint16_t>(address);
    words(line, "ioctl %s 0x%02lx", request_name(request), address);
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

// What an SMBus call carries besides its command byte, in one direction.
enum class payload : uint8_t {
    none,      // nothing
    byte,      // data->byte
    word,      // data->word, low byte first
    block,     // data->block: its length byte, then the bytes
    i2c_block, // data->block's bytes without their length byte
    refused,   // the emulation does not offer it
};
enum class line_form : uint8_t { quick, value, block };

// The transfer sizes as i2c-core's SMBus emulation sends them, and as the
// transcript says them (sim/README.md), one row each.
struct smbus_form {
    int size;
    const char *words[2]; // the transcript's, for a write and for a read
    payload sends;        // what a write sends after the command
    payload gets;         // what a read gets back
    bool command_first;   // a read sends the command first (else it is one message)
    bool both;            // sends its data, then reads: a process call
    line_form line;
};
constexpr smbus_form FORMS[] = {
    {I2C_SMBUS_QUICK, {"smbus-quick", "smbus-quick"}, payload::none, payload::none, false, false, line_form::quick},
    {I2C_SMBUS_BYTE, {"smbus-write-byte", "smbus-read-byte"}, payload::none, payload::byte, false, false,
     line_form::value},
    {I2C_SMBUS_BYTE_DATA, {"smbus-write", "smbus-read"}, payload::byte, payload::byte, true, false, line_form::value},
    {I2C_SMBUS_WORD_DATA, {"smbus-write-word", "smbus-read-word"}, payload::word, payload::word, true, false,
     line_form::value},
    {I2C_SMBUS_PROC_CALL, {"smbus-proc-call", "smbus-proc-call"}, payload::word, payload::word, true, true,
     line_form::value},
    // A block read's length comes from the device: the bus does not offer that.
    {I2C_SMBUS_BLOCK_DATA, {"smbus-block", "smbus-block"}, payload::block, payload::refused, true, false,
     line_form::block},
    {I2C_SMBUS_BLOCK_PROC_CALL, {"smbus-block", "smbus-block"}, payload::refused, payload::refused, true, true,
     line_form::block},
    {I2C_SMBUS_I2C_BLOCK_DATA, {"smbus-block", "smbus-block"}, payload::i2c_block, payload::i2c_block, true, false,
     line_form::block},
};

// i2c-dev's sizes, of which I2C_SMBUS_I2C_BLOCK_BROKEN is read as an I2C block.
const smbus_form *form_of(uint32_t size)
{
    for (const smbus_form &f : FORMS)
        if (static_cast<uint32_t>(f.size) == size)
            return &f;
    return nullptr;
}

// The bytes a payload puts on the wire at `out`; how many.
size_t payload_bytes(payload p, const i2c_smbus_data &data, uint8_t *out)
{
    switch (p) {
    case payload::byte: out[0] = data.byte; return 1;
    case payload::word:
        out[0] = static_cast<uint8_t>(data.word & 0xFF);
        out[1] = static_cast<uint8_t>(data.word >> 8);
        return 2;
    case payload::block: memcpy(out, data.block, data.block[0] + 1u); return data.block[0] + 1u;
    case payload::i2c_block: memcpy(out, data.block + 1, data.block[0]); return data.block[0];
    case payload::none:
    case payload::refused: break;
    }
    return 0;
}

// How many bytes a read of the payload asks for.
uint16_t payload_length(payload p, const i2c_smbus_data *data)
{
    switch (p) {
    case payload::byte: return 1;
    case payload::word: return 2;
    case payload::i2c_block: return data->block[0];
    case payload::none:
    case payload::block:
    case payload::refused: break;
    }
    return 0;
}

// The bytes read, into the call's data.
void payload_take(payload p, const uint8_t *in, i2c_smbus_data &data)
{
    switch (p) {
    case payload::byte: data.byte = in[0]; break;
    case payload::word: data.word = static_cast<uint16_t>(in[0] | in[1] << 8); break;
    case payload::i2c_block: memcpy(data.block + 1, in, data.block[0]); break;
    case payload::none:
    case payload::block:
    case payload::refused: break;
    }
}

bool is_block(payload p)
{
    return p == payload::block || p == payload::i2c_block;
}

// What i2c_smbus_xfer_emulated sends for one SMBus call, and what the
// caller gets back. `data` is the call's own (possibly null for the sizes
// that carry none).
int smbus_emulated(const bus_fd &b, bool read, uint8_t command, const smbus_form &f, i2c_smbus_data *data)
{
    read = read || f.both;
    if ((read ? f.gets : f.sends) == payload::refused)
        return EOPNOTSUPP;
    if ((is_block(f.sends) || is_block(f.gets)) && data->block[0] > I2C_SMBUS_BLOCK_MAX)
        return EINVAL;
    uint8_t buf0[I2C_SMBUS_BLOCK_MAX + 3] = {command};
    uint8_t buf1[I2C_SMBUS_BLOCK_MAX + 2] = {};
    const uint16_t flags = b.flags & I2C_M_TEN;
    i2c_message msg[2] = {{b.address, flags, buf0, 1}, {b.address, static_cast<uint16_t>(flags | I2C_M_RD), buf1, 0}};
    unsigned count = 1;
    if (f.line == line_form::quick) {
        msg[0].len = 0;
        msg[0].flags = flags | (read ? I2C_M_RD : 0); // the direction is the data
    } else if (read && !f.command_first) {
        msg[0].flags = I2C_M_RD | flags;
        msg[0].len = payload_length(f.gets, data);
    } else {
        if (!read || f.both)
            msg[0].len = static_cast<uint16_t>(1 + payload_bytes(f.sends, *data, buf0 + 1));
        if (read) {
            msg[1].len = payload_length(f.gets, data);
            count = 2;
        }
    }
    const bool wants_pec = (b.flags & I2C_CLIENT_PEC) && f.line != line_form::quick && f.gets != payload::i2c_block;
    uint8_t partial_pec = 0;
    if (wants_pec) {
        if (!(msg[0].flags & I2C_M_RD)) {
            if (count == 1) {
                buf0[msg[0].len] = message_pec(0, msg[0]);
                ++msg[0].len;
            } else {
                partial_pec = message_pec(0, msg[0]);
            }
        }
        if (msg[count - 1].flags & I2C_M_RD)
            ++msg[count - 1].len;
    }
    int error = transfer(msg, count);
    if (error)
        return error;
    if (wants_pec && (msg[count - 1].flags & I2C_M_RD)) {
        i2c_message &last = msg[count - 1];
        const uint8_t received = last.buf[--last.len];
        if (received != message_pec(partial_pec, last))
            return EBADMSG;
    }
    if (read)
        payload_take(f.gets, msg[count - 1].buf, *data);
    return 0;
}

// The transcript's words for one SMBus call.
void smbus_words(const bus_fd &b, bool read, uint8_t command, const smbus_form &f, const i2c_smbus_data *data,
                 int error, call_line &line)
{
    const char *name = f.words[read];
    const unsigned a = b.address;
    switch (f.line) {
    case line_form::quick: words(line, "%s 0x%02x %c", name, a, read ? 'r' : 'w'); return;
    case line_form::block:
        words(line, "%s 0x%02x 0x%02x size %d %c", name, a, command, f.size, read ? 'r' : 'w');
        if (!error && data) {
            line.bytes = data->block + 1;
            line.len = data->block[0] <= I2C_SMBUS_BLOCK_MAX ? data->block[0] : 0;
        }
        return;
    case line_form::value: break;
    }
    words(line, "%s 0x%02x", name, a);
    if (!read || f.command_first)
        words(line, " 0x%02x", command);
    const payload written = read || f.both ? payload::none : f.sends;
    if (written == payload::byte)
        words(line, " 0x%02x", data->byte);
    else if (written == payload::word)
        words(line, " 0x%04x", data->word);
    // What a read got stands for its result.
    if (!error && (read || f.both)) {
        words(line, f.gets == payload::word ? " = 0x%04x" : " = 0x%02x",
              f.gets == payload::word ? data->word : data->byte);
        line.result = false;
    }
}

// i2cdev_ioctl_smbus: the checks of i2c-dev, then the emulation.
int smbus(const bus_fd &b, i2c_smbus_ioctl_data *d, call_line &line)
{
    if (!d) {
        line.said = false;
        return EFAULT;
    }
    const bool broken_block = d->size == I2C_SMBUS_I2C_BLOCK_BROKEN;
    const smbus_form *form = form_of(broken_block ? I2C_SMBUS_I2C_BLOCK_DATA : d->size);
    const bool read = d->read_write == I2C_SMBUS_READ;
    int error = 0;
    if (!form || (!read && d->read_write != I2C_SMBUS_WRITE))
        error = EINVAL;
    else if (!d->data && !(d->size == I2C_SMBUS_QUICK || (d->size == I2C_SMBUS_BYTE && !read)))
        error = EINVAL;
    if (error) {
        words(line, "ioctl I2C_SMBUS size %u", d->size);
        return error;
    }
    i2c_smbus_data scratch{};
    i2c_smbus_data *data = d->data ? &scratch : nullptr;
    if (d->data)
        scratch = *d->data;
    if (broken_block && read)
        scratch.block[0] = I2C_SMBUS_BLOCK_MAX;
    error = smbus_emulated(b, read, d->command, *form, data);
    if (!error && d->data && (read || form->both))
        *d->data = scratch;
    smbus_words(b, read, d->command, *form, data, error, line);
    return error;
}

int rdwr(i2c_rdwr_ioctl_data *r, int *result, call_line &line)
{
    static i2c_message msgs[RDWR_MAX_MSGS];
    if (!r || !r->msgs) {
        line.said = false;
        return EINVAL;
    }
    int error = 0;
    if (r->nmsgs == 0 || r->nmsgs > RDWR_MAX_MSGS)
        error = EINVAL;
    for (unsigned i = 0; !error && i < r->nmsgs; ++i) {
        const i2c_msg &m = r->msgs[i];
        if (m.len > TRANSFER_MAX)
            error = EINVAL;
        else if (m.flags & I2C_M_RECV_LEN)
            error = EOPNOTSUPP; // the device's own length: the bus does not offer that
        else
            msgs[i] = {m.addr, m.flags, m.buf, m.len};
    }
    if (error) {
        words(line, "ioctl I2C_RDWR %u messages", r->nmsgs);
        return error;
    }
    error = transfer(msgs, r->nmsgs);
    words(line, "rdwr");
    line.msgs = msgs;
    line.msg_count = r->nmsgs;
    line.value = r->nmsgs;
    *result = static_cast<int>(r->nmsgs);
    return error;
}

// I2C_RETRIES and I2C_TIMEOUT take a count; the rest a flag or an address.
int adapter_setting(unsigned long request, unsigned long value, call_line &line)
{
    const int error = value > INT_MAX ? EINVAL : 0;
    if (!error && request == I2C_RETRIES)
        g_retries = value;
    words(line, "ioctl %s %lu", request_name(request), value);
    return error;
}

int client_flag(bus_fd &b, unsigned long request, unsigned long value, uint16_t flag, call_line &line)
{
    b.flags = static_cast<uint16_t>(value ? b.flags | flag : b.flags & ~flag);
    words(line, "ioctl %s %lu", request_name(request), value);
    return 0;
}

// The call's line, whole, and then what the MCUs made of its transfers.
void write_call(const call_line &line, int error)
{
    if (line.said && transcript_on()) {
        char heads[RDWR_MAX_MSGS][24];
        line_piece pieces[RDWR_MAX_MSGS + 2];
        unsigned n = 0;
        pieces[n++] = {line.words, line.bytes_last ? nullptr : line.bytes, line.bytes_last ? 0 : line.len};
        for (unsigned i = 0; i < line.msg_count; ++i) {
            const i2c_message &m = line.msgs[i];
            const bool read = m.flags & I2C_M_RD;
            snprintf(heads[i], sizeof heads[i], " %c%u@0x%02x", read ? 'r' : 'w', static_cast<unsigned>(m.len),
                     m.address);
            pieces[n++] = {heads[i], !read || !error ? m.buf : nullptr, !read || !error ? m.len : size_t{0}};
        }
        const result_words result(line.value, error);
        if (line.result)
            pieces[n++] = {result.text, line.bytes_last ? line.bytes : nullptr, line.bytes_last ? line.len : 0};
        record_pieces(pieces, n);
    }
    flush_events();
}

} // namespace

ssize_t bus_read(int fd, void *buf, size_t count, int *error)
{
    bus_check_outside(fd);
    bus_fd &b = *bus_fd_of(fd);
    const size_t len = count < TRANSFER_MAX ? count : TRANSFER_MAX;
    i2c_message m{b.address, static_cast<uint16_t>((b.flags & I2C_M_TEN) | I2C_M_RD), static_cast<uint8_t *>(buf),
                  static_cast<uint16_t>(len)};
    *error = transfer(&m, 1);
    call_line line;
    words(line, "read 0x%02x %zu", b.address, count);
    line.value = static_cast<long>(len);
    if (!*error) {
        line.bytes = m.buf;
        line.len = len;
        line.bytes_last = true;
    }
    write_call(line, *error);
    return *error ? -1 : static_cast<ssize_t>(len);
}

ssize_t bus_write(int fd, const void *buf, size_t count, int *error)
{
    bus_check_outside(fd);
    bus_fd &b = *bus_fd_of(fd);
    const size_t len = count < TRANSFER_MAX ? count : TRANSFER_MAX;
    // The kernel copies the bytes first; the models never write through them.
    static uint8_t copy[TRANSFER_MAX];
    memcpy(copy, buf, len);
    i2c_message m{b.address, static_cast<uint16_t>(b.flags & I2C_M_TEN), copy, static_cast<uint16_t>(len)};
    *error = transfer(&m, 1);
    call_line line;
    words(line, "write 0x%02x", b.address);
    line.bytes = copy;
    line.len = len;
    line.value = static_cast<long>(len);
    write_call(line, *error);
    return *error ? -1 : static_cast<ssize_t>(len);
}

int bus_ioctl(int fd, unsigned long request, void *arg, int *error)
{
    bus_check_outside(fd);
    bus_fd &b = *bus_fd_of(fd);
    int result = 0;
    const auto value = reinterpret_cast<unsigned long>(arg);
    call_line line;
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: *error = select_address(b, request, value, line); break;
    case I2C_FUNCS:
        *error = arg ? 0 : EFAULT;
        if (arg)
            *static_cast<unsigned long *>(arg) = BUS_FUNCS;
        words(line, "ioctl I2C_FUNCS");
        break;
    case I2C_SMBUS: *error = smbus(b, static_cast<i2c_smbus_ioctl_data *>(arg), line); break;
    case I2C_RDWR: *error = rdwr(static_cast<i2c_rdwr_ioctl_data *>(arg), &result, line); break;
    case I2C_RETRIES:
    case I2C_TIMEOUT: *error = adapter_setting(request, value, line); break;
    case I2C_TENBIT: *error = client_flag(b, request, value, I2C_M_TEN, line); break;
    case I2C_PEC: *error = client_flag(b, request, value, I2C_CLIENT_PEC, line); break;
    default:
        *error = ENOTTY;
        words(line, "ioctl 0x%lx", request);
        break;
    }
    write_call(line, *error);
    return *error ? -1 : result;
}

} // namespace mcusim
