// The unchained modes and the CRTC operations, read back from the VGA:
// sequencer, CRTC, graphics and attribute controllers, miscellaneous output,
// the DAC, all four planes of display memory and the refresh they give.
#include "tests/dos/libtest/libtest.h"
#include "vorn/display/screen.h"
#include "vorn/display/unchained.h"
#include "vorn/pc/libc.h"
#include "vorn/pc/pc.h"

namespace {

struct RegisterValue {
    char unit;  // 's' sequencer, 'c' CRTC, 'g' graphics, 'a' attribute
    uint8_t index;
    uint8_t value;
};

// What each mode set must leave: the registers it writes, and the line
// width of mode 13h (CRTC 0x13), which neither changes.
const RegisterValue kUnchained200[] = {
    {'s', 0x02, 0x0F}, {'s', 0x04, 0x06}, {'c', 0x17, 0xE3},
    {'c', 0x14, 0x00}, {'c', 0x13, 0x28}, {'a', 0x10, 0x61},
};
const RegisterValue kUnchained240[] = {
    {'s', 0x00, 0x03}, {'s', 0x02, 0x0F}, {'s', 0x04, 0x06},
    {'c', 0x06, 0x0D}, {'c', 0x07, 0x3E}, {'c', 0x09, 0x41},
    {'c', 0x10, 0xEA}, {'c', 0x11, 0xAC}, {'c', 0x12, 0xDF},
    {'c', 0x15, 0xE7}, {'c', 0x16, 0x06}, {'c', 0x17, 0xE3},
    {'c', 0x14, 0x00}, {'c', 0x13, 0x28}, {'a', 0x10, 0x61},
};

const uint32_t kInfo200[12] = {319, 199, 320, 200, 80, 0xA0000, 0, 0x104, 0x1102,
                               0xA0000, 0xB0000, 0x10000};
const uint32_t kInfo240[12] = {319, 239, 320, 240, 80, 0xA0000, 0, 0x104, 0x1102,
                               0xA0000, 0xAE000, 0xE000};

uint8_t register_read(char unit, uint8_t index) {
    switch (unit) {
        case 's': return seq_read(index);
        case 'c': return crtc_read(index);
        case 'g': return gc_read(index);
        default: return attr_read(index);
    }
}

void check_registers(const char* mode, const RegisterValue* table, int count) {
    char name[40];
    for (int k = 0; k < count; ++k) {
        uint8_t got = register_read(table[k].unit, table[k].index);
        snprintf(name, sizeof name, "%s %c%02x", mode, table[k].unit, table[k].index);
        check(name, got == table[k].value, "%02x, want %02x", got, table[k].value);
    }
}

uint8_t plane_pattern(int plane) { return (uint8_t)(0x11 * (plane + 1)); }

// Every byte of every plane made non-zero, and read back so that the
// clear check that follows starts from memory known to be dirty.
void dirty_planes(const char* mode) {
    char name[40];
    for (int p = 0; p < 4; ++p) plane_fill(p, plane_pattern(p));
    for (int p = 0; p < 4; ++p) {
        uint32_t first;
        uint32_t other = plane_count_other(p, plane_pattern(p), &first);
        snprintf(name, sizeof name, "%s dirty plane %d", mode, p);
        check(name, other == 0, "%u bytes not %02x before the mode set", (unsigned)other,
              plane_pattern(p));
    }
}

void check_cleared(const char* mode) {
    char name[40];
    for (int p = 0; p < 4; ++p) {
        uint32_t first;
        uint32_t other = plane_count_other(p, 0, &first);
        snprintf(name, sizeof name, "%s clear plane %d", mode, p);
        check(name, other == 0, "%u non-zero bytes of 65536, first at %05x", (unsigned)other,
              (unsigned)first);
    }
}

void check_palette_black(const char* mode) {
    outb(0x3C7, 0);
    uint32_t lit = 0;
    for (int k = 0; k < 768; ++k)
        if (inb(0x3C9) != 0) ++lit;
    char name[40];
    snprintf(name, sizeof name, "%s palette", mode);
    check(name, lit == 0, "%u of 768 DAC values not zero", (unsigned)lit);
}

uint8_t bios_video_mode(void) {
    BiosRegs regs = {0x0F00, 0, 0, 0};
    bios_int10(&regs);
    return (uint8_t)regs.eax;
}

void check_state(const char* mode, const uint32_t info[12], uint8_t misc, uint8_t attr_index) {
    char name[40];
    snprintf(name, sizeof name, "%s misc", mode);
    check(name, misc_read() == misc, "3CC reads %02x, want %02x", misc_read(), misc);
    snprintf(name, sizeof name, "%s attribute index", mode);
    uint8_t state = attr_index_state();
    check(name, state == attr_index, "3C0 reads %02x, want %02x (bit 5 clear)", state, attr_index);
    snprintf(name, sizeof name, "%s bios mode", mode);
    // Bit 7: the mode was set with display memory kept.
    check(name, (bios_video_mode() & 0x7F) == 0x13, "INT 10h AH=0Fh gives %02x",
          bios_video_mode());
    const uint32_t* field = &ScreenInfo.max_x;
    int same = 1;
    for (int k = 0; k < 12; ++k) same &= field[k] == info[k];
    snprintf(name, sizeof name, "%s screen info", mode);
    check(name, same, "%u %u %u %u %u %05x %u %x %x %05x %05x %x", (unsigned)field[0],
          (unsigned)field[1], (unsigned)field[2], (unsigned)field[3], (unsigned)field[4],
          (unsigned)field[5], (unsigned)field[6], (unsigned)field[7], (unsigned)field[8],
          (unsigned)field[9], (unsigned)field[10], (unsigned)field[11]);
    snprintf(name, sizeof name, "%s text flag", mode);
    check(name, text_mode_active == 0, "text_mode_active %u", text_mode_active);
}

// The refresh as the retrace shows it, in hundredths of a hertz.
void check_refresh(const char* mode, uint32_t low, uint32_t high) {
    uint32_t hz = centihertz(retrace_period(20));
    char name[40];
    snprintf(name, sizeof name, "%s refresh", mode);
    check(name, hz >= low && hz <= high, "%u.%02u Hz", (unsigned)(hz / 100), (unsigned)(hz % 100));
}

// Four different bytes in the four planes at the pixel's address: only the
// right plane gives the right one.
void check_pixel(const char* label, uint32_t x, uint32_t y) {
    uint32_t offset = y * ScreenInfo.bytes_per_line + (x >> 2);
    for (int p = 0; p < 4; ++p) plane_poke(p, offset, (uint8_t)(0x80 + 0x10 * p + (x & 0x0F)));
    outw(0x3C4, 0x0102);  // map mask at one plane: the read must put it back
    uint8_t want = (uint8_t)(0x80 + 0x10 * (x & 3) + (x & 0x0F));
    uint8_t got = read_planar_pixel(x, y);
    uint8_t select = gc_read(0x04);
    uint8_t mask = seq_read(0x02);
    check(label, got == want && select == (x & 3) && mask == 0x0F,
          "(%u,%u) bytes/line %u at %05x: %02x want %02x, read map %u, map mask %02x",
          (unsigned)x, (unsigned)y, (unsigned)ScreenInfo.bytes_per_line,
          (unsigned)(0xA0000 + offset), got, want, select, mask);
}

void check_logical_width(void) {
    static const struct { uint32_t width; uint8_t offset; } cases[] = {
        {320, 0x28}, {640, 0x50}, {2048, 0x00}, {328, 0x29},
    };
    for (const auto& c : cases) {
        set_logical_width(c.width);
        char name[40];
        snprintf(name, sizeof name, "logical width %u", (unsigned)c.width);
        check(name, crtc_read(0x13) == c.offset && ScreenInfo.bytes_per_line == 80,
              "c13 %02x want %02x, bytes_per_line %u", crtc_read(0x13), c.offset,
              (unsigned)ScreenInfo.bytes_per_line);
    }
    set_logical_width(320);
}

void check_display_start(void) {
    static const struct { uint16_t start; uint32_t pan; uint8_t panning; } cases[] = {
        {0x1234, 3, 6}, {0xABCD, 0, 0}, {0x0050, 1, 2}, {0x0000, 4, 8},
    };
    for (const auto& c : cases) {
        set_display_start(c.start, c.pan);
        uint8_t state = attr_index_state();
        uint8_t high = crtc_read(0x0C), low = crtc_read(0x0D), panning = attr_read(0x13);
        char name[40];
        snprintf(name, sizeof name, "display start %04x pan %u", c.start, (unsigned)c.pan);
        check(name, high == (c.start >> 8) && low == (c.start & 0xFF) && panning == c.panning &&
                        state == 0x33,
              "c0c %02x c0d %02x a13 %02x (want %02x), 3C0 reads %02x (want 33)", high, low,
              panning, c.panning, state);
    }
    set_display_start(0, 0);
}

// Line compare bit 8 is bit 4 of the overflow register, bit 9 bit 6 of
// the maximum scan line register; their other bits must stay. The mode
// sets leave CRTC registers 0-7 write-protected (0x11 bit 7), which on a
// VGA spares bit 4 of 0x07. DOSBox takes that bit into the line compare
// but keeps the stored register as it was, so with the protection on its
// read-back is not checked; a second round with the protection lifted
// checks it whole.
void check_split_screen(void) {
    static const struct { uint32_t line; uint8_t compare; int bit8, bit9; } cases[] = {
        {0, 0x01, 0, 0}, {199, 0x8F, 1, 0}, {300, 0x59, 0, 1}, {511, 0xFF, 1, 1},
        {512, 0x01, 0, 0}, {239, 0xDF, 1, 0},
    };
    uint8_t protect = crtc_read(0x11);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) outw(0x3D4, (uint16_t)(((protect & 0x7F) << 8) | 0x11));
        for (const auto& c : cases) {
            uint8_t overflow0 = crtc_read(0x07), scan0 = crtc_read(0x09);
            set_split_screen(c.line);
            uint8_t compare = crtc_read(0x18), overflow = crtc_read(0x07), scan = crtc_read(0x09);
            int ok = compare == c.compare && ((scan >> 6) & 1) == c.bit9 &&
                     (overflow & ~0x10) == (overflow0 & ~0x10) && (scan & ~0x40) == (scan0 & ~0x40);
            if (round == 1) ok = ok && ((overflow >> 4) & 1) == c.bit8;
            char name[40];
            snprintf(name, sizeof name, "split screen %u%s", (unsigned)c.line,
                     round ? " unprotected" : "");
            check(name, ok,
                  "c18 %02x (want %02x), c07 %02x->%02x (bit 4 want %d%s), c09 %02x->%02x (bit 6 want %d)",
                  compare, c.compare, overflow0, overflow, c.bit8,
                  round ? "" : ", not checked while c11 protects", scan0, scan, c.bit9);
        }
    }
    outw(0x3D4, (uint16_t)((protect << 8) | 0x11));
}

