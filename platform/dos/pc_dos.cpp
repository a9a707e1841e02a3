// The platform interface on DOS: single instructions and calls of the DPMI
// host the program runs under (INT 31h, INT 10h, INT 21h), the built-in one
// or a resident host, and the program's start.
#include "vorn/pc/pc.h"
#include "platform/dos/cmdline.h"
#include "platform/dos/flush_sites.h"
#include "platform/dos/host_way.h"
#include "platform/dos/libc/mg_libc.h"

namespace {

// INT 21h AH=40h on `handle` in real mode, pointing DS:DX at the bytes where
// they are (the image lies in conventional memory). Returns how many bytes
// DOS took: fewer than `size` on a full disk, a closed handle or a critical
// error answered Fail.
size_t dos_write(uint16_t handle, const char* data, size_t size) {
    size_t taken = 0;
    while (taken < size) {
        uint32_t chunk = size - taken > 0x8000 ? 0x8000 : (uint32_t)(size - taken);
        uint32_t linear = (uint32_t)(uintptr_t)(data + taken);
        RealModeCall call = {};
        call.eax = 0x4000;
        call.ebx = handle;
        call.ecx = chunk;
        call.edx = linear & 15;
        call.ds = (uint16_t)(linear >> 4);
        dpmi_simulate_real_int(0x21, &call);
        uint32_t written = call.eax & 0xFFFF;
        if ((call.flags & 1) || written == 0) break;
        taken += written > chunk ? chunk : written;
    }
    return taken;
}

size_t dos_write_stdout(const char* data, size_t size) {
    return dos_write(1, data, size);
}

char argument_text[DOS_TAIL_MAX + DOS_ARGV_MAX];
char* argument_vector[DOS_ARGV_MAX + 1];

}  // namespace

extern "C" {

// From the link (image.ld).
extern uint8_t* const __flush_sites_start[];
extern uint8_t* const __flush_sites_end[];

// ---- ports ------------------------------------------------------------
uint8_t inb(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void outb(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

void outw(uint16_t port, uint16_t value) {
    asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port));
}

// ---- DPMI ---------------------------------------------------------------
void dpmi_get_vector(uint8_t vector, SavedVector* out) {
    uint32_t offset, selector;
    asm volatile("int $0x31"
                 : "=d"(offset), "=c"(selector)
                 : "a"(0x0204), "b"((uint32_t)vector)
                 : "cc", "memory");
    out->offset = offset;
    out->selector = (uint16_t)selector;
}

void dpmi_set_vector(uint8_t vector, uint16_t selector, uint32_t offset) {
    uint32_t eax = 0x0205;
    asm volatile("int $0x31"
                 : "+a"(eax)
                 : "b"((uint32_t)vector), "c"((uint32_t)selector), "d"(offset)
                 : "cc", "memory");
}

uint8_t dpmi_create_alias(uint16_t selector, uint16_t* alias) {
    uint32_t eax = 0x000A;
    uint8_t failed;
    asm volatile("int $0x31\n\tsetc %1"
                 : "+a"(eax), "=q"(failed)
                 : "b"((uint32_t)selector)
                 : "cc", "memory");
    if (failed) return 0;
    *alias = (uint16_t)eax;
    return 1;
}

uint8_t dpmi_alloc_dos(uint16_t paragraphs, uint16_t* segment, uint16_t* selector) {
    uint32_t eax = 0x0100, ebx = paragraphs, edx;
    uint8_t failed;
    asm volatile("int $0x31\n\tsetc %2"
                 : "+a"(eax), "+b"(ebx), "=q"(failed), "=d"(edx)
                 :
                 : "cc", "memory");
    if (failed) return 0;
    *segment = (uint16_t)eax;
    *selector = (uint16_t)edx;
    return 1;
}

uint8_t dpmi_free_dos(uint16_t selector) {
    uint32_t eax = 0x0101;
    uint8_t failed;
    asm volatile("int $0x31\n\tsetc %1"
                 : "+a"(eax), "=q"(failed)
                 : "d"((uint32_t)selector)
                 : "cc", "memory");
    return failed ? 0 : 1;
}

void dpmi_simulate_real_int(uint8_t interrupt, void* rmcs) {
    uint32_t eax = 0x0300;
    asm volatile("push %%es\n\t"
                 "push %%ds\n\t"
                 "pop %%es\n\t"
                 "int $0x31\n\t"
                 "pop %%es"
                 : "+a"(eax)
                 : "b"((uint32_t)interrupt), "c"(0u), "D"(rmcs)
                 : "cc", "memory");
}

uint8_t dos_block_read8(uint16_t selector, uint32_t offset) {
    uint32_t value;
    asm volatile("push %%fs\n\t"
                 "mov %w1, %%fs\n\t"
                 "movzbl %%fs:(%2), %0\n\t"
                 "pop %%fs"
                 : "=r"(value)
                 : "r"((uint32_t)selector), "r"(offset)
                 : "memory");
    return (uint8_t)value;
}

uint16_t dos_block_read16(uint16_t selector, uint32_t offset) {
    uint32_t value;
    asm volatile("push %%fs\n\t"
                 "mov %w1, %%fs\n\t"
                 "movzwl %%fs:(%2), %0\n\t"
                 "pop %%fs"
                 : "=r"(value)
                 : "r"((uint32_t)selector), "r"(offset)
                 : "memory");
    return (uint16_t)value;
}

uint32_t dos_block_read32(uint16_t selector, uint32_t offset) {
    uint32_t value;
    asm volatile("push %%fs\n\t"
                 "mov %w1, %%fs\n\t"
                 "movl %%fs:(%2), %0\n\t"
                 "pop %%fs"
                 : "=r"(value)
                 : "r"((uint32_t)selector), "r"(offset)
                 : "memory");
    return value;
}

void dos_block_write32(uint16_t selector, uint32_t offset, uint32_t value) {
    asm volatile("push %%fs\n\t"
                 "mov %w0, %%fs\n\t"
                 "movl %2, %%fs:(%1)\n\t"
                 "pop %%fs"
                 :
                 : "r"((uint32_t)selector), "r"(offset), "r"(value)
                 : "memory");
}

// ---- video BIOS ---------------------------------------------------------
void bios_int10(BiosRegs* regs) {
    uint32_t eax = regs->eax, ebx = regs->ebx, ecx = regs->ecx, edx = regs->edx;
    // The BIOS may change SI, DI and BP; the host returns them too.
    asm volatile("push %%ebp\n\t"
                 "push %%esi\n\t"
                 "push %%edi\n\t"
                 "int $0x10\n\t"
                 "pop %%edi\n\t"
                 "pop %%esi\n\t"
                 "pop %%ebp"
                 : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx)
                 :
                 : "cc", "memory");
    regs->eax = eax;
    regs->ebx = ebx;
    regs->ecx = ecx;
    regs->edx = edx;
}

