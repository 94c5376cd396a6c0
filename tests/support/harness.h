// SPDX-License-Identifier: MIT
// Runs the real mcuflash under the simulated board and collects everything
// it did: exit status, stdout, stderr, the board's transcript and report.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
    std::string transcript;
    std::string report;

    // Transcript lines whose first word is one of `kinds` (all lines when empty).
    std::vector<std::string> events(std::initializer_list<std::string_view> kinds = {}) const;
    // The report's line for the MCU at `address`, as family::hex() writes it.
    std::string flash(std::string_view address) const;
    std::string lines() const; // the report's "lines ..." line
    // The transcript's fopen lines of anything but the build-information file.
    std::vector<std::string> image_opens() const;
};

// A scratch directory for one test, removed with it.
class workdir {
public:
    workdir();
    ~workdir();
    workdir(const workdir &) = delete;
    workdir &operator=(const workdir &) = delete;

    const std::string &path() const { return path_; }
    // Writes `bytes` to a file in the directory and returns its path.
    std::string file(const std::string &name, const std::vector<uint8_t> &bytes) const;
    std::string file(const std::string &name, std::string_view text) const;

private:
    std::string path_;
};

struct run_options {
    bool stdout_pipe_merged = false; // stdout and the commands' output share one pipe
    bool stdout_one_line = false;    // the reader of stdout goes away after the first line
    // A shell script that starts the program: "$@" is the program's command
    // line (under a runner, the runner's), as in `exec "$@" >&- 2>&-` for a
    // program started with stdout and stderr closed.
    std::string wrapper = "";
};

// mcusim [sim_options] -- mcuflash [args]; the transcript and report are collected.
run_result run(const std::vector<std::string> &sim_options, const std::vector<std::string> &args,
               const run_options &options = {});
// The same with a program other than mcuflash.
run_result run_program(const std::vector<std::string> &sim_options, const std::vector<std::string> &argv,
                       const run_options &options = {});

// The programs under test: the build's, unless the test's environment names
// others (a cross build: MCUFLASH_TEST_BIN, STATUS_PROBE_TEST_BIN,
// BOARD_CLIENT_TEST_BIN, SKIPPING_TOOL_TEST_BIN).
const std::string &mcuflash_path();
const std::string &status_probe_path();
// The helpers of the line-rule tests (tests/helpers/board_client.cpp,
// skipping_tool.cpp).
const std::string &board_client_path();
const std::string &skipping_tool_path();
// The programs run under a runner (MCUSIM_TEST_RUNNER: qemu-user).
bool foreign_runner();
// Why a test that needs the helpers for the runner's architecture cannot run,
// or empty when it can: under a runner, they must be named.
std::string helpers_missing();
// The tool built with another upgrade key (MCUFLASH_ALT_KEY_TEST_BIN), and that key.
const std::string &alt_key_mcuflash_path();
inline constexpr char alt_upgrade_key[] = MCUFLASH_ALT_UPGRADE_KEY;

// Deterministic pseudo-random image content.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);
// A framed-family image: random bytes with the required header bytes.
std::vector<uint8_t> xo_image(size_t size, uint32_t seed);

// The whole of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

// Lines of `text` as a vector (without line ends).
std::vector<std::string> split_lines(std::string_view text);
// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to);
// Hex byte list as the transcript prints it: "00 1f a0".
std::string hex_bytes(const uint8_t *data, size_t size);

// a followed by b: a board's options with a case's own.
inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace scenario
