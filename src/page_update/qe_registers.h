// SPDX-License-Identifier: MIT
// Registers of the register-page boot loader (bus address 0x51).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t PAGE_FIRST_HALF = 0x00;  // window for page bytes 0..31
constexpr uint8_t PAGE_SECOND_HALF = 0x20; // window for page bytes 32..63
constexpr uint8_t CMD_FU_START = 0x48;     // 1 commits the page, 2 ends the upgrade
constexpr uint8_t CMD_PAGE_NO = 0x49;      // index of the page to commit
constexpr uint8_t CMD_PAGE_CHSM = 0x4A;    // read: MCU's checksum; write: checksum to commit
constexpr uint8_t CMD_BOOT_VERSION = 0x51; // boot loader version

constexpr uint8_t QE_FU_START_COMMIT = 1; // CMD_FU_START: commit the page
constexpr uint8_t QE_FU_START_STOP = 2;   // CMD_FU_START: end the upgrade

constexpr size_t QE_IMAGE_SIZE = 8192;
constexpr size_t QE_PAGE_SIZE = 64;
constexpr size_t QE_HALF_PAGE = 32;
constexpr size_t QE_MAX_PAGES = QE_IMAGE_SIZE / QE_PAGE_SIZE;
// A page whose checksum still differs after this many sends is given up.
constexpr int QE_MAX_PAGE_SENDS = 5;

constexpr size_t qe_page_count(size_t bytes)
{
    const size_t pages = (bytes + QE_PAGE_SIZE - 1) / QE_PAGE_SIZE;
    return pages < QE_MAX_PAGES ? pages : QE_MAX_PAGES;
}

// Percentage to report after a page step, or -1 when none is due yet.
constexpr long qe_progress_percent(size_t pages_done, size_t page_count)
{
    if (pages_done * 100 < page_count)
        return -1;
    return static_cast<long>(pages_done * 100 / page_count);
}
