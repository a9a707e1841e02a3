// The way into protected mode that the loader took, as it hands it to the
// program: EBX at dos_start32 (entry32.asm), kept in dos_host_way. The
// values are the loader's WAY_* (host_defs.inc); the build checks that they
// agree (build_checks/host_way_check.cmake).
#pragma once
#include <stdint.h>

enum : uint32_t { dos_way_raw = 0, dos_way_vcpi = 1, dos_way_dpmi = 2 };

extern "C" uint32_t dos_host_way;

// What else the loader tells the program: EDI at dos_start32, kept in
// dos_host_notes; bit values as HOST_NOTE_* (host_defs.inc), build-checked.
enum : uint32_t { dos_note_heap_lent = 1 };  // the heap's arena holds the host's page tables

extern "C" uint32_t dos_host_notes;
