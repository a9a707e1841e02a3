// The keyboard handler and the key queue on the PC. The keyboard controller
// gives bytes without a key being typed: the echo command (0xEE to port
// 0x60) comes back as 0xFA, a release of code 0x7A, and the controller's
// "output port to buffer" command (0xD0 to port 0x64) as the output port
// byte: 0x00 with the A20 gate off, a press of code 0, and 0x02 with it on,
// a press of code 0x02 (the key 1). Both arrive through IRQ 1 as a key would.
#include "tests/dos/libtest/libtest.h"
#include "vorn/pc/isr.h"
#include "vorn/pc/libc.h"
#include "vorn/pc/pc.h"
#include "vorn/services/frame_timer.h"
#include "vorn/services/keyboard.h"
#include "vorn/services/services.h"

namespace {

struct Injection {
    uint32_t at_tick;
    uint16_t port;
    uint8_t value;
};

Injection injections[4];
volatile uint32_t injection_count = 0;
volatile uint32_t hook_ticks = 0;

// The controller takes a byte only with its input buffer empty (bit 1 of
// port 0x64).
void controller_ready(void) {
    for (uint32_t k = 0; k < 100000 && (inb(0x64) & 0x02); ++k) {}
}

void echo(void) {
    controller_ready();
    outb(0x60, 0xEE);
}

void output_port_byte(void) {
    controller_ready();
    outb(0x64, 0xD0);
}

// The output port: bit 1 is the A20 gate, bit 0 must stay 1 (0 resets the
// processor).
void output_port_write(uint8_t value) {
    controller_ready();
    outb(0x64, 0xD1);
    controller_ready();
    outb(0x60, value);
}

// Waits up to 50 ms for scan_count to reach `count`.
int ring_wait(int32_t count) {
    uint32_t start = clock_now();
    while (scan_count != count)
        if (clock_now() - start > 50 * kClockPerMs) return 0;
    return 1;
}

uint8_t last_raw(void) { return scan_ring[(scan_write - 1) & 0xFF]; }

const KeyEvent& last_event(void) { return key_queue[(key_queue_write - 1) & 0xFF]; }

}  // namespace

void inject_arm(uint32_t ticks, uint16_t port, uint8_t value) {
    if (injection_count >= 4) return;
    injections[injection_count] = {hook_ticks + ticks, port, value};
    injection_count = injection_count + 1;
}

extern "C" void libtest_timer_handler(void) {
    frame_timer_handler();
    hook_ticks = hook_ticks + 1;
    for (uint32_t k = 0; k < injection_count; ++k)
        if (injections[k].at_tick == hook_ticks) outb(injections[k].port, injections[k].value);
}

PC_INTERRUPT_ENTRY(libtest_timer_entry, libtest_timer_handler);

// The BIOS keyboard buffer's head and tail (0040:001A, 0040:001C).
uint32_t bios_key_buffer(void) {
    return *(volatile uint32_t*)linear_address(0x41A);
}

