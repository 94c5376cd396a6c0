// SPDX-License-Identifier: MIT
// The examples as an integrator takes them over.
#include <gtest/gtest.h>

#include <string>

#include "documented.h"
#include "family.h"
#include "harness.h"

namespace {

// SWUpdate's shell script handler run without the script's data (a bundle
// whose sw-description lacks it) says what is missing, at preinst before
// the install writes anything, and never hands the tool an empty path.
TEST(SwupdateHandler, WithoutItsImagePathSaysWhatIsMissing)
{
    if (scenario::foreign_runner())
        GTEST_SKIP() << "the handler is a shell script that stops before it runs the tool: there is no build of "
                        "the target's in it to run under MCUSIM_TEST_RUNNER";
    const std::string handler = documented::source_path("examples/swupdate/flash-mcu.sh");
    for (const char *phase : {"preinst", "postinst"}) {
        const scenario::run_result r = scenario::run_program(scenario::qe.board(), {"/bin/sh", handler, phase});
        EXPECT_EQ(r.status, 1) << phase;
        EXPECT_EQ(r.out, "") << phase;
        EXPECT_EQ(r.err, "flash-mcu: no MCU image path: the script's data in sw-description\n") << phase;
    }
}

} // namespace
