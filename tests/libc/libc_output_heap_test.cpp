// Standard output's text-mode layer and the small heap of the DOS C library.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mg_libc.h"

namespace {

// Captures what the layer hands to the runtime's writer, write by write.
std::vector<std::string> writes;

size_t capture(const char* data, size_t size) {
  writes.emplace_back(data, size);
  return size;
}

std::string joined() {
  std::string all;
  for (const std::string& w : writes) all += w;
  return all;
}

class LibcOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    libc_stdout_open(capture);  // drops whatever an earlier test left behind
    writes.clear();
  }
  void TearDown() override { libc_stdout_open(nullptr); }
};

TEST_F(LibcOutput, LineFeedsBecomeCarriageReturnLineFeed) {
  struct Case {
    const char* text;
    const char* written;
  };
  static const Case kCases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no line end", "no line end"},
      {"\r\n", "\r\r\n"},  // every LF is translated, as DOS C runtimes do
      {"", ""},
  };
  for (const Case& c : kCases) {
    writes.clear();
    int n = mg_printf("%s", c.text);
    EXPECT_EQ(n, static_cast<int>(strlen(c.text))) << "the count is of characters formatted";
    EXPECT_EQ(joined(), c.written);
  }
}

TEST_F(LibcOutput, EachCallReachesTheWriterBeforeItReturns) {
  mg_printf("\nVESA mode not supported\n");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "\r\nVESA mode not supported\r\n");
  mg_putchar('x');
  EXPECT_EQ(joined(), "\r\nVESA mode not supported\r\nx");
  mg_puts("line");
  EXPECT_EQ(joined(), "\r\nVESA mode not supported\r\nxline\r\n");
  size_t count = writes.size();
  libc_flush();  // nothing buffered: no empty write
  EXPECT_EQ(writes.size(), count);
}

TEST_F(LibcOutput, RawWritesWaitForTheFlush) {
  mg_stdout_write("held\n", 5);
  EXPECT_TRUE(writes.empty());
  libc_flush();
  EXPECT_EQ(joined(), "held\r\n");
}

TEST_F(LibcOutput, LongOutputArrivesWholeAndInOrder) {
  std::string text, expected;
  for (int i = 0; i < 3000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    text += c;
    expected += c;
    if (i % 7 == 6) {
      text += '\n';
      expected += "\r\n";
    }
  }
  int n = mg_printf("%s", text.c_str());
  EXPECT_EQ(n, static_cast<int>(text.size()));
  EXPECT_EQ(joined(), expected);
  EXPECT_GT(writes.size(), 1u) << "the layer writes through a bounded buffer";
  for (const std::string& w : writes) {
    EXPECT_NE(w.back(), '\r') << "a CR LF pair is never split across writes";
  }
}

TEST_F(LibcOutput, OutputWithoutAWriterIsDroppedSafely) {
  libc_stdout_open(nullptr);
  std::string big(5000, '\n');
  mg_printf("%s", big.c_str());
  libc_stdout_open(capture);
  mg_printf("after\n");
  EXPECT_EQ(joined(), "after\r\n");
}

// A writer with room for `room` more bytes, as a nearly full disk: it takes
// what fits and reports how much that was.
size_t room = 0;
std::string on_disk;

size_t limited(const char* data, size_t size) {
  size_t n = size < room ? size : room;
  on_disk.append(data, n);
  room -= n;
  return n;
}

