// PROBE.EXE: exercises the DOS runtime and its DPMI host on their own,
// without the benchmark. One check per argument word; prints what it sees.
//   hello | way | args | cpu | dpmi | upcall | keyboard | rtc | ctrlc | int24 | abort
//   | spurious | wbinvd | ud | gp | div0 | fault13h | badstack | irq8fault | exit N
#include <stdint.h>
#include "vorn/pc/libc.h"
#include "vorn/pc/pc.h"
#include "vorn/pc/isr.h"
#include "platform/dos/host_way.h"

extern "C" {
volatile uint32_t probe_timer_count;
volatile uint32_t probe_key_count;
volatile uint8_t probe_key_byte;

void probe_timer_handler(void) {
    ++probe_timer_count;
    outb(0x20, 0x20);
}

void probe_key_handler(void) {
    probe_key_byte = inb(0x60);
    ++probe_key_count;
    outb(0x20, 0x20);
}

// Acknowledges the RTC (register C), as an IRQ 8 handler does, then faults
// while IRQ 8 is still in service on both 8259s.
void probe_rtc_fault_handler(void) {
    outb(0x70, 0x0C);
    inb(0x71);
    asm volatile("ud2");
}
}

PC_INTERRUPT_ENTRY(probe_timer_entry, probe_timer_handler);
PC_INTERRUPT_ENTRY(probe_key_entry, probe_key_handler);
PC_INTERRUPT_ENTRY(probe_rtc_fault_entry, probe_rtc_fault_handler);

namespace {

int same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

uint32_t bios_ticks(void) {
    return *(volatile uint32_t*)linear_address(0x46C);
}

void zero(void* p, size_t n) {
    for (size_t k = 0; k < n; ++k) ((volatile char*)p)[k] = 0;
}

void check_dpmi(int, char**) {
    SavedVector before, after;
    dpmi_get_vector(8, &before);
    dpmi_set_vector(8, code_selector(), isr_offset(probe_timer_entry));
    dpmi_get_vector(8, &after);
    printf("vector 8: %04x:%08x, set %04x:%08x\n", before.selector, (unsigned)before.offset,
           after.selector, (unsigned)after.offset);
    dpmi_set_vector(8, before.selector, before.offset);
    dpmi_get_vector(8, &after);
    printf("vector 8 restored: %s\n",
           after.selector == before.selector && after.offset == before.offset ? "yes" : "NO");
    uint16_t alias = 0;
    uint8_t ok = dpmi_create_alias(code_selector(), &alias);
    printf("alias of cs %04x: %u %04x\n", code_selector(), ok, alias);
    uint16_t segment = 0, selector = 0;
    ok = dpmi_alloc_dos(32, &segment, &selector);
    printf("dos block: %u segment %04x selector %04x\n", ok, segment, selector);
    RealModeCall call;
    zero(&call, sizeof call);
    call.eax = 0x4F00;
    call.es = segment;
    dpmi_simulate_real_int(0x10, &call);
    printf("4F00: ax %04x sig %c%c%c%c version %04x\n", (unsigned)(call.eax & 0xFFFF),
           dos_block_read8(selector, 0), dos_block_read8(selector, 1),
           dos_block_read8(selector, 2), dos_block_read8(selector, 3),
           dos_block_read16(selector, 4));
    // 0x0101: the block goes back to DOS, so the same size comes from the
    // same segment again; a freed selector, the code selector and an alias
    // are refused.
    ok = dpmi_free_dos(selector);
    uint8_t again = dpmi_free_dos(selector);
    uint8_t code = dpmi_free_dos(code_selector());
    uint8_t of_alias = dpmi_free_dos(alias);
    printf("dos block freed: %u, again %u, code selector %u, alias %u\n", ok, again, code, of_alias);
    uint16_t segment2 = 0, selector2 = 0;
    ok = dpmi_alloc_dos(32, &segment2, &selector2);
    printf("same block again: %s\n", ok && segment2 == segment ? "yes" : "NO");
    printf("freed again: %u\n", dpmi_free_dos(selector2));
    BiosRegs regs = {0x0F00, 0, 0, 0};
    bios_int10(&regs);
    printf("video mode %02x columns %u\n", (unsigned)(regs.eax & 0xFF),
           (unsigned)((regs.eax >> 8) & 0xFF));
    ok = dpmi_alloc_dos(0xFFFF, &segment, &selector);
    printf("too large block refused: %s\n", ok ? "NO" : "yes");
}

void check_upcall(int, char**) {
    SavedVector saved;
    dpmi_get_vector(8, &saved);
    dpmi_set_vector(8, code_selector(), isr_offset(probe_timer_entry));
    uint32_t bios_before = bios_ticks();
    uint32_t count_before = probe_timer_count;
    // INT 15h AH=86h waits in real mode (one second): the timer's IRQs then
    // arrive in real mode and must reach the handler here.
    RealModeCall call;
    zero(&call, sizeof call);
    call.eax = 0x8600;
    call.ecx = 0x000F;
    call.edx = 0x4240;
    call.flags = 0x0200;
    dpmi_simulate_real_int(0x15, &call);
    uint32_t during = probe_timer_count - count_before;
    uint32_t bios_during = bios_ticks() - bios_before;
    // and in protected mode, a busy second
    count_before = probe_timer_count;
    while (probe_timer_count - count_before < 18) wait_hint();
    dpmi_set_vector(8, saved.selector, saved.offset);
    uint32_t bios_after = bios_ticks();
    for (volatile uint32_t k = 0; k < 2000000 && bios_ticks() == bios_after; ++k) {}
    printf("timer in real mode: %u ticks to the handler, BIOS count +%u; BIOS count runs again: %s\n",
           (unsigned)during, (unsigned)bios_during, bios_ticks() != bios_after ? "yes" : "NO");
}

void check_keyboard(int, char**) {
    SavedVector saved;
    dpmi_get_vector(9, &saved);
    dpmi_set_vector(9, code_selector(), isr_offset(probe_key_entry));
    outb(0x60, 0xEE);  // echo: the controller answers 0xFA through IRQ 1
    for (volatile uint32_t k = 0; k < 1000000 && probe_key_count == 0; ++k) {}
    dpmi_set_vector(9, saved.selector, saved.offset);
    printf("keyboard: %u interrupts, byte %02x\n", (unsigned)probe_key_count, probe_key_byte);
}

void say_hello(int, char**) {
    printf("hello from protected mode, cs %04x ds %04x\n", code_selector(), data_selector());
}

// The way in as the program received it from the loader.
void show_way(int, char**) {
    static const char* const names[] = {"raw", "vcpi", "dpmi"};
    uint32_t way = dos_host_way;
    printf("way in: %s (%u)\n", way < sizeof names / sizeof names[0] ? names[way] : "unknown", (unsigned)way);
}

void show_args(int argc, char** argv) {
    printf("argc %d:", argc);
    for (int j = 0; j < argc; ++j) printf(" [%s]", argv[j]);
    printf("\n");
}

void check_cpu(int, char**) {
    uint32_t before, after;
    asm volatile("pushfl\n\tpopl %0\n\tmovl %0, %%eax\n\txorl $0x40000, %%eax\n\t"
                 "pushl %%eax\n\tpopfl\n\tpushfl\n\tpopl %1\n\tpushl %0\n\tpopfl"
                 : "=&r"(before), "=&r"(after) : : "eax", "cc");
    printf("alignment-check flag settable: %s\n", ((before ^ after) & 0x40000) ? "yes" : "no");
}

// INT 15h AH=83h: the RTC's IRQ 8 counts in the background; it arrives in
// protected mode and must reach the real-mode BIOS.
void check_rtc(int, char**) {
    uint16_t segment = 0, selector = 0;
    dpmi_alloc_dos(1, &segment, &selector);
    volatile uint8_t* flag = (volatile uint8_t*)linear_address((uint32_t)segment << 4);
    *flag = 0;
    RealModeCall call;
    zero(&call, sizeof call);
    call.eax = 0x8300;
    call.ecx = 0x0003;  // 200 ms
    call.edx = 0x0D40;
    call.es = segment;
    dpmi_simulate_real_int(0x15, &call);
    uint32_t start = bios_ticks();
    while (!(*flag & 0x80) && bios_ticks() - start < 40) wait_hint();
    printf("RTC event wait (IRQ 8 reflected): %s after %u BIOS ticks\n",
           (*flag & 0x80) ? "done" : "NOT done", (unsigned)(bios_ticks() - start));
}

void check_ctrlc(int, char**) {
    RealModeCall call;
    zero(&call, sizeof call);
    dpmi_simulate_real_int(0x23, &call);
    zero(&call, sizeof call);
    call.eax = 0x0800;  // Fail allowed
    dpmi_simulate_real_int(0x24, &call);
    printf("INT 23h returned; INT 24h answers AL=%u (3: fail)\n", (unsigned)(call.eax & 0xFF));
}

// The real-mode critical-error hook called directly with every combination
// of AH bits 3, 4 and 5 (Fail, Retry, Ignore allowed); the combination with
// Retry alone is asked five times in a row, then once more after another
// answer. Prints AH:answers for each.
uint8_t int24_answer(uint8_t ah) {
    RealModeCall call;
    zero(&call, sizeof call);
    call.eax = (uint32_t)ah << 8;
    dpmi_simulate_real_int(0x24, &call);
    return (uint8_t)(call.eax & 0xFF);
}

void check_int24(int, char**) {
    printf("INT 24h answers:");
    for (unsigned bits = 0; bits < 8; ++bits) {
        uint8_t ah = (uint8_t)(bits << 3);
        printf(" %02x:%u", ah, int24_answer(ah));
        if (ah == 0x10)
            for (int k = 0; k < 4; ++k) printf(",%u", int24_answer(ah));
    }
    // Another answer between starts the count of retries again.
    int24_answer(0x08);
    printf(" then 10:%u\n", int24_answer(0x10));
}

// What a run holds when it is cut short: mode 13h, the program's timer and
// keyboard handlers, the timer fast; then long enough for both to come.
void take_machine(void) {
    BiosRegs regs = {0x0013, 0, 0, 0};
    bios_int10(&regs);
    dpmi_set_vector(8, code_selector(), isr_offset(probe_timer_entry));
    dpmi_set_vector(9, code_selector(), isr_offset(probe_key_entry));
    outb(0x43, 0x34);
    outb(0x40, 0x95);
    outb(0x40, 0x42);
    for (volatile uint32_t k = 0; k < 200000; ++k) {}
}

// DOS ends the process itself in the middle of a run: the timer fast and
// the program's, the keyboard handler in, mode 13h, then INT 21h AH=4Ch in
// real mode, which bypasses the program's exit. The machine must come back
// as it was, and the status be DOS's: 5.
void abort_run(int, char**) {
    printf("ending through DOS in real mode\n");
    take_machine();
    RealModeCall call;
    zero(&call, sizeof call);
    call.eax = 0x4C05;
    dpmi_simulate_real_int(0x21, &call);
    printf("DOS returned from AH=4Ch\n");
}

void check_spurious(int, char**) {
    asm volatile("int $0x0f");  // vector 15 with no IRQ 7 in service
    printf("spurious IRQ 7 ignored\n");
}

void check_wbinvd(int, char**) {
    asm volatile("wbinvd" ::: "memory");
    printf("wbinvd passed\n");
}

void fault_ud(int, char**) {
    printf("executing ud2\n");
    asm volatile("ud2");
}

void fault_gp(int, char**) {
    printf("loading a bad selector\n");
    asm volatile("mov %0, %%fs" : : "r"(0x1234));
}

// A fault with the program's handlers on, the timer fast and mode 13h.
void fault_in_mode13h(int, char**) {
    take_machine();
    asm volatile("ud2");
}

void fault_bad_stack(int, char**) {
    asm volatile("movl $0xFFF00000, %%esp\n\tud2" : : : "memory");
}

// A fault inside an IRQ 8 handler: the RTC's periodic interrupt, started by
// a BIOS event wait of 1 us, whose flag is the last byte of the BDA's
// intra-application area (0000:04FF), which no process owns. The fatal exit
// must end IRQ 8 on the slave 8259 too: the next one then reaches the BIOS,
// which ends the wait and the periodic interrupt.
void fault_in_irq8(int, char**) {
    // said before the wait starts: IRQ 8 must find the probe in its loop,
    // not inside a DOS call
    printf("waiting for IRQ 8\n");
    dpmi_set_vector(0x70, code_selector(), isr_offset(probe_rtc_fault_entry));
    RealModeCall call;
    zero(&call, sizeof call);
    call.eax = 0x8300;
    call.edx = 1;
    call.es = 0x0040;
    call.ebx = 0x00FF;
    dpmi_simulate_real_int(0x15, &call);
    uint32_t start = bios_ticks();
    while (bios_ticks() - start < 40) wait_hint();
    printf("IRQ 8 never came\n");
}

void fault_div0(int, char**) {
    volatile int z = 0;
    printf("%d\n", 100 / z);
}

struct Probe {
    const char* name;
    void (*run)(int argc, char** argv);
};

const Probe probes[] = {
    {"hello", say_hello},          {"args", show_args},
    {"way", show_way},
    {"dpmi", check_dpmi},          {"upcall", check_upcall},
    {"keyboard", check_keyboard},  {"cpu", check_cpu},
    {"rtc", check_rtc},            {"ctrlc", check_ctrlc},
    {"int24", check_int24},        {"abort", abort_run},
    {"spurious", check_spurious},  {"wbinvd", check_wbinvd},
    {"ud", fault_ud},              {"gp", fault_gp},
    {"fault13h", fault_in_mode13h}, {"badstack", fault_bad_stack},
    {"div0", fault_div0},          {"irq8fault", fault_in_irq8},
};

const Probe* find_probe(const char* name) {
    for (const Probe& probe : probes)
        if (same(name, probe.name)) return &probe;
    return 0;
}

}  // namespace

extern "C" int probe_main(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        const char* word = argv[k];
        if (same(word, "exit") && k + 1 < argc) return (int)strtod(argv[k + 1], 0);
        if (const Probe* probe = find_probe(word)) {
            probe->run(argc, argv);
        } else {
            printf("unknown probe %s\n", word);
        }
    }
    return 0;
}

PC_PROGRAM_ENTRY(probe_main);
