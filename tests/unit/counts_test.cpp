// SPDX-License-Identifier: MIT
// Checksum, page and block arithmetic, progress sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mcu_types.h"
#include "mcu_version.h"
#include "qe_registers.h"
#include "xo_blocks.h"

// Pins small pure functions against tables of hand-worked results, so no device is needed and the
// tests run in any order. The inputs sit on both sides of each rounding, wrapping or capping
// boundary, where an off-by-one would show. The page progress test goes through a helper that
// replays a whole run, because what matters there is the sequence of reports and not one value.
TEST(Checksum, SumModulo256WithFFFoldedToZero)
{
    const std::vector<uint8_t> zeros(64, 0);
    EXPECT_EQ(mcu_checksum(zeros), 0x00);

    std::vector<uint8_t> block(64, 0);
    block[0] = 0xFF; // sums to 0xFF
    EXPECT_EQ(mcu_checksum(block), 0x00);
    block[0] = 0xFE;
    EXPECT_EQ(mcu_checksum(block), 0xFE);
    // block[0] still holds 0xFE from the step above, so the sum is 0xFE + 0x03.
    block[63] = 0x03; // 0x101 wraps to 0x01
    EXPECT_EQ(mcu_checksum(block), 0x01);

    std::vector<uint8_t> ones(56, 1);
    EXPECT_EQ(mcu_checksum(ones), 56);
    ones.assign(255, 1); // 0xFF again, reached by wrapping nothing
    EXPECT_EQ(mcu_checksum(ones), 0x00);
    // The fold to zero applies to the reduced sum: 511 mod 256 is 255, which then becomes 0.
    ones.assign(511, 1); // 511 = 0x1FF
    EXPECT_EQ(mcu_checksum(ones), 0x00);
}

TEST(PageCount, RoundsUpAndStopsAt128)
{
    // 65 bytes need a second 64-byte page; 9000 bytes would need 141 pages and are capped at 128.
    const struct { size_t bytes, pages; } cases[] = {
        {1, 1}, {63, 1}, {64, 1}, {65, 2}, {128, 2}, {4096, 64}, {8191, 128}, {8192, 128}, {9000, 128},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qe_page_count(c.bytes), c.pages) << c.bytes << " bytes";
}

TEST(BlockCount, RoundsUpAndStopsAt585)
{
    // An exact multiple ends in a full block, not an empty one: 168 is 3 * 56. Of 32768 bytes, the
    // 8 beyond 585 * 56 are not counted.
    const struct { size_t bytes, blocks, last_length; } cases[] = {
        {5, 1, 5}, {56, 1, 56}, {57, 2, 1}, {168, 3, 56}, {5544, 99, 56}, {32760, 585, 56},
        {32768, 585, 56},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(xo_block_count(c.bytes), c.blocks) << c.bytes << " bytes";
        // Block numbers start at 1, so the block count is also the number of the last block.
        EXPECT_EQ(xo_block_length(c.bytes, c.blocks), c.last_length) << c.bytes << " bytes";
    }
    EXPECT_EQ(xo_block_length(57, 1), 56u);
}

// Percentages a page run reports when every page matches on the first send.
static std::vector<long> qe_progress(size_t pages)
{
    // The leading 0 is put in here, since qe_progress_percent gives -1 for zero pages done.
    std::vector<long> reported = {0};
    for (size_t done = 1; done <= pages; ++done)
        if (long p = qe_progress_percent(done, pages); p >= 0)
            reported.push_back(p);
    return reported;
}

TEST(PageProgress, FollowsPagesCommitted)
{
    EXPECT_EQ(qe_progress(1), (std::vector<long>{0, 100}));
    EXPECT_EQ(qe_progress(2), (std::vector<long>{0, 50, 100}));

    const std::vector<long> full = qe_progress(128);
    ASSERT_EQ(full.size(), 128u); // the first page step reports nothing: 100 < 128
    // Two pages done give 200 / 128, rounded down to 1.
    EXPECT_EQ(full[1], 1);
    EXPECT_EQ(full.back(), 100);
    EXPECT_EQ(std::count(full.begin(), full.end(), 3), 2); // 4 and 5 pages done
    EXPECT_EQ(qe_progress_percent(0, 128), -1);
}

TEST(VersionReading, OnlyTwoTo254AreVersions)
{
    // 128 would turn negative if the reading were narrowed to a signed byte.
    for (int reading : {2, 3, 128, 254})
        EXPECT_TRUE(mcu_version_valid(reading)) << reading;
    for (int reading : {-121, -5, -1, 0, 1, 255})
        EXPECT_FALSE(mcu_version_valid(reading)) << reading;
}