// Three calls, each its own write; the disk has room for `space` bytes.
// Wherever the cut falls, the file holds a clean beginning of the text, and
// the loss is reported once the writer came up short.
TEST(LibcOutputShort, ACutWriteIsRememberedAndNothingFollowsIt) {
  const std::string whole = "first\r\nsecond line\r\nthird\r\n";
  struct Case {
    size_t space;
    const char* kept;
    int intact;
  };
  static const Case kCases[] = {
      {0, "", 0},                                   // a full disk: nothing at all
      {3, "fir", 0},                                // inside the first write
      {7, "first\r\n", 0},                          // the first write whole, the second gets nothing
      {12, "first\r\nsecon", 0},                    // inside the second; the third would fit a byte
      {whole.size() - 1, "first\r\nsecond line\r\nthird\r", 0},
      {whole.size(), "first\r\nsecond line\r\nthird\r\n", 1},  // exactly enough
      {1000, "first\r\nsecond line\r\nthird\r\n", 1},
  };
  for (const Case& c : kCases) {
    room = c.space;
    on_disk.clear();
    libc_stdout_open(limited);
    mg_printf("first\n");
    mg_printf("second line\n");
    mg_puts("third");
    EXPECT_EQ(on_disk, c.kept) << "room " << c.space;
    EXPECT_EQ(libc_stdout_intact(), c.intact) << "room " << c.space;
    EXPECT_EQ(libc_stdout_intact(), c.intact) << "asking again, room " << c.space;
  }
  // A fresh start forgets the loss.
  room = 1000;
  on_disk.clear();
  libc_stdout_open(limited);
  mg_printf("again\n");
  EXPECT_EQ(on_disk, "again\r\n");
  EXPECT_EQ(libc_stdout_intact(), 1);
  libc_stdout_open(nullptr);
}

// Room that appears after a cut (a file deleted meanwhile, a critical error
// answered Fail once) takes nothing more: the output keeps no hole.
TEST(LibcOutputShort, NothingIsWrittenAfterACutEvenWhenRoomAppears) {
  room = 3;
  on_disk.clear();
  libc_stdout_open(limited);
  mg_printf("first\n");
  room = 1000;
  mg_printf("second\n");
  mg_putchar('x');
  EXPECT_EQ(on_disk, "fir");
  EXPECT_EQ(libc_stdout_intact(), 0);
  libc_stdout_open(nullptr);
}

TEST(LibcOutputShort, BytesStillBufferedCountAtTheQuestion) {
  room = 4;
  on_disk.clear();
  libc_stdout_open(limited);
  mg_stdout_write("held back\n", 10);  // buffered, not yet written
  EXPECT_EQ(on_disk, "");
  EXPECT_EQ(libc_stdout_intact(), 0) << "the question flushes, and that write is cut";
  EXPECT_EQ(on_disk, "held");
  libc_stdout_open(nullptr);
}

// ---- heap ---------------------------------------------------------------

