; MEMGAUGE.EXE's 16-bit loader, and the DPMI host built into it.
;
; The MZ file holds the program's 32-bit image (linked at base 0) followed by
; this loader and the image's relocation list; the build tool (mkexe) patches
; the header below. The loader checks the processor, shrinks the program's
; memory block and takes one of three ways into protected mode
; (host/code16/way_choice.cpp):
; as the 32-bit client of a resident DPMI host, whose services the program
; then uses at that host's privilege level (ring 3 under the hosts we know);
; or with the built-in host, by the raw switch from real mode or through a
; VCPI server from V86 mode, the program then running at ring 0. The
; built-in host relocates the image to its linear address, zeroes its BSS,
; builds the IDT and starts the program with flat selectors. It stays
; resident: INT 31h, INT 10h and INT 21h from protected mode, IRQ reflection
; in both directions, the process exit and the fatal exit on a processor
; exception.
;
; Memory, from the image's start: image text and data | this loader (file
; part, then its BSS: IDT, vector tables, fault stack) | image BSS and the
; program's stack | the real-mode stack (6 KB).
;
; The MZ header asks DOS only for the memory up to the end of this loader's
; BSS, and starts it on the fault stack there (hdr_start_stack), so that a
; machine with too little memory still loads it: the loader grows its block
; to what the program needs, or says how much is missing, before anything
; uses the image's BSS or the real-mode stack.
;
; Assembled as ELF and linked by loader.ld with the host's C++ (host/: the
; way choice, the client's start-up, the exits' put-back, INT 31h and the
; protected-mode defaults, the messages), which this assembly calls; the
; assembly first, from offset 0. The parts, in this order in the binary
; (README.md has them and the C++ as tables); each opens with what it
; holds, its bits and what it expects on entry:
;   loader_start.inc    the start in real or V86 mode, up to the way's own start
;   mode_switch.inc     the one pair of mode switches, raw variants
;   vcpi_switch.inc     the paging VCPI needs, the switches' VCPI variants
;   host_enter.inc      the built-in host's start, up to the program
;   client_start.inc    the start as a resident DPMI host's client instead
;   client_exit.inc     the DPMI client's exits: the program's and the fatal one
;   real_mode_call.inc  calls into real mode, both halves
;   rm_hooks.inc        real-mode vectors 08h, 09h, 23h, 24h while the program runs
;   irq_up.inc          IRQs from real mode up to the program's handlers
;   idt_dispatch.inc    the IDT's stubs, IRQ or exception, handler or default
;   host_exceptions.inc the exceptions the built-in host absorbs, the way to its fatal exit
;   wbinvd_skip.inc     a WBINVD the processor lacks, skipped
;   pm_defaults.inc     protected-mode vectors' default: the frame to the host's C++
;                       (INT 31h, INT 10h/21h and IRQs to real mode)
;   host_exit.inc       the built-in host's process exit and fatal exit
;   relocate.inc        the image's relocation and BSS zeroing (built-in host and client)
;   fatal_text.inc      the fatal message's far entry (built-in host and client)
;   rm_terminate.inc    the machine put back when DOS ends the process itself
;   int_call.inc        one software interrupt for the host's 16-bit C++
;   host_tables.inc     GDT, IDT registers, the VCPI switch record and TSS
;   host_state.inc      the loader's and the built-in host's variables
;   client_state.inc    the DPMI client's variables
; Constants: selectors.inc (the GDT's selectors), host_defs.inc (the rest, and
; the macros several parts share).

%include "selectors.inc"
%include "host_defs.inc"

        section .text.host_asm progbits alloc exec write align=16
        bits 16
        cpu 8086
        extern loader_file_end, loader_mem_end  ; loader.ld
        extern memory_refusal, windows_note     ; host/code16

        jmp near start
        db 0
hdr_magic       db 'MGLD'
hdr_image_paras dw 0            ; paragraphs from the image's start to the loader
hdr_alloc_paras dw 0            ; paragraphs from the image's start to the end of the stack
hdr_reloc_words dd 0            ; relocation list: word deltas, 0xFFFF = skip ahead
hdr_entry       dd 0            ; image offset of dos_start32
hdr_bss_start   dd 0
hdr_bss_end     dd 0
hdr_stack_top   dd 0            ; image offset of the program's stack top
hdr_loader_file dd loader_file_end
hdr_loader_mem  dd loader_mem_end
hdr_heap_start  dd 0            ; image offsets of the heap's arena (mg_heap_arena;
hdr_heap_end    dd 0            ; both 0 in a program without a heap)
hdr_rmstack_paras dw 0          ; paragraphs from the image's start to the real-mode stack
hdr_start_stack dw fault_stack, fault_stack_top ; the stack DOS starts the loader on

%include "loader_start.inc"
%include "mode_switch.inc"
%include "vcpi_switch.inc"
%include "host_enter.inc"
%include "client_start.inc"
%include "client_exit.inc"
%include "real_mode_call.inc"
%include "rm_hooks.inc"
%include "irq_up.inc"
%include "idt_dispatch.inc"
%include "host_exceptions.inc"
%include "wbinvd_skip.inc"
%include "pm_defaults.inc"
%include "host_exit.inc"
%include "relocate.inc"
%include "fatal_text.inc"
%include "rm_terminate.inc"
%include "int_call.inc"

; ---------------------------------------------------------------------------
; Initialised data.
%include "host_tables.inc"
%include "host_state.inc"
%include "client_state.inc"

; ---------------------------------------------------------------------------
; BSS (zeroed by relocate_image, after the relocation list that lies here is
; used, for the built-in host and the DPMI client alike). loader.ld puts it
; after the file part, at loader_file_end, and ends it at loader_mem_end.
        section .bss
idt             resb 256 * 8
pm_sel          resd 256        ; protected-mode vectors: selector
pm_off          resd 256        ; and offset
msg_buf         resb 192
                alignb 16
fault_stack     resb FAULT_STACK
fault_stack_top:
