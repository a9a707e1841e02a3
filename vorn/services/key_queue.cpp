// The key queue: raw scan code set 1 bytes translated into key events, and
// the queries on top of them. Main-flow code only.
#include "vorn/services/keyboard.h"

namespace {

const uint8_t kPrefixE0 = 0x60;  // 0xE0 as a 7-bit value
const uint8_t kPrefixE1 = 0x61;  // 0xE1 as a 7-bit value
const uint8_t kPauseCode = 0x59;

struct ExtendedKey {
    uint8_t second;  // 7-bit value of the byte after 0xE0
    uint8_t code;
};

// Keys sent as 0xE0 followed by one of these bytes; every other byte after
// 0xE0 (among them the fake shifts 0x2A and 0x36) gives no event.
const ExtendedKey kExtendedKeys[] = {
    {0x1C, 0x5A},  // keypad Enter
    {0x1D, 0x5C},  // right Ctrl
    {0x35, 0x5D},  // keypad /
    {0x37, 0x54},  // Print Screen
    {0x38, 0x5B},  // right Alt
    {0x46, 0x59},  // Ctrl+Break
    {0x47, 0x5F},  // Home
    {0x48, 0x64},  // Up
    {0x49, 0x60},  // Page Up
    {0x4B, 0x65},  // Left
    {0x4D, 0x67},  // Right
    {0x4F, 0x62},  // End
    {0x50, 0x66},  // Down
    {0x51, 0x63},  // Page Down
    {0x52, 0x5E},  // Insert
    {0x53, 0x61},  // Delete
};

// The slot after `slot`, wrapping at the end of the queue.
uint32_t next_slot(uint32_t slot) {
    return (slot + 1) % KEY_QUEUE_SIZE;
}

// The key code for an extended second byte, or 0 when it is not a key.
uint8_t extended_code(uint8_t second) {
    for (const ExtendedKey& key : kExtendedKeys) {
        if (key.second == second) return key.code;
    }
    return 0;
}

}  // namespace

extern "C" {

KeyEvent key_queue[KEY_QUEUE_SIZE] = {};
uint32_t key_queue_write = 0;
uint32_t key_queue_read = 0;
uint32_t key_queue_count = 0;
uint8_t key_state[KEY_STATE_SIZE] = {};

void key_queue_init(void) {
    for (uint32_t i = 0; i < KEY_QUEUE_SIZE; i++) {
        key_queue[i].code = 0;
        key_queue[i].pressed = 0;
    }
    key_queue_write = 0;
    key_queue_read = 0;
    key_queue_count = 0;
    for (uint32_t i = 0; i < KEY_STATE_SIZE; i++) key_state[i] = 0;
}

void key_queue_push(uint8_t code, uint8_t pressed) {
    key_queue[key_queue_write].code = code;
    key_queue[key_queue_write].pressed = pressed;
    key_queue_write = next_slot(key_queue_write);
    // Codes past the table (0x68 and up) travel in the queue only.
    if (code < KEY_STATE_SIZE) key_state[code] = pressed;
    if (key_queue_count < KEY_QUEUE_SIZE) {
        key_queue_count++;
    } else {
        // Full: the new event took the oldest one's slot, so reading
        // starts one further on; the newest 256 events are kept.
        key_queue_read = next_slot(key_queue_read);
    }
}

void key_translate(void) {
    for (;;) {
        int32_t pending = scan_count;
        if (pending == 0) return;
        uint8_t code, pressed;
        if (pending == 1) {
            // A lone prefix waits for the bytes that complete it.
            scan_peek(&code, &pressed);
            if (code == kPrefixE0 || code == kPrefixE1) return;
        }
        scan_get(&code, &pressed);
        if (code == kPrefixE0) {
            scan_get(&code, &pressed);
            if (code == kPrefixE0) scan_get(&code, &pressed);
            uint8_t key = extended_code(code);
            if (key != 0) key_queue_push(key, pressed);
        } else if (code == kPrefixE1) {
            scan_get(&code, &pressed);
            if (code == kPrefixE1) scan_get(&code, &pressed);
            key_queue_push(kPauseCode, 1);
            key_queue_push(kPauseCode, 0);
        } else {
            key_queue_push(code, pressed);
        }
    }
}

uint8_t key_press_pending(void) {
    key_translate();
    uint32_t slot = key_queue_read;
    for (uint32_t i = 0; i < key_queue_count; i++) {
        if (key_queue[slot].pressed == 1) return 1;
        slot = next_slot(slot);
    }
    return 0;
}

uint8_t key_wait(void) {
    KeyEvent last = {0, 0};
    for (;;) {
        key_translate();
        if (key_queue_count > 0) {
            last = key_queue[key_queue_read];
            key_queue_read = next_slot(key_queue_read);
            key_queue_count--;
        }
        if (last.pressed != 0) return last.code;
        wait_hint();
    }
}

void key_flush(void) {
    key_translate();
    key_queue_read = 0;
    key_queue_write = 0;
    key_queue_count = 0;
}

uint8_t key_wait_for(uint8_t code) {
    key_flush();
    if (code == 0) return key_wait();
    while (key_wait() != code) {
    }
    return code;
}

uint8_t escape_pressed(void) {
    if (escape_flag == 0) return 0;
    escape_flag = 0;
    return 1;
}

void escape_wait(void) {
    while (escape_flag == 0) wait_hint();
    escape_flag = 0;
}

}  // extern "C"