// DOSBox's BIOS clears all display memory at a mode set; a VGA BIOS
// clears only what mode 13h shows. So that only the library's own clear can
// zero the planes, a real-mode INT 10h handler in front of the BIOS's sets
// bit 7 of AL (keep display memory) on every mode set (AH = 0) while the
// mode sets run. Its 12 bytes of code lie in a DOS block:
//   cmp ah, 0 / jne +2 / or al, 80h / jmp far <the BIOS's INT 10h>
uint32_t saved_bios_vector;

int keep_memory_on(void) {
    static uint16_t segment = 0;
    uint16_t selector;
    if (segment == 0 && !dpmi_alloc_dos(1, &segment, &selector)) return 0;
    volatile uint32_t* vector = (volatile uint32_t*)linear_address(0x10 * 4);
    volatile uint8_t* code = (volatile uint8_t*)linear_address((uint32_t)segment << 4);
    saved_bios_vector = *vector;
    const uint8_t stub[8] = {0x80, 0xFC, 0x00, 0x75, 0x02, 0x0C, 0x80, 0xEA};
    for (int k = 0; k < 8; ++k) code[k] = stub[k];
    for (int k = 0; k < 4; ++k) code[8 + k] = (uint8_t)(saved_bios_vector >> (8 * k));
    uint32_t flags = irq_save_disable();
    *vector = (uint32_t)segment << 16;
    irq_restore(flags);
    return 1;
}

