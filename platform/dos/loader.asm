; MEMGAUGE.EXE's 16-bit loader and built-in raw-mode DPMI host.
;
; The MZ file holds the program's 32-bit image (linked at base 0) followed by
; this loader and the image's relocation list; the build tool (mkexe) patches
; the header below. The loader checks the processor, shrinks the program's
; memory block, chooses the way into protected mode (raw, or through a
; VCPI server in V86 mode), enters protected mode, relocates the image to its linear
; address, zeroes its BSS, builds the IDT and starts the program at ring 0
; with flat selectors. It stays resident as the DPMI host: INT 31h, INT 10h
; and INT 21h from protected mode, IRQ reflection in both directions, the
; process exit and the fatal exit on a processor exception.
;
; Memory, from the image's start: image text and data | this loader (file
; part, then its BSS: IDT, vector tables, fault stack) | image BSS and the
; program's stack | the real-mode stack (the MZ stack, 6 KB).

; The parts, in this order in the binary:
;   host_defs.inc      constants (real-mode call structure, host frame, flags)
;   host_start.inc     start-up, real mode then protected mode
;   host_choose.inc    the way in: raw, VCPI or DPMI, and MEMGAUGE_HOST
;   host_vcpi.inc      the mode switches through a VCPI server
;   host_client.inc    start-up as a resident DPMI host's client instead
;   host_switch.inc    calls into real mode, both halves
;   host_rm_hooks.inc  real-mode vectors 08h, 09h, 23h, 24h while the program runs
;   host_irq.inc       IRQs up from real mode; IDT stubs, dispatch, exceptions
;   host_passthru.inc  protected-mode vectors' default: INT 10h/21h and IRQs to real mode
;   host_dpmi.inc      INT 31h
;   host_exit.inc      process exit and fatal exit
;   host_data.inc      GDT, IDT registers, the host's variables
;   host_messages.inc  messages
; Each part states its own bits and cpu level.

%include "selectors.inc"
%include "host_defs.inc"

        org 0
        bits 16
        cpu 8086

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

%include "host_start.inc"
%include "host_choose.inc"
%include "mode_switch.inc"
%include "host_vcpi.inc"
%include "host_client.inc"
%include "host_switch.inc"
%include "host_rm_hooks.inc"
%include "host_irq.inc"
%include "host_passthru.inc"
%include "host_dpmi.inc"
%include "host_exit.inc"
%include "relocate.inc"
%include "fatal_text.inc"

; ---------------------------------------------------------------------------
; Initialised data.
%include "host_data.inc"
%include "host_messages.inc"

        align 16
loader_file_end:

; ---------------------------------------------------------------------------
; BSS (zeroed by init32, after the relocation list that lies here is used).
        absolute loader_file_end
idt             resb 256 * 8
pm_sel          resd 256        ; protected-mode vectors: selector
pm_off          resd 256        ; and offset
rm_regs         resb 52
msg_buf         resb 192
                alignb 16
fault_stack     resb FAULT_STACK
fault_stack_top:
                alignb 16
loader_mem_end:
