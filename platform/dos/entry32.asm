; The program's side of the DOS runtime in assembly: the start, entered from
; the loader, and the interrupt entries that the vectors hold.

        bits 32

        section .text.dos_start progbits alloc exec align=16
        global dos_start32
        global dos_data_selector
        global dos_host_way
        extern dos_main
        extern __init_array_start
        extern __init_array_end

; From the loader: flat selectors, the program's stack, interrupts enabled,
; EAX = linear address of the PSP, EBX = the way in (0 raw, 1 VCPI, 2 a
; DPMI host's client). The flat data selector is the loader's choice (a
; DPMI host hands out its own): the interrupt entries load it from here.
dos_start32:
        cld
        mov [dos_data_selector], ds
        mov [dos_host_way], ebx
        mov esi, eax
        mov ebx, __init_array_start
.constructors:
        cmp ebx, __init_array_end
        jae .main
        call [ebx]
        add ebx, 4
        jmp .constructors
.main:
        push esi
        call dos_main                   ; ends through the process exit
.stay:
        hlt
        jmp .stay

        section .bss.dos_start nobits alloc noexec write align=4
dos_host_way:      resd 1
dos_data_selector: resw 1

        section .text progbits alloc exec align=16
        global stopwatch_entry
        global frame_timer_entry
        global keyboard_entry
        extern stopwatch_ticks
        extern frame_timer_handler
        extern keyboard_handler

; The stopwatch's handler: one general register and DS, one in-memory
; increment, the end of interrupt. Its time falls inside every measurement.
stopwatch_entry:
        push eax
        push ds
        mov ax, [cs:dos_data_selector]
        mov ds, ax
        inc dword [stopwatch_ticks]
        mov al, 0x20
        out 0x20, al
        pop ds
        pop eax
        iretd

; Entries of the handlers with C++ bodies: everything the compiled code may
; change, flat DS and ES, direction flag clear.
%macro CXX_ENTRY 2
%1:
        pushad
        push ds
        push es
        mov ax, [cs:dos_data_selector]
        mov ds, ax
        mov es, ax
        cld
        call %2
        pop es
        pop ds
        popad
        iretd
%endmacro

        CXX_ENTRY frame_timer_entry, frame_timer_handler
        CXX_ENTRY keyboard_entry, keyboard_handler

        section .note.GNU-stack noalloc noexec nowrite progbits
