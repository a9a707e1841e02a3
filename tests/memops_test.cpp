// Block copy, block fill and the byte swaps.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "platform/sim/sim.h"
#include "vorn/display/memops.h"

namespace {

// Fills the buffers before each call, so a byte written by mistake before or after the block shows
// up as a changed value.
const uint8_t kUntouched = 0xCC;

struct RangeCase {
    uint32_t offset;  // start inside the buffer, to cover unaligned blocks
    uint32_t count;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << "offset " << c.offset << " count " << c.count; }

// The counts leave 0, 1, 2 and 3 bytes after whole words (64, 17, 6, 3), and a count of 0 must
// write nothing. A new range has to keep 8 + offset + count within the 96 bytes of the buffers.
const RangeCase kRanges[] = {
    {0, 0}, {3, 0}, {0, 3}, {1, 3}, {0, 5}, {2, 5}, {0, 6}, {3, 6}, {1, 17}, {0, 64},
};

class BlockFill : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BlockFill, WritesExactlyCountBytes) {
    const RangeCase& c = GetParam();
    uint8_t buffer[96];
    memset(buffer, kUntouched, sizeof buffer);
    block_fill(buffer + 8 + c.offset, 0xAB, c.count);
    for (uint32_t i = 0; i < sizeof buffer; i++) {
        bool inside = i >= 8 + c.offset && i < 8 + c.offset + c.count;
        EXPECT_EQ(buffer[i], inside ? 0xAB : kUntouched) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, BlockFill, ::testing::ValuesIn(kRanges));

class BlockCopy : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BlockCopy, CopiesExactlyCountBytes) {
    const RangeCase& c = GetParam();
    uint8_t source[96];
    // Seven is odd, so the 96 values stay distinct modulo 256 and bytes taken from a shifted
    // source position do not match.
    for (uint32_t i = 0; i < sizeof source; i++) source[i] = (uint8_t)(i * 7 + 1);
    uint8_t destination[96];
    memset(destination, kUntouched, sizeof destination);
    // Source and destination at different alignments.
    block_copy(destination + 8 + c.offset, source + 5, c.count);
    for (uint32_t i = 0; i < sizeof destination; i++) {
        bool inside = i >= 8 + c.offset && i < 8 + c.offset + c.count;
        // With offset 1 the first inside byte is 9, which expects source[5 + 9 - 8 - 1], that is
        // source[5] = 36.
        uint8_t expected = inside ? source[5 + i - 8 - c.offset] : kUntouched;
        EXPECT_EQ(destination[i], expected) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, BlockCopy, ::testing::ValuesIn(kRanges));

TEST(BlockCopy, RunsUpwardOneWordAtATime) {
    // Overlapping forward copy: each word read after the previous store.
    uint8_t buffer[16];
    for (int i = 0; i < 16; i++) buffer[i] = (uint8_t)('A' + i);
    // The second word is read from bytes 4 to 7 after ABCD was stored there, so bytes 8 to 11
    // become ABCD as well. A copy with memmove semantics would leave EFGH there.
    block_copy(buffer + 4, buffer, 8);
    EXPECT_EQ(0, memcmp(buffer, "ABCDABCDABCDMNOP", 16));
}

// The display window is followed by a guard page: a tail rounded up to a
// whole word would touch it. Runs in a child so that a fault fails the test.
struct TailCase {
    uint32_t count;
    bool copy;
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << (c.copy ? "copy " : "fill ") << c.count; }

class TailAtWindowEnd : public ::testing::TestWithParam<TailCase> {};

void write_tail_at_window_end(const TailCase& c) {
    uint8_t* end = sim::video_window() + 0x10000;
    uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7};
    if (c.copy)
        block_copy(end - c.count, source, c.count);
    else
        block_fill(end - c.count, 0x5A, c.count);
    bool ok = true;
    for (uint32_t i = 0; i < c.count; i++)
        ok = ok && (end - c.count)[i] == (c.copy ? source[i] : 0x5A);
    // EXPECT_EXIT needs the child to end by itself: 0 means the block holds the right bytes, 2
    // that it does not, and a fault ends it by a signal, which also fails the test.
    exit(ok ? 0 : 2);
}

TEST_P(TailAtWindowEnd, StaysInsideTheBlock) {
    sim::reset();
    EXPECT_EXIT(write_tail_at_window_end(GetParam()), ::testing::ExitedWithCode(0), "");
}

// No count is a multiple of four. With 5 the block is one word and one byte, and a second whole
// word would reach three bytes past the window.
INSTANTIATE_TEST_SUITE_P(Counts, TailAtWindowEnd,
                         ::testing::Values(TailCase{1, false}, TailCase{3, false}, TailCase{5, false},
                                           TailCase{6, false}, TailCase{7, false}, TailCase{1, true},
                                           TailCase{3, true}, TailCase{5, true}, TailCase{7, true}));

TEST(SwapBytes, ReversesByteOrder) {
    struct Case16 { uint16_t in, out; };
    const Case16 cases16[] = {{0x1234, 0x3412}, {0x00FF, 0xFF00}, {0xFF00, 0x00FF}, {0, 0}, {0xA55A, 0x5AA5}};
    for (const Case16& c : cases16) EXPECT_EQ(swap_bytes16(c.in), c.out) << std::hex << c.in;

    // 0x80000001 sets the top and bottom bits, so a sign-extending shift would spoil the result.
    struct Case32 { uint32_t in, out; };
    const Case32 cases32[] = {{0x11223344, 0x44332211}, {0x000000FF, 0xFF000000},
                              {0x80000001, 0x01000080}, {0x00FF0000, 0x0000FF00}, {0, 0}};
    for (const Case32& c : cases32) EXPECT_EQ(swap_bytes32(c.in), c.out) << std::hex << c.in;
}

}  // namespace