void keep_memory_off(void) {
    uint32_t flags = irq_save_disable();
    *(volatile uint32_t*)linear_address(0x10 * 4) = saved_bios_vector;
    irq_restore(flags);
}

// Both CRTC operations wait while input status 1 bit 0 says the display is
// not active. Called at the start of a vertical retrace, that is the rest
// of the vertical blank: some 37 lines, over a millisecond; they must
// return only when the display has started again.
void check_waits_for_display(const char* mode) {
    for (int op = 0; op < 2; ++op) {
        retrace_start_wait();
        // Interrupts off from the call to the status read: an interrupt
        // between the return and the read (a reflected one takes long under
        // a DPMI host) could land the read in a later line's horizontal
        // blank, where bit 0 is set again.
        uint32_t flags = irq_save_disable();
        uint32_t t0 = clock_now();
        if (op == 0) set_display_start(0, 0);
        else set_split_screen(511);
        uint8_t status = inb(0x3DA);
        uint32_t took = clock_now() - t0;
        irq_restore(flags);
        char name[48];
        snprintf(name, sizeof name, "%s %s waits for the display", mode,
                 op == 0 ? "display start" : "split screen");
        check(name, took >= kClockPerMs / 2 && took <= 2 * kClockPerMs && !(status & 0x09),
              "called at a retrace start, returned after %u us with 3DA %02x",
              (unsigned)(took * 1000 / kClockPerMs), status);
    }
}

