// The keyboard handler on vector 9, the raw ring and the key queue.
#pragma once

#include <stdint.h>
#include "vorn/pc/pc.h"

extern "C" {
struct KeyEvent {
    uint8_t code;
    uint8_t pressed;
};

extern volatile uint8_t scan_ring[256];
extern volatile int32_t scan_count;
extern volatile uint32_t scan_read;
extern volatile uint32_t scan_write;
extern volatile uint8_t escape_flag;
extern SavedVector saved_keyboard_vector;

// The queue's slots, and one key_state entry per key code 0x00 to 0x67.
enum : uint32_t { KEY_QUEUE_SIZE = 256, KEY_STATE_SIZE = 104 };

extern KeyEvent key_queue[KEY_QUEUE_SIZE];
extern uint32_t key_queue_write;
extern uint32_t key_queue_read;
extern uint32_t key_queue_count;
extern uint8_t key_state[KEY_STATE_SIZE];

// The raw ring, the escape flag and the saved vector as at program start
// (not installed); key_queue_init does the same for the key queue.
void keyboard_init(void);
void key_queue_init(void);
void keyboard_install(void);
void keyboard_remove(void);
void keyboard_handler(void);  // body of the IRQ 1 handler
void keyboard_entry(void);    // its entry, what vector 9 holds
void scan_peek(uint8_t* code, uint8_t* pressed);
void scan_get(uint8_t* code, uint8_t* pressed);
void key_queue_push(uint8_t code, uint8_t pressed);
void key_translate(void);
uint8_t key_press_pending(void);
uint8_t key_wait(void);
void key_flush(void);
uint8_t key_wait_for(uint8_t code);
uint8_t escape_pressed(void);
void escape_wait(void);
}
