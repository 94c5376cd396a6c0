// SPDX-License-Identifier: MIT
// Frame layout and the image header rule of the framed boot loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <array>
#include <vector>

#include "xo_frames.h"
#include "messages.h"

// The call takes the block number's two bytes first, but on the wire they come last in the header,
// at offsets 4 and 5, after 0x12, the command, the fifth argument and the data length. Six header
// bytes and five of data make 11.
TEST(Frame, FiveByteBlockLayout)
{
    const uint8_t data[] = {0xAB, 0xCD, 0x00, 0x20, 0xC5};
    uint8_t frame[XO_MAX_FRAME] = {};
    const size_t size = xo_frame_build(frame, 0x00, 0x01, FRAME_CMD_DATA, 0x5F, sizeof data, data);
    ASSERT_EQ(size, 11u);
    const std::vector<uint8_t> expected = {0x12, 0x02, 0x5F, 0x05, 0x00, 0x01, 0xAB, 0xCD, 0x00, 0x20, 0xC5};
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + size), expected);
}

TEST(Frame, BlockNumberHighByteFirst)
{
    const std::vector<uint8_t> data(56, 0x11);
    // 255 and 256 sit on either side of the carry into the high byte; 585 is 2 * 256 + 73, so it
    // goes out as 2, 73.
    const struct { unsigned block; uint8_t high, low; } cases[] = {{1, 0, 1}, {255, 0, 0xFF}, {256, 1, 0}, {585, 2, 585 % 256}};
    for (const auto &c : cases) {
        uint8_t frame[XO_MAX_FRAME] = {};
        const size_t size = xo_frame_build(frame, static_cast<uint8_t>(c.block >> 8),
                                           static_cast<uint8_t>(c.block), FRAME_CMD_DATA, 0, data.size(), data.data());
        // 6 + 56 bytes, which makes frame[61] the last data byte.
        EXPECT_EQ(size, 62u);
        EXPECT_EQ(frame[3], 56);
        EXPECT_EQ(frame[4], c.high) << c.block;
        EXPECT_EQ(frame[5], c.low) << c.block;
        EXPECT_EQ(frame[61], 0x11);
    }
}

TEST(Frame, EmptyDataIsHeaderAlone)
{
    uint8_t frame[XO_MAX_FRAME];
    // The buffer starts uninitialised, so a known value goes in the first byte after the header.
    frame[6] = 0x77;
    // Four different values, so that two swapped fields would show.
    EXPECT_EQ(xo_frame_build(frame, 9, 8, 7, 6, 0, nullptr), 6u);
    EXPECT_EQ((std::array<uint8_t, 6>{frame[0], frame[1], frame[2], frame[3], frame[4], frame[5]}),
              (std::array<uint8_t, 6>{0x12, 7, 6, 0, 9, 8}));
    EXPECT_EQ(frame[6], 0x77); // nothing written past the header
}

TEST(Frame, OversizedDataIsRefusedBeforeTheBuffer)
{
    const std::vector<uint8_t> data(XO_BLOCK_SIZE + 1, 0x5A);
    // Cleared so that an earlier failure's errno cannot pass for this call's.
    errno = 0;
    testing::internal::CaptureStderr();
    const int result = xo_mcu_block_write(0, 1, FRAME_CMD_DATA, 0, data.size(), data.data(), true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(result, 0);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(err, messages::say(messages::XO_BLOCK_WRITE_FAILED, strerror(EMSGSIZE)));
}

// Offsets count from zero: 00 20 C5 must stand at 2 to 4, while bytes 0 and 1 may vary. Each
// refused row changes just one of the three.
TEST(HeaderRule, BytesTwoToFourAreFixed)
{
    const struct { std::array<uint8_t, 5> head; bool ok; } cases[] = {
        {{0x00, 0x00, 0x00, 0x20, 0xC5}, true},
        {{0xAB, 0xCD, 0x00, 0x20, 0xC5}, true},
        {{0x00, 0x00, 0x00, 0x20, 0xC4}, false},
        {{0x00, 0x00, 0x01, 0x20, 0xC5}, false},
        {{0x00, 0x00, 0x00, 0x21, 0xC5}, false},
        {{0x00, 0x00, 0x00, 0x20, 0x00}, false}, // a 4-byte file in a zeroed buffer
    };
    for (const auto &c : cases)
        EXPECT_EQ(xo_image_header_ok(c.head.data()), c.ok)
            << int(c.head[2]) << " " << int(c.head[3]) << " " << int(c.head[4]);
}
