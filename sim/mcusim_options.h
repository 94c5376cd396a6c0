// The launcher's command line, checked and in the form the board needs.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct page_fault_setting {
    unsigned page;  // page index in the image
    unsigned times; // wrong checksums before the right one
};

struct mcusim_options {
    std::optional<std::string> build_info; // the file's bytes; none: no file
    bool no_bus = false;
    std::vector<unsigned> absent;
    std::vector<std::string> faults;       // normalised KIND[/0xRR]:N:ENAME
    std::vector<page_fault_setting> bad_checksums;
    std::string versions;                  // comma-separated readings
    std::optional<unsigned> boot_version;
    std::optional<long long> clock_start;
    std::vector<std::string> clock_backs;  // S@N
    bool real_time = false;
    bool shell = false;
    bool shell_echo = false;
    std::vector<std::string> shell_missing;
    std::string transcript;
    std::string report;
    std::string image;
    double timeout = 120;                  // real seconds; 0: none
    std::vector<std::string> runner;       // words of the runner command; none: run directly
    std::string preload;                   // library to preload; empty: the launcher's own
    bool help = false;
    std::vector<std::string> program;      // PROGRAM ARGS...
};

extern const char MCUSIM_USAGE[];

// Throws usage_error with a message for the user.
mcusim_options parse_options(int argc, char **argv);

// errno value of a name such as "EIO"; 0 if there is none.
int errno_by_name(const std::string &name);
