// VESA BIOS Extensions from protected mode. Register-only functions go
// straight to INT 10h; the two that fill a buffer run through the DPMI
// host's real-mode interrupt service with the buffer in conventional memory.
#include "vorn/display/vesa.h"
#include "vorn/display/memops.h"
#include "vorn/display/screen.h"
#include "vorn/pc/pc.h"
#include "vorn/services/services.h"

#include <stddef.h>

extern "C" {

uint32_t window_number = 0;
uint8_t bank_shift = 0;
uint32_t current_bank = 0;

void vesa_init(void) {
    window_number = 0;
    bank_shift = 0;
    current_bank = 0;
}

}  // extern "C"

namespace {

const uint16_t kBufferParagraphs = 16;  // 256 bytes, room for either VBE block
const uint32_t kSignatureVesa = 0x41534556;  // 'V','E','S','A' at ascending addresses

// A zeroed call structure for VBE function `function` with its buffer at
// offset 0 of a fresh conventional-memory block. Ends the program when
// either allocation fails, since there is nothing to call the BIOS with.
RealModeCall* prepare_call(uint32_t function, uint16_t* selector) {
    RealModeCall* rmcs = (RealModeCall*)heap_alloc(sizeof(RealModeCall));
    if (!rmcs) error_exit("\nNot enough memory for the VESA BIOS call\n");
    uint16_t segment = 0;
    if (!dpmi_alloc_dos(kBufferParagraphs, &segment, selector)) {
        heap_free(rmcs);
        error_exit("\nNo DOS memory for the VESA BIOS call\n");
    }
    // Zero SS:SP and flags: the host supplies the real-mode stack.
    block_fill(rmcs, 0, sizeof(RealModeCall));
    rmcs->eax = function;
    rmcs->es = segment;
    rmcs->edi = 0;
    return rmcs;
}

// The structure goes back to the heap and the block to DOS once the
// answer has been read, so that nothing of a VESA call outlives it.
void finish_call(RealModeCall* rmcs, uint16_t selector) {
    heap_free(rmcs);
    dpmi_free_dos(selector);
}

}  // namespace

extern "C" {

uint8_t vesa_detect(uint16_t* version, uint16_t* memory_kb) {
    uint16_t selector = 0;
    RealModeCall* rmcs = prepare_call(0x4F00, &selector);
    // A BIOS without VBE leaves the buffer as DOS handed it over: clear the
    // signature first, so that bytes an earlier program left there cannot
    // pass for an answer.
    dos_block_write32(selector, 0, 0);
    dpmi_simulate_real_int(0x10, rmcs);
    heap_free(rmcs);

    *version = dos_block_read16(selector, 4);
    *memory_kb = (uint16_t)(dos_block_read16(selector, 18) * 64u);
    // Presence is the signature alone; the status in EAX is not consulted.
    uint8_t found = dos_block_read32(selector, 0) == kSignatureVesa ? 1 : 0;
    dpmi_free_dos(selector);
    return found;
}

uint8_t vesa_set_mode(uint16_t mode) {
    BiosRegs regs = {0x4F02, mode, 0, 0};
    bios_int10(&regs);
    if ((regs.eax & 0xFFFF) != 0x004F) return 0;
    text_mode_active = 0;  // the display is in the new mode from here on

    uint16_t selector = 0;
    RealModeCall* rmcs = prepare_call(0x4F01, &selector);
    rmcs->ecx = mode;
    dpmi_simulate_real_int(0x10, rmcs);
    if (rmcs->eax != 0x4F) {
        finish_call(rmcs, selector);
        return 0;
    }

    uint8_t window_b = dos_block_read8(selector, 3);
    uint8_t window_a = dos_block_read8(selector, 2);
    uint16_t granularity = dos_block_read16(selector, 4);
    if (granularity == 0) {
        // No way to move the window: report the mode as unusable and keep
        // the window state as it was.
        finish_call(rmcs, selector);
        return 0;
    }

    if (window_b) window_number = 1;
    if (window_a) window_number = 0;  // window A wins when both exist

    uint32_t q = 64u / granularity;
    uint8_t shift = 0;
    while (q > 1) {
        q >>= 1;
        shift++;
    }
    bank_shift = shift;
    current_bank = 0;

    finish_call(rmcs, selector);
    return 1;
}

void vesa_set_bank(void) {
    BiosRegs regs = {0x4F05, window_number, 0, (current_bank << bank_shift) & 0xFFFFu};
    bios_int10(&regs);
}

}  // extern "C"
