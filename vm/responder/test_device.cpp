// SPDX-License-Identifier: MIT
// TEMPORARY stand-in for the MCU models, only for trying the virtual device
// until the models' library lands: it goes then, and nothing may build on it.
//
// Two plain register devices, at 0x50 and 0x51, each 256 registers behind an
// address pointer: a write [reg, bytes...] stores the bytes from reg on, a
// write [reg] moves the pointer, a read returns bytes from the pointer on.
// Messages run in order; one to any other address fails the transfer with
// ENXIO there.
//
// TEST_DEVICE_FAULT=N:WHAT[,N:WHAT...] makes the Nth transfer (from 1; `*`:
// every one) fail with errno WHAT (a name such as EREMOTEIO, or a number)
// before any of it runs, or, for WHAT=late, run and answer after the
// adapter's timeout. With RESULT set, every transfer is logged to
// $RESULT/transfers as
//   N w2@0x51 05 10 r1@0x51 -> 10 = ok | = ENXIO | = late
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/i2c.h>

#include "bus_transfer.h"

namespace {

constexpr int FAULTS_MAX = 16;

struct fault {
    unsigned transfer; // 0: every transfer
    int error;         // 0 with late
    bool late;
};

struct register_device {
    uint16_t address;
    uint8_t pointer;
    uint8_t regs[256];
};

register_device devices[] = {{0x50, 0, {}}, {0x51, 0, {}}};
fault faults[FAULTS_MAX];
int fault_count = -1; // not read yet
unsigned transfers = 0;
FILE *log_file = nullptr;

int errno_from_text(const char *text)
{
    char *end;
    const long number = strtol(text, &end, 10);
    if (end != text && *end == '\0')
        return static_cast<int>(number);
    for (int e = 1; e < 200; e++) {
        const char *name = strerrorname_np(e);
        if (name && strcmp(name, text) == 0)
            return e;
    }
    return -1;
}

void faults_read()
{
    fault_count = 0;
    const char *spec = getenv("TEST_DEVICE_FAULT");
    if (!spec)
        return;
    char text[256];
    snprintf(text, sizeof text, "%s", spec);
    char *save;
    for (char *item = strtok_r(text, ",", &save); item && fault_count < FAULTS_MAX;
         item = strtok_r(nullptr, ",", &save)) {
        char *what = strchr(item, ':');
        if (!what) {
            fprintf(stderr, "test_device: ignoring fault '%s' (want N:WHAT)\n", item);
            continue;
        }
        *what++ = '\0';
        fault f{item[0] == '*' ? 0U : static_cast<unsigned>(strtoul(item, nullptr, 10)), 0, false};
        if (strcmp(what, "late") == 0) {
            f.late = true;
        } else {
            f.error = errno_from_text(what);
            if (f.error <= 0) {
                fprintf(stderr, "test_device: ignoring fault '%s' (unknown errno)\n", what);
                continue;
            }
        }
        faults[fault_count++] = f;
    }
}

const fault *fault_for(unsigned transfer)
{
    for (int i = 0; i < fault_count; i++)
        if (faults[i].transfer == 0 || faults[i].transfer == transfer)
            return &faults[i];
    return nullptr;
}

register_device *device_at(uint16_t address)
{
    for (register_device &device : devices)
        if (device.address == address)
            return &device;
    return nullptr;
}

int run_message(const mcusim::i2c_message &msg)
{
    register_device *device = device_at(msg.address);
    if (!device)
        return ENXIO;
    if (msg.flags & I2C_M_RD) {
        for (unsigned i = 0; i < msg.len; i++)
            msg.buf[i] = device->regs[device->pointer++];
    } else if (msg.len > 0) {
        device->pointer = msg.buf[0];
        for (unsigned i = 1; i < msg.len; i++)
            device->regs[device->pointer++] = msg.buf[i];
    }
    return 0;
}

void log_transfer(const mcusim::i2c_message *msgs, unsigned count, const char *result)
{
    if (!log_file)
        return;
    fprintf(log_file, "%u", transfers);
    for (unsigned i = 0; i < count; i++) {
        const bool read = msgs[i].flags & I2C_M_RD;
        fprintf(log_file, " %c%u@0x%02x", read ? 'r' : 'w', msgs[i].len, msgs[i].address);
        if (msgs[i].flags & ~I2C_M_RD)
            fprintf(log_file, "/0x%04x", msgs[i].flags);
        if (!read)
            for (unsigned b = 0; b < msgs[i].len; b++)
                fprintf(log_file, " %02x", msgs[i].buf[b]);
    }
    bool arrow = false;
    for (unsigned i = 0; i < count && strcmp(result, "ok") == 0; i++) {
        if (!(msgs[i].flags & I2C_M_RD))
            continue;
        if (!arrow)
            fputs(" ->", log_file);
        arrow = true;
        for (unsigned b = 0; b < msgs[i].len; b++)
            fprintf(log_file, " %02x", msgs[i].buf[b]);
    }
    fprintf(log_file, " = %s\n", result);
    fflush(log_file);
}

void log_open()
{
    const char *dir = getenv("RESULT");
    if (!dir || !*dir || log_file)
        return;
    char path[512];
    snprintf(path, sizeof path, "%s/transfers", dir);
    log_file = fopen(path, "a");
}

} // namespace

namespace mcusim {

transfer_outcome bus_transfer(i2c_message *msgs, unsigned count)
{
    if (fault_count < 0) {
        faults_read();
        log_open();
    }
    transfers++;
    const fault *f = fault_for(transfers);
    if (f && !f->late) {
        log_transfer(msgs, count, strerrorname_np(f->error) ? strerrorname_np(f->error) : "error");
        return {f->error, false};
    }
    for (unsigned i = 0; i < count; i++) {
        const int error = run_message(msgs[i]);
        if (error) {
            log_transfer(msgs, count, strerrorname_np(error));
            return {error, false};
        }
    }
    log_transfer(msgs, count, f ? "late" : "ok");
    return {0, f != nullptr};
}

void responder_finish()
{
    log_open();
    if (log_file)
        fprintf(log_file, "finish after %u transfers\n", transfers);
}

} // namespace mcusim
