// The keyboard handler on vector 9 and the raw byte ring it fills.
#include "vorn/services/keyboard.h"
#include "vorn/pc/isr.h"
#include "vorn/pc/ports.h"

namespace {

const uint8_t kAcknowledge = 0x80;
const uint8_t kKeyboardVector = 9;
const uint8_t kEscapePress = 0x01;
// Well under the 256 slots, so the handler never reaches the slot that
// the main flow is reading.
const int32_t kRingLimit = 127;

}  // namespace

PC_INTERRUPT_ENTRY(keyboard_entry, keyboard_handler);

extern "C" {

volatile uint8_t scan_ring[256] = {};
volatile int32_t scan_count = 0;
volatile uint32_t scan_read = 0;
volatile uint32_t scan_write = 0;
volatile uint8_t escape_flag = 0;
SavedVector saved_keyboard_vector = {0, 0};

void keyboard_init(void) {
    for (uint32_t i = 0; i < sizeof scan_ring; i++) scan_ring[i] = 0;
    scan_count = 0;
    scan_read = 0;
    scan_write = 0;
    escape_flag = 0;
    saved_keyboard_vector.selector = 0;
    saved_keyboard_vector.offset = 0;
}

void keyboard_install(void) {
    dpmi_get_vector(kKeyboardVector, &saved_keyboard_vector);
    dpmi_set_vector(kKeyboardVector, code_selector(), isr_offset(keyboard_entry));
}

void keyboard_remove(void) {
    dpmi_set_vector(kKeyboardVector, saved_keyboard_vector.selector,
                    saved_keyboard_vector.offset);
}

void keyboard_handler(void) {
    uint8_t b = inb(PORT_KEYBOARD_DATA);
    uint8_t t = inb(PORT_SYSTEM_CONTROL);
    outb(PORT_SYSTEM_CONTROL, static_cast<uint8_t>(t | kAcknowledge));
    outb(PORT_SYSTEM_CONTROL, t);
    // Esc is seen even when the ring is full.
    if (b == kEscapePress) escape_flag = 1;
    if (scan_count < kRingLimit) {
        scan_count++;
        scan_ring[scan_write] = b;
        scan_write = (scan_write + 1) & 0xFF;
    }
    pic_end_of_interrupt();
}

void scan_peek(uint8_t* code, uint8_t* pressed) {
    while (scan_count == 0) wait_hint();
    uint8_t r = scan_ring[scan_read];
    *code = static_cast<uint8_t>(r & 0x7F);
    *pressed = (r & 0x80) ? 0 : 1;
}

void scan_get(uint8_t* code, uint8_t* pressed) {
    scan_peek(code, pressed);
    scan_read = (scan_read + 1) & 0xFF;
    // One in-memory decrement, so that an increment by the handler cannot
    // fall between a load and a store of the count. (A plain -- on a
    // volatile compiles to load, decrement, store.)
    __atomic_fetch_sub(&scan_count, 1, __ATOMIC_RELAXED);
}

}  // extern "C"
