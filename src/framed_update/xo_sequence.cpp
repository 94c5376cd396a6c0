#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "mcu_command.h"
#include "mcu_version.h"
#include "xo_update.h"

namespace {

// Counts the file's bytes up to one past the limit, without holding them.
bool file_too_large(FILE *file, size_t bytes_so_far)
{
    uint8_t chunk[512];
    size_t got;
    while (bytes_so_far <= XO_MAX_IMAGE && (got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes_so_far += got;
    return bytes_so_far > XO_MAX_IMAGE;
}

// Ends the process unless the file opens, starts with a valid header and fits the MCU.
void check_image(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file) {
        const int err = errno;
        fprintf(stderr, "Could not open %s (%s)\n", path, strerror(err));
        exit(1);
    }
    setvbuf(file, nullptr, _IONBF, 0); // no stdio buffer on the heap
    uint8_t head[XO_HEADER_BYTES] = {};
    const size_t bytes = fread(head, 1, sizeof head, file);
    const bool too_large = bytes == sizeof head && file_too_large(file, bytes);
    fclose(file);

    if (bytes < sizeof head) {
        fprintf(stderr, "File %s appears invalid\n", path);
        exit(1);
    }
    if (!xo_image_header_ok(head)) {
        xo_report_bad_header(path, head, true);
        exit(1);
    }
    if (too_large) {
        xo_refuse_too_large(path);
    }
}

} // namespace

bool xo_opening_steps(const char *path, bool test_mode)
{
    check_image(path);
    mcu_version_check("Pre-flash", 1, test_mode);
    if (!test_mode)
        mcu_run_command("gpio w mcu-download");
    const bool triggered = xo_mcu_upgrade_trigger(test_mode);
    sleep(1);
    return triggered;
}

void xo_closing_steps(bool test_mode)
{
    if (!test_mode) {
        mcu_reset_pulse(); // restarts the MCU while the download line still holds
        mcu_run_command("gpio c mcu-download");
    }
    sleep(5);
    mcu_version_check("Post-flash", 5, test_mode);
}