void run_key_checks(void) {
    uint32_t bios_buffer = bios_key_buffer();
    library_init();
    check("escape clear", escape_pressed() == 0 && escape_flag == 0, "escape_flag %u", escape_flag);

    echo();
    int arrived = ring_wait(1);
    check("echo to ring", arrived && last_raw() == 0xFA && escape_flag == 0 && scan_write == 1,
          "scan_count %d, byte %02x, scan_write %u, escape_flag %u", (int)scan_count, last_raw(),
          (unsigned)scan_write, escape_flag);
    uint8_t pending = key_press_pending();
    check("release not pending", pending == 0 && scan_count == 0 && key_queue_count == 1 &&
                                     last_event().code == 0x7A && last_event().pressed == 0,
          "pending %u, scan_count %d, queue %u, event (%02x, %u)", pending, (int)scan_count,
          (unsigned)key_queue_count, last_event().code, last_event().pressed);

    // The output port byte as found: 0x00 with the A20 gate off (a press of
    // code 0), 0x02 with it on.
    output_port_byte();
    arrived = ring_wait(1);
    uint8_t found = last_raw();
    check("output port byte to ring", arrived && (found == 0x00 || found == 0x02),
          "scan_count %d, byte %02x (A20 %s)", (int)scan_count, found, found ? "on" : "off");
    pending = key_press_pending();
    check("press pending", pending == 1 && key_queue_count == 2 && key_state[found] == 1,
          "pending %u, queue %u, key_state[%02x] %u", pending, (unsigned)key_queue_count, found,
          key_state[found]);
    uint8_t code = key_wait();
    check("key wait", code == found && key_queue_count == 0,
          "returned %02x (want %02x), queue %u after it", code, found, (unsigned)key_queue_count);

    // With the A20 gate on the byte is 0x02, a press of the key 1; the gate
    // is put back as found at the end.
    output_port_write(0xDF);
    delay_ms(2);
    int quiet = scan_count == 0;
    output_port_byte();
    arrived = ring_wait(1);
    uint8_t press = (uint8_t)(last_raw() & 0x7F);
    check("output port byte with A20 on", quiet && arrived && last_raw() == 0x02,
          "no byte for the port write %d, scan_count %d, byte %02x", quiet, (int)scan_count,
          last_raw());
    key_flush();
    check("flush keeps key state", key_state[press] == 1 && key_queue_count == 0 &&
                                       key_queue_read == 0 && key_queue_write == 0 &&
                                       scan_count == 0,
          "key_state[%02x] %u, queue %u, read %u, write %u, scan_count %d", press,
          key_state[press], (unsigned)key_queue_count, (unsigned)key_queue_read,
          (unsigned)key_queue_write, (int)scan_count);

    // 130 bytes with nothing translated: 127 are kept, the rest dropped.
    uint32_t write0 = scan_write;
    for (int k = 0; k < 130; ++k) {
        int32_t count = scan_count;
        echo();
        if (count < 127) ring_wait(count + 1);
        delay_ms(1);
    }
    int32_t full = scan_count;
    uint32_t advanced = (scan_write - write0) & 0xFF;
    key_translate();
    check("ring limit", full == 127 && advanced == 127 && scan_count == 0 &&
                            key_queue_count == 127,
          "scan_count %d after 130 bytes, scan_write +%u, queue %u after translation", (int)full,
          (unsigned)advanced, (unsigned)key_queue_count);
    key_flush();

    // Key waits already under way when the bytes arrive: the timer hook sends
    // them some ticks after the call.
    dpmi_set_vector(8, code_selector(), isr_offset(libtest_timer_entry));
    output_port_byte();  // pending before the call: the flush must drop it
    ring_wait(1);
    injection_count = 0;
    inject_arm(2, 0x60, 0xEE);
    inject_arm(4, 0x64, 0xD0);
    uint16_t t0 = frame_ticks_get();
    code = key_wait_for(press);
    uint16_t took = (uint16_t)(frame_ticks_get() - t0);
    check("key wait for 02", code == press && took >= 4 && took <= 5 && key_queue_count == 0,
          "returned %02x after %u ticks (want 4), queue %u", code, took,
          (unsigned)key_queue_count);
    injection_count = 0;
    inject_arm(3, 0x64, 0xD0);
    t0 = frame_ticks_get();
    code = key_wait_for(0);
    took = (uint16_t)(frame_ticks_get() - t0);
    check("key wait for any", code == press && took >= 3 && took <= 4,
          "returned %02x after %u ticks (want 3)", code, took);
    injection_count = 0;
    dpmi_set_vector(8, code_selector(), isr_offset(frame_timer_entry));

    // The handler does not chain to the BIOS's: nothing reached its buffer.
    check("BIOS keyboard buffer untouched", bios_key_buffer() == bios_buffer,
          "head and tail %08x, were %08x", (unsigned)bios_key_buffer(), (unsigned)bios_buffer);

    // The stop translates what is pending while the handler is still there.
    echo();
    ring_wait(1);
    uint32_t queued = key_queue_count;
    services_stop();
    check("stop translates", scan_count == 0 && key_queue_count == queued + 1 &&
                                 last_event().code == 0x7A && last_event().pressed == 0,
          "scan_count %d, queue %u (was %u), last event (%02x, %u)", (int)scan_count,
          (unsigned)key_queue_count, (unsigned)queued, last_event().code, last_event().pressed);
    output_port_write(found ? 0xDF : 0xDD);
    uint32_t write1 = scan_write;
    echo();
    delay_ms(20);
    check("handler removed", scan_count == 0 && scan_write == write1,
          "scan_count %d, scan_write %u (was %u) after an echo", (int)scan_count,
          (unsigned)scan_write, (unsigned)write1);
}