// Mode 13h with chain-4 off, so that all four planes can be written whole
// before the first unchained mode set.
void planar_start(void) {
    BiosRegs regs = {0x0013, 0, 0, 0};
    bios_int10(&regs);
    outw(0x3C4, 0x0604);
}

}  // namespace

void run_vga_checks(void) {
    planar_start();
    dirty_planes("320x200");
    int keep = keep_memory_on();
    check("bios keeps memory", keep, "INT 10h mode sets keep display memory: %d", keep);
    set_unchained_320x200();
    if (keep) keep_memory_off();
    check_cleared("320x200");
    check_registers("320x200", kUnchained200, sizeof kUnchained200 / sizeof kUnchained200[0]);
    check_state("320x200", kInfo200, 0x63, 0x10);
    check_palette_black("320x200");
    check_refresh("320x200", 6900, 7120);

    check_pixel("pixel 5,2", 5, 2);
    check_pixel("pixel 4,2", 4, 2);
    check_pixel("pixel 6,2", 6, 2);
    check_pixel("pixel 7,2", 7, 2);
    check_pixel("pixel 319,199", 319, 199);
    ScreenInfo.bytes_per_line = 160;
    set_logical_width(640);
    check_pixel("pixel 9,150 wide", 9, 150);
    check_pixel("pixel 638,3 wide", 638, 3);
    ScreenInfo.bytes_per_line = 80;
    check_logical_width();
    check_display_start();
    check_waits_for_display("320x200");

    dirty_planes("320x240");
    keep = keep_memory_on();
    set_unchained_320x240();
    if (keep) keep_memory_off();
    check_cleared("320x240");
    check_registers("320x240", kUnchained240, sizeof kUnchained240 / sizeof kUnchained240[0]);
    check_state("320x240", kInfo240, 0xE3, 0x10);
    check_palette_black("320x240");
    check_refresh("320x240", 5900, 6090);
    check_pixel("pixel 318,239", 318, 239);
    check_split_screen();
    check_waits_for_display("320x240");

    set_text_mode();
    check("text mode", bios_video_mode() == 0x03 && text_mode_active == 1,
          "INT 10h AH=0Fh gives %02x, text_mode_active %u", bios_video_mode(), text_mode_active);
}
