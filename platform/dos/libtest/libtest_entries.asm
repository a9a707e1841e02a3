; LIBTEST's interrupt entries, saving the registers and loading the flat
; data selectors as the library's entries do: IRQ 0 (the frame timer's own
; handler body, then the test's hook) and IRQ 8 (the RTC clock).

%include "selectors.inc"

        bits 32
        section .text progbits alloc exec align=16

%macro CXX_ENTRY 2
        global %1
        extern %2
%1:
        pushad
        push ds
        push es
        mov ax, FLAT_DATA
        mov ds, ax
        mov es, ax
        cld
        call %2
        pop es
        pop ds
        popad
        iretd
%endmacro

        CXX_ENTRY libtest_timer_entry, libtest_timer_handler
        CXX_ENTRY rtc_entry, rtc_handler

        section .note.GNU-stack noalloc noexec nowrite progbits
