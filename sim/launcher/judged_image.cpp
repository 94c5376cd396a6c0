// SPDX-License-Identifier: MIT
#include "judged_image.h"

#include <sys/stat.h>

#include "board/verdict.h"

judged_image load_image(const mcusim_options &o)
{
    judged_image image;
    std::string path = o.image;
    if (path.empty()) {
        // By default the image is what the tool is given last, if that is a file.
        if (o.program.size() < 2)
            return image;
        struct stat st{};
        path = o.program.back();
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return image;
    }
    image.bytes.resize(mcusim::largest_flash() + 1);
    mcusim::launch_image view;
    char why[160];
    if (!mcusim::read_judged_image(path.c_str(), image.bytes.data(), image.bytes.size(), view, why, sizeof why)) {
        // One the launcher may not read is still rehearsed: the program may
        // have the rights, or meet the refusal the device gives; the flash
        // is then reported as written.
        if (o.image.empty())
            return {};
        throw usage_error("--image: cannot read '" + path + "': " + why);
    }
    image.bytes.resize(view.held);
    image.size = view.size;
    image.known = true;
    return image;
}
