// SPDX-License-Identifier: MIT
#include "responder_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "board/settings.h"
#include "board/verdict.h"
#include "shared/sim_names.h"

// Writes the flash verdict of the board's models to the file the environment names, or does
// nothing when none is named. The image to judge against is optional: it is loaded into an
// anonymous mapping first, then the report is formatted into a static buffer and written out.
void responder_report()
{
    const char *path = getenv(mcusim::ENV_RESPONDER_REPORT);
    if (!path || !*path)
        return;
    // The image buffer is as large as the largest flash: not on the stack.
    const size_t cap = mcusim::largest_flash() + 1;
    void *buffer = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mcusim::launch_image image{false, nullptr, 0, 0};
    const char *image_path = getenv(mcusim::ENV_RESPONDER_IMAGE);
    char why[160];
    // Without a mapping or an image path the read is skipped and image keeps its empty initial
    // value. A failed read is only logged, and the report is still written.
    if (buffer != MAP_FAILED && image_path && *image_path &&
        !mcusim::read_judged_image(image_path, static_cast<uint8_t *>(buffer), cap, image, why, sizeof why))
        fprintf(stderr, "responder: cannot read the image %s: %s\n", image_path, why);
    FILE *out = fopen(path, "w");
    if (!out) {
        fprintf(stderr, "responder: cannot write the report %s: %s\n", path, strerror(errno));
        return;
    }
    static char report[mcusim::FLASH_REPORT_SIZE];
    mcusim::flash_report(mcusim::board(), image, report, sizeof report);
    fputs(report, out);
    fclose(out);
}