// ---- memory, selectors, handlers ------------------------------------------
volatile void* linear_address(uint32_t linear) {
    return (volatile void*)(uintptr_t)linear;
}

uint16_t code_selector(void) {
    uint16_t selector;
    asm("mov %%cs, %0" : "=r"(selector));
    return selector;
}

uint16_t data_selector(void) {
    uint16_t selector;
    asm("mov %%ds, %0" : "=r"(selector));
    return selector;
}

uint32_t isr_offset(void (*entry)(void)) {
    return (uint32_t)(uintptr_t)entry;
}

// ---- processor ------------------------------------------------------------
uint32_t irq_save_disable(void) {
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

void irq_restore(uint32_t saved) {
    if (saved & 0x200)
        asm volatile("sti" : : : "memory");
    else
        asm volatile("cli" : : : "memory");
}

void wait_hint(void) {}

// ---- standard output's fate, standard error ----------------------------------
uint8_t stdout_intact(void) {
    return libc_stdout_intact() ? 1 : 0;
}

void stderr_line(const char* text) {
    dos_write(2, text, mg_strlen(text));
    dos_write(2, "\r\n", 2);
}

// ---- process and heap --------------------------------------------------------
[[noreturn]] void process_exit(int status) {
    libc_flush();
    asm volatile("int $0x21" : : "a"(0x4C00u | ((uint32_t)status & 0xFF)) : "memory");
    for (;;) asm volatile("hlt");
}

void* heap_alloc(size_t size) { return mg_malloc(size); }
void heap_free(void* block) { mg_free(block); }

// ---- start ----------------------------------------------------------------------
// Called by dos_start32 (entry32.asm) with the PSP's linear address.
[[noreturn]] void dos_main(uint32_t psp_linear) {
    libc_stdout_open(dos_write_stdout);
    // Short of memory under VCPI, the loader keeps its page tables in the
    // heap's arena: the program goes without a heap.
    if (dos_host_notes & dos_note_heap_lent) mg_heap_close();
    // Decided once, before any kernel runs: no flush inside a timed kernel
    // where WBINVD would fault.
    if (!flush_allowed(dos_host_way)) flush_sites_disable(__flush_sites_start, __flush_sites_end);
    const char* psp = (const char*)(uintptr_t)psp_linear;
    int argc = dos_split_command_tail(psp + 0x81, (uint8_t)psp[0x80], "MEMGAUGE",
                                      argument_text, argument_vector);
    int status = program_main(argc, argument_vector);
    process_exit(status & 0xFF);
}

}  // extern "C"