bool aligned8(void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

// Fills the heap with blocks of `size` until it refuses; returns them.
std::vector<unsigned char*> fill_heap(size_t size) {
  std::vector<unsigned char*> blocks;
  for (;;) {
    unsigned char* p = static_cast<unsigned char*>(mg_malloc(size));
    if (p == nullptr) break;
    blocks.push_back(p);
    if (blocks.size() > MG_HEAP_SIZE) break;  // a heap that never says no
  }
  return blocks;
}

TEST(LibcHeap, BlocksAreDistinctAlignedAndHoldTheirContents) {
  std::vector<unsigned char*> blocks;
  for (size_t size : {1u, 50u, 7u, 8u, 100u, 0u, 333u, 50u}) {
    unsigned char* p = static_cast<unsigned char*>(mg_malloc(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(aligned8(p));
    memset(p, static_cast<int>(blocks.size() + 1), size);
    blocks.push_back(p);
  }
  size_t sizes[] = {1, 50, 7, 8, 100, 0, 333, 50};
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (size_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(blocks[i][k], i + 1) << "block " << i;
  }
  for (unsigned char* p : blocks) mg_free(p);
}

TEST(LibcHeap, ReturnsNullWhenExhaustedAndRecoversEverythingOnFree) {
  std::vector<unsigned char*> blocks = fill_heap(50);
  ASSERT_LE(blocks.size(), static_cast<size_t>(MG_HEAP_SIZE)) << "the heap never ran out";
  // 50 bytes take 64 with the header: the arena holds exactly that many.
  EXPECT_EQ(blocks.size(), static_cast<size_t>(MG_HEAP_SIZE / 64));
  EXPECT_EQ(mg_malloc(1), nullptr);
  // Free in an interleaved order so that merging has to join both sides.
  for (size_t i = 0; i < blocks.size(); i += 2) mg_free(blocks[i]);
  EXPECT_EQ(mg_malloc(100), nullptr) << "no two free neighbours yet";
  for (size_t i = 1; i < blocks.size(); i += 2) mg_free(blocks[i]);
  void* whole = mg_malloc(MG_HEAP_SIZE - MG_HEAP_OVERHEAD);
  EXPECT_NE(whole, nullptr) << "freed neighbours merge back into one block";
  EXPECT_EQ(mg_malloc(1), nullptr);
  mg_free(whole);
}

TEST(LibcHeap, FirstFitReusesAFreedBlock) {
  void* a = mg_malloc(50);
  void* b = mg_malloc(50);
  void* c = mg_malloc(50);
  ASSERT_TRUE(a && b && c);
  mg_free(b);
  void* again = mg_malloc(40);  // fits the hole b left
  EXPECT_EQ(again, b);
  mg_free(a);
  mg_free(again);
  mg_free(c);
  void* whole = mg_malloc(MG_HEAP_SIZE - MG_HEAP_OVERHEAD);
  EXPECT_NE(whole, nullptr);
  mg_free(whole);
}

TEST(LibcHeap, RefusesImpossibleSizesAndIgnoresForeignPointers) {
  EXPECT_EQ(mg_malloc(MG_HEAP_SIZE), nullptr);
  EXPECT_EQ(mg_malloc(static_cast<size_t>(-1)), nullptr);
  EXPECT_EQ(mg_calloc(static_cast<size_t>(-1) / 2, 4), nullptr);
  void* a = mg_malloc(50);
  ASSERT_NE(a, nullptr);
  int local = 0;
  mg_free(nullptr);
  mg_free(&local);
  mg_free(static_cast<char*>(a) + 8);  // inside a block, not its start
  mg_free(a);
  mg_free(a);  // a second free of the same block changes nothing
  void* b = mg_malloc(50);
  void* c = mg_malloc(50);
  EXPECT_EQ(b, a);
  EXPECT_NE(c, b) << "the double free must not hand the block out twice";
  mg_free(b);
  mg_free(c);
  unsigned char* z = static_cast<unsigned char*>(mg_calloc(10, 5));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(z[i], 0);
  mg_free(z);
}

// Closed (its arena lent to the DOS loader's page tables), the heap hands
// out nothing and never writes its arena, even where a block was handed out
// before. In a child process: the heap stays closed for good.
TEST(LibcHeap, ClosedItRefusesEverythingAndLeavesItsArenaAlone) {
  EXPECT_EXIT(
      {
        void* before = mg_malloc(64);
        if (before == nullptr) exit(2);
        mg_heap_close();
        memset(mg_heap_arena, 0xA5, MG_HEAP_SIZE);
        bool refused = mg_malloc(1) == nullptr && mg_malloc(64) == nullptr && mg_calloc(2, 8) == nullptr;
        mg_free(before);
        mg_free(nullptr);
        bool untouched = true;
        for (size_t i = 0; i < MG_HEAP_SIZE; ++i) untouched = untouched && mg_heap_arena[i] == 0xA5;
        exit(refused && untouched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LibcStrings, LengthCopyAndAsciiCase) {
  char buffer[16];
  EXPECT_EQ(mg_strcpy(buffer, "main"), buffer);
  EXPECT_STREQ(buffer, "main");
  EXPECT_EQ(mg_strlen(buffer), 4u);
  EXPECT_EQ(mg_strlen(""), 0u);
  for (int c = 0; c < 256; ++c) {
    int want = c >= 'a' && c <= 'z' ? c - 32 : c;
    ASSERT_EQ(mg_toupper(c), want) << c;
  }
  EXPECT_EQ(mg_tolower('V'), 'v');
  EXPECT_LT(mg_strcmp("abc", "abd"), 0);
  EXPECT_EQ(mg_strcmp("abc", "abc"), 0);
  char overlap[] = "abcdef";
  mg_memmove(overlap + 1, overlap, 4);
  EXPECT_STREQ(overlap, "aabcdf");
  mg_memmove(overlap, overlap + 2, 4);
  EXPECT_STREQ(overlap, "bcdfdf");
}

}  // namespace
