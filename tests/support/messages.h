// SPDX-License-Identifier: MIT
// The tool's messages as the tests hold it to them, each once: the printf
// format the tool is to print it with, and say() to fill one in. They are
// the tests' own statement of the texts, never the tool's code, so that a
// changed message fails a test.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace messages {

// Board detection and the command line.
inline constexpr char MACHINE_UNKNOWN[] = "Unable to determine machine type\n";
inline constexpr char UNKNOWN_ARGUMENT[] = "Unknown argument: '%s'\n";
inline constexpr char USAGE[] = "Usage: [--test] %s [image]\n\tFor example:\n\t\t%s mcu.bin\n";
// The bus.
inline constexpr char DEVICE_NOT_OPENED[] = "Failed to open i2c device %s: %s\n";
inline constexpr char ADDRESS_NOT_SET[] = "Failed to set i2c address %d: %s\n";
inline constexpr char INTERFACE_NOT_OPENED[] = "Failed to open i2c interface\n";
inline constexpr char READ_FAILED[] = "i2c_smbus_read_byte_data failed for %s: %s\n";
inline constexpr char WRITE_FAILED[] = "i2c_smbus_write_byte_data failed for %s: %s\n";
inline constexpr char TEST_READ[] = "i2cget %s: (0x%02x)\n";
inline constexpr char TEST_WRITE[] = "i2cset: %s (0x%02x)\n";
inline constexpr char BUS_LOCKED[] = "%s is locked by another process\n";
// The control lines.
inline constexpr char COMMAND_NOT_COMPLETE[] = "Command '%s' did not complete\n";
// The image.
inline constexpr char IMAGE_NOT_OPENED[] = "Could not open %s (%s)\n";
inline constexpr char IMAGE_READ_ERROR[] = "'%s' read error\n"; // qe's words for an empty image too
inline constexpr char XO_IMAGE_INVALID[] = "File %s appears invalid\n";
// Without a line end where the tool's header check stands alone (test mode).
inline constexpr char XO_HEADER_INVALID[] =
    "File %s has invalid bytes - expecting start of file to be: XX:XX:00:20:C5 vs actual: XX:XX:%02x:%02x:%02x";
inline constexpr char IMAGE_TOO_LARGE[] = "File %s is too large, the MCU takes at most %zu bytes\n";
// The register-page update.
inline constexpr char QE_START[] = "qe_update_mcu(305)";
inline constexpr char BOOT_VERSION_UNKNOWN[] = "Failed to determine boot version: %s\n";
inline constexpr char QE_BLOCK_WRITE_FAILED[] = "i2c write failed: %s\n";
inline constexpr char QE_TEST_BLOCK_WRITE[] = "qe_mcu_block_write: (testing)  0x%02x\n";
inline constexpr char SENT_PAGE[] = "Sent block %ld - Data checksum is 0x%02X\n";
inline constexpr char RECEIVED_PAGE[] = "received block %ld - data checksum is 0x%02X\n";
inline constexpr char CHECKSUMS[] = "checksum 0x%02X - checksum local 0x%02X\n";
inline constexpr char WRONG[] = "Wrong %s!\n"; // the register or part: "PAGE_FIRST_HALF", "CMD_FU_START 1"
inline constexpr char WRONG_CHECKSUM[] = "Wrong checksum: 0x%02X (0x%02X)\n";
inline constexpr char CHECKSUM_NEVER_RIGHT[] = "Wrong checksum: page %ld still differs after 5 attempts!\n";
inline constexpr char UPGRADE_ERROR[] = "Upgrade Error!\nqe_update_mcu(414) ret=-1\n";
inline constexpr char UPGRADE_SUCCESS[] = "Upgrade Success!\n";
// The framed update.
inline constexpr char XO_BLOCK_WRITE_FAILED[] = "i2c write failed: %s"; // without a line end
inline constexpr char XO_TEST_TRIGGER[] = "xo_mcu_upgrade_trigger: (testing)";
inline constexpr char XO_TEST_FINISH[] = "xo_mcu_upgrade_finish: (testing)";
inline constexpr char XO_TEST_FRAME[] = "xo_mcu_block_write (%zu, %zu):"; // then each byte, and a line end
inline constexpr char XO_TEST_FRAME_BYTE[] = " 0x%02x";
inline constexpr char FINISHING[] = "Sending event to finish upgrade, and waiting for completion\n";
// Progress and the version probe.
inline constexpr char COMPLETE[] = "Complete: %zu%%\n";
inline constexpr char LOG_PROGRESS[] = "ZRT MCU flashing: %zu%% complete";
inline constexpr char VERSION_CHECK[] = "Version check (%s): ";
inline constexpr char VERSION_READ[] = "%d\n";
inline constexpr char VERSION_INVALID[] = "Invalid, reports %d\n";
// The run's end.
inline constexpr char FLASH_COMPLETE[] = "Flash complete, took %lld seconds\n";

// A message filled in: say(WRONG_CHECKSUM, 0x40, 0x41).
[[gnu::format(printf, 1, 2)]] inline std::string say(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

} // namespace messages
