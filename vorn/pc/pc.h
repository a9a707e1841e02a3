// The platform interface: the only way app/ and vorn/ reach the PC.
// Ports, DPMI functions, the video BIOS, display memory, interrupt control,
// the program's start, the process exit and the small heap. Each backend
// implements it (the host build a simulated PC, MEMGAUGE.EXE its own DOS
// runtime); nothing above this layer knows which one it runs on.
#pragma once

#include <stdint.h>
#include <stddef.h>

extern "C" {

// ---- port input and output -------------------------------------------
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);
// A 16-bit write; on an index port it carries the index in the low byte and
// the value in the high byte.
void outw(uint16_t port, uint16_t value);

// ---- interrupt vectors (DPMI 0x0204 / 0x0205) -------------------------
// A protected-mode far pointer in the form DPMI gives and takes it.
struct SavedVector {
    uint32_t offset;
    uint16_t selector;
};
void dpmi_get_vector(uint8_t vector, SavedVector* out);                 // 0x0204
void dpmi_set_vector(uint8_t vector, uint16_t selector, uint32_t offset); // 0x0205

// ---- other DPMI services ----------------------------------------------
// 0x000A: a data alias of `selector`. Returns 1 and stores the new selector,
// or 0 when the host refused (carry set).
uint8_t dpmi_create_alias(uint16_t selector, uint16_t* alias);
// 0x0100: a DOS memory block of `paragraphs` 16-byte units. Returns 1 and
// stores the real-mode segment and the block's selector, or 0 on failure.
uint8_t dpmi_alloc_dos(uint16_t paragraphs, uint16_t* segment, uint16_t* selector);
// 0x0101: gives back the DOS memory block whose selector `selector` 0x0100
// returned; the selector is freed with it. Returns 1, or 0 on failure.
uint8_t dpmi_free_dos(uint16_t selector);
// The DPMI real-mode call structure: the registers real mode starts with
// and ends with. The one definition of its layout; a backend whose assembly
// uses the offsets checks them against it when it is built.
struct __attribute__((packed)) RealModeCall {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
static_assert(sizeof(RealModeCall) == 50, "the DPMI real-mode call structure has 50 bytes");
// 0x0300: run real-mode interrupt `interrupt` (BH = 0, CX = 0) with the
// real-mode call structure at `rmcs`, which lies in the program's data
// segment (ES = data selector, EDI = its offset).
void dpmi_simulate_real_int(uint8_t interrupt, void* rmcs);
// Reads of a DOS block through its protected-mode selector.
uint8_t dos_block_read8(uint16_t selector, uint32_t offset);
uint16_t dos_block_read16(uint16_t selector, uint32_t offset);
uint32_t dos_block_read32(uint16_t selector, uint32_t offset);
void dos_block_write32(uint16_t selector, uint32_t offset, uint32_t value);

// ---- video BIOS --------------------------------------------------------
// Register-only INT 10h; the general registers go both ways.
struct BiosRegs {
    uint32_t eax, ebx, ecx, edx;
};
void bios_int10(BiosRegs* regs);

// ---- memory, selectors, handlers --------------------------------------
// The program's view of a linear address of the first megabyte
// (0xA0000 is the VGA graphics window).
volatile void* linear_address(uint32_t linear);
uint16_t code_selector(void);
uint16_t data_selector(void);
// The offset to install on a vector for an interrupt entry (see isr.h).
// On the simulated PC any function may be an entry.
uint32_t isr_offset(void (*entry)(void));

// ---- processor -----------------------------------------------------------
// Interrupt flag: save-and-disable, and restore what was saved.
uint32_t irq_save_disable(void);
void irq_restore(uint32_t saved);
// Called once per turn of every busy loop (nothing on DOS; time passes on
// the simulated PC).
void wait_hint(void);

// ---- the program -----------------------------------------------------------
// What the platform starts once the PC is ready, with the command line
// (the first text is the program's name); its result is the exit status.
// A program names its own entry function with PC_PROGRAM_ENTRY(function),
// at namespace scope in the file that defines that function.
int program_main(int argc, char** argv);
#define PC_PROGRAM_ENTRY(function) \
    extern "C" int program_main(int argc, char** argv) __attribute__((alias(#function)))

// ---- standard output's fate, standard error ----------------------------------
// Flushes standard output; then 1 when everything written to it so far got
// there, 0 when a write came up short (a full disk, a failed device): the
// program must not end as if its output were whole.
uint8_t stdout_intact(void);
// `text` and a line end on standard error, unbuffered; a failure is ignored
// (there is nowhere left to report it).
void stderr_line(const char* text);

// ---- process and heap ----------------------------------------------------
// Flushes standard output and ends the process with `status`.
[[noreturn]] void process_exit(int status);
// The small heap. heap_alloc returns null when it is exhausted.
void* heap_alloc(size_t size);
void heap_free(void* block);

}  // extern "C"
