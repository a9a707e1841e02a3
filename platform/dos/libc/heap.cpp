// The small heap: blocks laid end to end over one static arena, each with an
// 8-byte header (block size including the header, and a used flag). Allocation
// takes the first free block that fits and splits off the rest; free merges
// runs of free neighbours. The arena lives in BSS, which the runtime zeroes,
// and is laid out on first use, so no constructor is needed. The DOS loader
// finds the arena by its name, mg_heap_arena, to lend it elsewhere when
// memory is short; the heap is then closed before any use.
#include "mg_libc.h"

extern "C" {
alignas(8) unsigned char mg_heap_arena[MG_HEAP_SIZE];
}

namespace {

struct Header {
  uint32_t size;  // bytes, header included, a multiple of 8
  uint32_t used;
};

unsigned char* const arena = mg_heap_arena;
bool ready = false;
bool closed = false;

enum { MIN_BLOCK = 16 };

Header* at(uint32_t offset) { return reinterpret_cast<Header*>(arena + offset); }

void prepare() {
  if (ready) return;
  at(0)->size = MG_HEAP_SIZE;
  at(0)->used = 0;
  ready = true;
}

}  // namespace

extern "C" void mg_heap_close(void) {
  closed = true;
}

extern "C" void* mg_malloc(size_t size) {
  if (closed) return nullptr;
  prepare();
  if (size > MG_HEAP_SIZE) return nullptr;
  uint32_t need = static_cast<uint32_t>((size + MG_HEAP_OVERHEAD + 7) & ~static_cast<size_t>(7));
  if (need < MIN_BLOCK) need = MIN_BLOCK;
  for (uint32_t off = 0; off < MG_HEAP_SIZE; off += at(off)->size) {
    Header* h = at(off);
    if (h->used || h->size < need) continue;
    if (h->size - need >= MIN_BLOCK) {
      Header* rest = at(off + need);
      rest->size = h->size - need;
      rest->used = 0;
      h->size = need;
    }
    h->used = 1;
    return arena + off + MG_HEAP_OVERHEAD;
  }
  return nullptr;
}

extern "C" void* mg_calloc(size_t count, size_t size) {
  if (size != 0 && count > MG_HEAP_SIZE / size) return nullptr;
  void* p = mg_malloc(count * size);
  if (p != nullptr) mg_memset(p, 0, count * size);
  return p;
}

extern "C" void mg_free(void* block) {
  if (block == nullptr || !ready || closed) return;
  unsigned char* p = static_cast<unsigned char*>(block);
  // Only a block this heap handed out and still counts as used is freed;
  // anything else is ignored rather than allowed to corrupt the arena.
  bool found = false;
  for (uint32_t off = 0; off < MG_HEAP_SIZE; off += at(off)->size) {
    if (arena + off + MG_HEAP_OVERHEAD == p) {
      if (at(off)->used) {
        at(off)->used = 0;
        found = true;
      }
      break;
    }
  }
  if (!found) return;
  for (uint32_t off = 0; off < MG_HEAP_SIZE; off += at(off)->size) {
    Header* h = at(off);
    if (h->used) continue;
    while (off + h->size < MG_HEAP_SIZE && !at(off + h->size)->used) h->size += at(off + h->size)->size;
  }
}
