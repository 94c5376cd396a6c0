// SPDX-License-Identifier: MIT
// The examples as an integrator takes them over.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// RAUC's install hook refuses, before it runs the tool, a slot that is not
// the MCU's (a manifest that names the hook for another image) and a call
// without the image's path.
TEST(RaucHook, RefusesAnotherSlotAndAMissingImage)
{
    if (scenario::foreign_runner())
        GTEST_SKIP() << "the hook is a shell script that stops before it runs the tool";
    const std::string hook = documented::source_path("examples/rauc/flash-mcu.sh");
    const struct {
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        {{}, "flash-mcu: slot class '' is not the MCU's (mcu)\n"},
        {{"RAUC_SLOT_CLASS=rootfs", "RAUC_IMAGE_NAME=/run/rauc/bundle/rootfs.img"},
         "flash-mcu: slot class 'rootfs' is not the MCU's (mcu)\n"},
        {{"RAUC_SLOT_CLASS=mcu"}, "flash-mcu: no RAUC_IMAGE_NAME: the MCU image's path in the bundle\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.insert(argv.end(), {"/bin/sh", hook, "slot-install"});
        const scenario::run_result r = scenario::run_program(scenario::qe.board(), argv);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.flash("0x51"), "flash 0x51 untouched") << c.err;
    }
}

// Mender's update module: no rollback and no reboot, an artifact without
// exactly one file refused before the tool runs, and nothing done (nor
// printed) in the states it has no use for.
TEST(MenderModule, AnswersItsQueriesAndRefusesAnArtifactWithoutOneFile)
{
    if (scenario::foreign_runner())
        GTEST_SKIP() << "the module is a shell script that stops before it runs the tool";
    const std::string module = documented::source_path("examples/mender/mcu");
    const scenario::workdir empty, two;
    std::filesystem::create_directory(empty.path() + "/files");
    std::filesystem::create_directory(two.path() + "/files");
    two.file("files/a.bin", "a");
    two.file("files/b.bin", "b");
    const struct {
        std::string state, dir;
        int status;
        std::string out, err;
    } cases[] = {
        {"SupportsRollback", empty.path(), 0, "No\n", ""},
        {"NeedsArtifactReboot", empty.path(), 0, "No\n", ""},
        {"Download", empty.path(), 0, "", ""},
        {"ArtifactFailure", empty.path(), 0, "", ""},
        {"ArtifactInstall", empty.path(), 1, "",
         "mcu: the artifact must carry one MCU image; it has: " + empty.path() + "/files/*\n"},
        {"ArtifactInstall", two.path(), 1, "",
         "mcu: the artifact must carry one MCU image; it has: " + two.path() + "/files/a.bin " + two.path() +
             "/files/b.bin\n"},
    };
    for (const auto &c : cases) {
        const scenario::run_result r = scenario::run_program(scenario::qe.board(), {"/bin/sh", module, c.state, c.dir});
        EXPECT_EQ(r.status, c.status) << c.state;
        EXPECT_EQ(r.out, c.out) << c.state;
        EXPECT_EQ(r.err, c.err) << c.state;
        EXPECT_EQ(r.flash("0x51"), "flash 0x51 untouched") << c.state;
    }
}

} // namespace
