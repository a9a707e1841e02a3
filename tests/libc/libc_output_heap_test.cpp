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

void capture(const char* data, size_t size) { writes.emplace_back(data, size); }

std::string joined() {
  std::string all;
  for (const std::string& w : writes) all += w;
  return all;
}

class LibcOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    libc_write_hook = nullptr;
    libc_flush();  // drop whatever an earlier test left behind
    writes.clear();
    libc_write_hook = capture;
  }
  void TearDown() override { libc_write_hook = nullptr; }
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
  libc_write_hook = nullptr;
  std::string big(5000, '\n');
  mg_printf("%s", big.c_str());
  libc_write_hook = capture;
  mg_printf("after\n");
  EXPECT_EQ(joined(), "after\r\n");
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
