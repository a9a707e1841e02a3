; The program's side of the DOS runtime in assembly: the start, entered from
; the loader. (The interrupt entries are declared by their owners with
; vorn/pc/isr.h; they load the data selector kept here.)

        bits 32

        section .text.dos_start progbits alloc exec align=16
        global dos_start32
        global dos_data_selector
        global dos_host_way
        global dos_host_notes
        extern dos_main
        extern __init_array_start
        extern __init_array_end

; From the loader: flat selectors, the program's stack, interrupts enabled,
; EAX = linear address of the PSP, EBX = the way in (0 raw, 1 VCPI, 2 a
; DPMI host's client), EDI = the loader's notes (bit 0: the heap's arena
; lent to the page tables). The flat data selector is the loader's choice (a
; DPMI host hands out its own): the interrupt entries load it from here.
dos_start32:
        cld
        mov [dos_data_selector], ds
        mov [dos_host_way], ebx
        mov [dos_host_notes], edi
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
dos_host_notes:    resd 1
dos_data_selector: resw 1

        section .note.GNU-stack noalloc noexec nowrite progbits
