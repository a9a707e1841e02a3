; MEMGAUGE.EXE's 16-bit loader and built-in raw-mode DPMI host.
;
; The MZ file holds the program's 32-bit image (linked at base 0) followed by
; this loader and the image's relocation list; the build tool (mkexe) patches
; the header below. The loader checks the processor, shrinks the program's
; memory block, enters protected mode, relocates the image to its linear
; address, zeroes its BSS, builds the IDT and starts the program at ring 0
; with flat selectors. It stays resident as the DPMI host: INT 31h, INT 10h
; and INT 21h from protected mode, IRQ reflection in both directions, the
; process exit and the fatal exit on a processor exception.
;
; Memory, from the image's start: image text and data | this loader (file
; part, then its BSS: IDT, vector tables, fault stack) | image BSS and the
; program's stack | the real-mode stack (the MZ stack, 6 KB).

%include "selectors.inc"

RM_SLOT         equ 1024        ; real-mode stack per nested call into real mode (6 KB in all: 5 levels)
RM_FLOOR        equ 128         ; lowest stack pointer a real-mode call may start below
FAULT_STACK     equ 1024

; offsets in the DPMI real-mode call structure
RM_EDI          equ 0
RM_ESI          equ 4
RM_EBP          equ 8
RM_EBX          equ 16
RM_EDX          equ 20
RM_ECX          equ 24
RM_EAX          equ 28
RM_FLAGS        equ 32
RM_ES           equ 34
RM_DS           equ 36
RM_FS           equ 38
RM_GS           equ 40
RM_SP           equ 46
RM_SS           equ 48
RMCS_SIZE       equ 50

; the host's frame on the caller's stack for INT 31h and reflected interrupts
F_ES            equ 0
F_DS            equ 4
F_EDI           equ 8
F_ESI           equ 12
F_EBP           equ 16
F_EBX           equ 24
F_EDX           equ 28
F_ECX           equ 32
F_EAX           equ 36
F_VEC           equ 40
F_EIP           equ 44
F_CS            equ 48
F_EFL           equ 52

STATUS_FLAGS    equ 0x08D5      ; OF SF ZF AF PF CF: what a software interrupt returns
CALL_FLAGS      equ 0x0ED5      ; and DF IF: what it is called with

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

; ---------------------------------------------------------------------------
; Start in real mode. Only 8086 instructions until the processor is known.
start:
        mov ax, cs
        mov ds, ax
        mov [psp_seg], es
        mov [rmstack_seg], ss
        mov [rm_top], sp

        ; 8086/8088: flag bits 12-15 cannot be cleared
        pushf
        pop ax
        mov cx, ax
        and ax, 0x0FFF
        push ax
        popf
        pushf
        pop ax
        push cx
        popf
        and ax, 0xF000
        cmp ax, 0xF000
        je no_386

        cpu 286
        ; virtual 8086 mode (an expanded-memory manager is loaded): a raw
        ; host cannot switch modes there
        smsw ax
        test al, 1
        jnz in_v86

        ; 80286: flag bits 12-14 cannot be set in real mode
        mov ax, cx
        or ax, 0x7000
        push ax
        popf
        pushf
        pop ax
        push cx
        popf
        test ax, 0x7000
        jz no_386

        cpu 386
        ; DOS starts programs with NT set: a protected-mode IRETD would then
        ; be a task return
        pushfd
        pop eax
        and eax, ~0x4000
        push eax
        popfd

        ; x87: the report's arithmetic needs it
        fninit
        mov word [fpu_probe], 0x5A5A
        fnstsw [fpu_probe]
        cmp byte [fpu_probe], 0
        jne no_fpu
        fnstcw [fpu_probe]
        mov ax, [fpu_probe]
        and ax, 0x103F
        cmp ax, 0x003F
        jne no_fpu
        ; double precision, round to nearest, all exceptions masked: the
        ; figures then match those of a host build to the bit
        fldcw [fpu_cw]

        ; give back what the program does not need, so that DOS memory can
        ; be allocated
        mov ax, cs
        sub ax, [hdr_image_paras]
        mov [image_seg], ax
        mov bx, ax
        sub bx, [psp_seg]
        add bx, [hdr_alloc_paras]
        mov es, [psp_seg]
        mov ah, 0x4A
        int 0x21
        jc no_memory

        movzx eax, word [image_seg]
        shl eax, 4
        mov [image_base], eax
        mov ax, cs
        mov [loader_seg], ax
        mov [rm_jmp_down + 2], ax
        mov [rm_jmp_up + 2], ax
        mov [rm_jmp_exit + 2], ax
        movzx eax, ax
        shl eax, 4
        mov [loader_base], eax
        mov bx, gdt + HOST_CODE32
        call set_desc_base
        mov bx, gdt + HOST_DATA32
        call set_desc_base
        mov bx, gdt + HOST_CODE16
        call set_desc_base
        mov bx, gdt + HOST_DATA16
        call set_desc_base
        mov edx, eax
        add edx, gdt
        mov [gdtr + 2], edx
        mov edx, eax
        add edx, idt
        mov [pm_idtr + 2], edx

        in al, 0x21
        mov [pic_mask_master], al
        in al, 0xA1
        mov [pic_mask_slave], al

        cli
        o32 lgdt [gdtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HOST_CODE32:init32

; eax = base, bx = descriptor
set_desc_base:
        mov [bx + 2], ax
        push eax
        shr eax, 16
        mov [bx + 4], al
        mov [bx + 7], ah
        pop eax
        ret

        cpu 8086
no_386:
        mov dx, msg_no_386
        mov cx, msg_no_386_len
        jmp early_exit
in_v86:
        mov dx, msg_v86
        mov cx, msg_v86_len
        jmp early_exit
no_fpu:
        mov dx, msg_no_fpu
        mov cx, msg_no_fpu_len
        jmp early_exit
no_memory:
        mov dx, msg_no_memory
        mov cx, msg_no_memory_len
early_exit:
        mov ah, 0x40
        mov bx, 1
        int 0x21
        mov ax, 0x4C01
        int 0x21
        cpu 386

; ---------------------------------------------------------------------------
; Real-mode halves of the mode switches.

; A call into real mode (host_down_call): interrupt [call_vector] with the
; registers of rm_regs and the flags [call_flags]; results back in rm_regs.
down16:                                 ; 16-bit protected mode
        mov ax, HOST_DATA16
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        jmp far [cs:rm_jmp_down]
down_rm:
        mov ax, cs
        mov ds, ax
        lidt [rm_idtr]
        mov al, [call_user_stack]
        test al, al
        jnz .user_stack
        mov ss, [rmstack_seg]
        mov sp, [rm_sp]
        sub word [rm_sp], RM_SLOT
        jmp .stack_set
.user_stack:
        mov ss, [rm_regs + RM_SS]
        mov sp, [rm_regs + RM_SP]
.stack_set:
        push ax                         ; which stack, for the way back
        xor bx, bx
        mov es, bx
        mov bl, [call_vector]
        shl bx, 2
        mov eax, [es:bx]
        mov [call_target], eax
        push word [call_flags]          ; with the far call below: an INT
        mov es, [rm_regs + RM_ES]
        mov fs, [rm_regs + RM_FS]
        mov gs, [rm_regs + RM_GS]
        mov edi, [rm_regs + RM_EDI]
        mov esi, [rm_regs + RM_ESI]
        mov ebp, [rm_regs + RM_EBP]
        mov ebx, [rm_regs + RM_EBX]
        mov edx, [rm_regs + RM_EDX]
        mov ecx, [rm_regs + RM_ECX]
        mov eax, [rm_regs + RM_EAX]
        mov ds, [rm_regs + RM_DS]
        call far [cs:call_target]
        cli
        mov [cs:rm_regs + RM_EDI], edi
        mov [cs:rm_regs + RM_ESI], esi
        mov [cs:rm_regs + RM_EBP], ebp
        mov [cs:rm_regs + RM_EBX], ebx
        mov [cs:rm_regs + RM_EDX], edx
        mov [cs:rm_regs + RM_ECX], ecx
        mov [cs:rm_regs + RM_EAX], eax
        pushf
        pop word [cs:rm_regs + RM_FLAGS]
        mov [cs:rm_regs + RM_DS], ds
        mov [cs:rm_regs + RM_ES], es
        mov [cs:rm_regs + RM_FS], fs
        mov [cs:rm_regs + RM_GS], gs
        mov ax, cs
        mov ds, ax
        pop ax
        test al, al
        jnz .no_release
        add word [rm_sp], RM_SLOT
.no_release:
        o32 lgdt [gdtr]                 ; a BIOS may have loaded its own
        o32 lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HOST_CODE32:down_back32

; An IRQ that arrives in real mode while the program has a protected-mode
; handler for it: up to protected mode, the handler with an IRETD frame, back.
%macro RM_HOOK 1
rm_hook_%1:
        cmp word [cs:pm_sel + %1 * 4], HOST_CODE32
        jne .up
        jmp far [cs:old_ivt_%1]
.up:
        push word %1
        jmp rm_up
%endmacro
        RM_HOOK 8
        RM_HOOK 9

rm_up:                                  ; [vector][ip][cs][flags] on the interrupted stack
        pushad
        push ds
        push es
        push fs
        push gs
        mov ax, cs
        mov ds, ax
        mov bp, sp
        mov ax, [bp + 40]
        mov [up_vector], ax
        mov [up_rm_ss], ss
        mov [up_rm_sp], sp
        o32 lgdt [gdtr]
        o32 lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword HOST_CODE32:up32
up16:                                   ; 16-bit protected mode, on the way back
        mov ax, HOST_DATA16
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        jmp far [cs:rm_jmp_up]
up_rm_back:
        mov ax, cs
        mov ds, ax
        lidt [rm_idtr]
        mov ss, [up_rm_ss]
        mov sp, [up_rm_sp]
        pop gs
        pop fs
        pop es
        pop ds
        popad
        add sp, 2
        iret

; Ctrl-C: ignored (IRET continues the interrupted DOS call).
rm_int23:
        iret
; Critical error: fail the call, never abort the program.
rm_int24:
        mov al, 3
        iret

; The last way out: real mode for good, then text mode, message and exit.
exit16:
        mov ax, HOST_DATA16
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        jmp far [cs:rm_jmp_exit]
exit_rm:
        mov ax, cs
        mov ds, ax
        lidt [rm_idtr]
        mov ss, [rmstack_seg]
        mov sp, [rm_top]
        mov al, 0x0A                    ; the 8259 back to reading its request register
        out 0x20, al
        sti
        cmp byte [exit_textmode], 0
        je .message
        mov ax, 0x0003
        int 0x10
.message:
        mov cx, [exit_msg_len]
        jcxz .leave
        mov ah, 0x40
        mov bx, 1
        mov dx, msg_buf
        int 0x21
.leave:
        mov ah, 0x4C
        mov al, [exit_status]
        int 0x21

; ---------------------------------------------------------------------------
; Protected mode (HOST_CODE32: offsets are loader offsets).
        bits 32

init32:
        mov ax, HOST_DATA32
        mov ds, ax
        mov ax, FLAT_DATA
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, [image_base]
        add esp, [hdr_stack_top]
        cld

        ; relocate the image to its linear address
        mov esi, loader_file_end
        mov ecx, [hdr_reloc_words]
        mov ebx, [image_base]
        mov edi, ebx
.reloc:
        test ecx, ecx
        jz .relocated
        movzx eax, word [esi]
        add esi, 2
        dec ecx
        add edi, eax
        cmp eax, 0xFFFF
        je .reloc
        add [es:edi], ebx
        jmp .reloc
.relocated:
        ; the image's BSS and the loader's own (the relocation list lay there)
        mov edi, ebx
        add edi, [hdr_bss_start]
        mov ecx, [hdr_bss_end]
        sub ecx, [hdr_bss_start]
        shr ecx, 2
        xor eax, eax
        rep stosd
        mov edi, [loader_base]
        add edi, loader_file_end
        mov ecx, (loader_mem_end - loader_file_end) / 4
        rep stosd

        ; every vector to its stub; every protected-mode vector to the host's
        ; default (the stub itself stands for it)
        xor ecx, ecx
        mov edx, idt_stubs
.idt:
        mov [idt + ecx * 8], dx
        mov word [idt + ecx * 8 + 2], HOST_CODE32
        mov word [idt + ecx * 8 + 4], 0x8E00        ; 32-bit interrupt gate
        mov eax, edx
        shr eax, 16
        mov [idt + ecx * 8 + 6], ax
        mov dword [pm_sel + ecx * 4], HOST_CODE32
        mov [pm_off + ecx * 4], edx
        add edx, 8
        inc ecx
        cmp ecx, 256
        jb .idt

        ; real-mode vectors: IRQ 0 and 1 up to the program, Ctrl-C and
        ; critical errors harmless
        mov eax, [es:0x08 * 4]
        mov [old_ivt_8], eax
        mov eax, [es:0x09 * 4]
        mov [old_ivt_9], eax
        mov eax, [es:0x23 * 4]
        mov [old_ivt_23], eax
        mov eax, [es:0x24 * 4]
        mov [old_ivt_24], eax
        movzx eax, word [loader_seg]
        shl eax, 16
        mov ax, rm_hook_8
        mov [es:0x08 * 4], eax
        mov ax, rm_hook_9
        mov [es:0x09 * 4], eax
        mov ax, rm_int23
        mov [es:0x23 * 4], eax
        mov ax, rm_int24
        mov [es:0x24 * 4], eax

        mov ax, [rm_top]
        and ax, 0xFFFE
        mov [rm_sp], ax
        lidt [pm_idtr]

        ; the program: flat selectors, its stack, interrupts on
        movzx eax, word [psp_seg]
        shl eax, 4
        mov ecx, [image_base]
        add ecx, [hdr_entry]
        push dword 0x0202
        push dword FLAT_CODE
        push ecx
        mov dx, FLAT_DATA
        mov ds, dx
        iretd

; The interrupt stubs: one per vector, 8 bytes each, the vector in AL (not
; on the stack, which a fault may have left pointing nowhere).
idt_stubs:
%assign i 0
%rep 256
        push eax
        mov al, i
        jmp strict near idt_common
%assign i i + 1
%endrep
%if ($ - idt_stubs) != 256 * 8
%error interrupt stubs must be 8 bytes each
%endif

idt_common:                             ; al = vector, [eax][frame]
        movzx eax, al
        cmp al, 8
        jb exception
        cmp al, 16
        jae dispatch
        ; vectors 8-15: IRQ 0-7, or a processor exception when the 8259 has
        ; no such IRQ in service
        push ecx
        lea ecx, [eax - 8]
        mov al, 0x0B
        out 0x20, al
        in al, 0x20
        movzx eax, al
        bt eax, ecx
        lea eax, [ecx + 8]
        pop ecx
        jnc exception
dispatch:
        cmp word [cs:pm_sel + eax * 4], HOST_CODE32
        je host_default
        ; the program's handler, entered with the IRETD frame as the processor left it
        push dword [cs:pm_off + eax * 4]
        mov eax, [cs:pm_sel + eax * 4]
        xchg eax, [esp + 4]
        retf

exception:                              ; eax = vector, [eax][(error)][eip][cs][eflags]
        cmp al, 15                      ; no processor raises 15: a spurious IRQ 7
        je .spurious
        cmp al, 6
        jne fatal_exception
        ; WBINVD where the processor lacks it (a 386, which has no on-chip
        ; cache to flush): skip it. The invalid opcode itself tells: a 486 or
        ; later runs WBINVD at ring 0. (The alignment-check flag test cannot
        ; tell: DOSBox lets it toggle on its 386 too.)
        push ds
        push ebx
        mov ebx, [esp + 16]             ; cs
        verr bx                         ; readable? (a wild frame otherwise)
        jnz .not_wbinvd
        mov ds, bx
        mov ebx, [esp + 12]             ; eip
        cmp word [ebx], 0x090F
.not_wbinvd:
        pop ebx
        pop ds
        jne fatal_exception
        add dword [esp + 4], 2
.spurious:
        pop eax
        iretd

fatal_exception:
        cli
        xor ecx, ecx
        cmp al, 8
        je .error_code
        cmp al, 10
        jb .frame
        cmp al, 14
        ja .frame
.error_code:
        mov cl, 4
.frame:
        mov ebx, [esp + ecx + 4]        ; eip
        mov edx, [esp + ecx + 8]        ; cs
        mov si, HOST_DATA32
        mov ds, si
        mov ss, si
        mov esp, fault_stack_top
        mov [fatal_vector], eax
        mov [fatal_eip], ebx
        mov [fatal_cs], edx
        jmp host_fatal

; The host's defaults for protected-mode vectors: DPMI, INT 21h, IRQ and
; software-interrupt reflection to real mode.
host_default:                           ; eax = vector, [eax][frame]
        xchg eax, [esp]                 ; [vector][frame]
        pushad
        push ds
        push es
        mov ebp, esp
        mov ax, HOST_DATA32
        mov ds, ax
        movzx eax, byte [ebp + F_VEC]
        cmp al, 0x31
        je dpmi
        cmp al, 0x21
        je int21
        cmp al, 16
        jb reflect_irq                  ; 8-15 reach here only as IRQs
        cmp al, 0x70
        jb reflect_soft
        cmp al, 0x77
        jbe reflect_irq
reflect_soft:
        mov [call_vector], al
        mov eax, [ebp + F_EAX]
        mov [rm_regs + RM_EAX], eax
        mov eax, [ebp + F_EBX]
        mov [rm_regs + RM_EBX], eax
        mov eax, [ebp + F_ECX]
        mov [rm_regs + RM_ECX], eax
        mov eax, [ebp + F_EDX]
        mov [rm_regs + RM_EDX], eax
        mov eax, [ebp + F_ESI]
        mov [rm_regs + RM_ESI], eax
        mov eax, [ebp + F_EDI]
        mov [rm_regs + RM_EDI], eax
        mov eax, [ebp + F_EBP]
        mov [rm_regs + RM_EBP], eax
        call rm_segments_default
        mov eax, [ebp + F_EFL]
        and ax, CALL_FLAGS
        or al, 2
        mov [call_flags], ax
        mov byte [call_user_stack], 0
        call host_down_call
        mov eax, [rm_regs + RM_EAX]
        mov [ebp + F_EAX], eax
        mov eax, [rm_regs + RM_EBX]
        mov [ebp + F_EBX], eax
        mov eax, [rm_regs + RM_ECX]
        mov [ebp + F_ECX], eax
        mov eax, [rm_regs + RM_EDX]
        mov [ebp + F_EDX], eax
        mov eax, [rm_regs + RM_ESI]
        mov [ebp + F_ESI], eax
        mov eax, [rm_regs + RM_EDI]
        mov [ebp + F_EDI], eax
        mov eax, [rm_regs + RM_EBP]
        mov [ebp + F_EBP], eax
        call merge_status_flags
        jmp host_return

reflect_irq:                            ; the real-mode handler; the program's registers and flags untouched
        mov [call_vector], al
        call rm_segments_default
        mov word [call_flags], 0x0002
        mov byte [call_user_stack], 0
        call host_down_call
host_return:
        pop es
        pop ds
        popad
        add esp, 4
        iretd

int21:
        mov eax, [ebp + F_EAX]
        cmp ah, 0x4C
        jne .pass
        mov [exit_status], al
        mov byte [exit_textmode], 0
        mov word [exit_msg_len], 0
        jmp host_exit32
.pass:
        mov eax, 0x21
        jmp reflect_soft

rm_segments_default:
        mov ax, [loader_seg]
        mov [rm_regs + RM_DS], ax
        mov [rm_regs + RM_ES], ax
        mov [rm_regs + RM_FS], ax
        mov [rm_regs + RM_GS], ax
        ret

; the returned status flags into the caller's EFLAGS
merge_status_flags:
        movzx eax, word [rm_regs + RM_FLAGS]
        and eax, STATUS_FLAGS
        mov edx, [ebp + F_EFL]
        and edx, ~STATUS_FLAGS
        or edx, eax
        mov [ebp + F_EFL], edx
        ret

; ---- INT 31h -------------------------------------------------------------
dpmi:
        mov eax, [ebp + F_EAX]
        cmp ax, 0x0204
        je dpmi_get_vector
        cmp ax, 0x0205
        je dpmi_set_vector
        cmp ax, 0x0300
        je dpmi_simulate_int
        cmp ax, 0x0100
        je dpmi_alloc_dos
        cmp ax, 0x000A
        je dpmi_alias
        mov ax, 0x8001                  ; unsupported function
dpmi_fail:
        mov [ebp + F_EAX], ax
        or byte [ebp + F_EFL], 1
        jmp host_return
dpmi_ok:
        and byte [ebp + F_EFL], 0xFE
        jmp host_return

dpmi_get_vector:
        movzx ebx, byte [ebp + F_EBX]
        mov eax, [pm_sel + ebx * 4]
        mov [ebp + F_ECX], ax
        mov eax, [pm_off + ebx * 4]
        mov [ebp + F_EDX], eax
        jmp dpmi_ok

dpmi_set_vector:
        mov ecx, [ebp + F_ECX]
        call check_selector
        jc .bad
        mov al, [esi + 5]
        and al, 0x18
        cmp al, 0x18                    ; a code segment
        jne .bad
        movzx ebx, byte [ebp + F_EBX]
        movzx ecx, cx
        mov [pm_sel + ebx * 4], ecx
        mov eax, [ebp + F_EDX]
        mov [pm_off + ebx * 4], eax
        jmp dpmi_ok
.bad:
        mov ax, 0x8022                  ; invalid selector
        jmp dpmi_fail

dpmi_simulate_int:
        cmp word [ebp + F_ECX], 0       ; no stack words to copy
        jne .bad
        mov es, [ebp + F_ES]
        mov esi, [ebp + F_EDI]
        xor ecx, ecx
.in:
        mov al, [es:esi + ecx]
        mov [rm_regs + ecx], al
        inc ecx
        cmp ecx, RMCS_SIZE
        jb .in
        mov al, [ebp + F_EBX]
        mov [call_vector], al
        mov ax, [rm_regs + RM_FLAGS]
        and ax, CALL_FLAGS
        or al, 2
        mov [call_flags], ax
        mov eax, [rm_regs + RM_SP]      ; SP and SS
        test eax, eax
        setnz byte [call_user_stack]
        call host_down_call
        mov es, [ebp + F_ES]
        mov edi, [ebp + F_EDI]
        xor ecx, ecx
.out:
        mov al, [rm_regs + ecx]
        mov [es:edi + ecx], al
        inc ecx
        cmp ecx, RM_SP                  ; SP and SS stay as given
        jb .out
        jmp dpmi_ok
.bad:
        mov ax, 0x8021                  ; invalid value
        jmp dpmi_fail

dpmi_alloc_dos:
        mov dword [rm_regs + RM_EAX], 0x4800
        movzx eax, word [ebp + F_EBX]
        mov [rm_regs + RM_EBX], eax
        call rm_segments_default
        call int21_down
        mov eax, [rm_regs + RM_EAX]
        test byte [rm_regs + RM_FLAGS], 1
        jz .got
        mov ebx, [rm_regs + RM_EBX]
        mov [ebp + F_EBX], bx           ; largest block available
        jmp dpmi_fail
.got:
        mov [dos_block_seg], ax
        call free_descriptor
        jc .no_descriptor
        movzx eax, word [dos_block_seg]
        shl eax, 4
        mov [esi + 2], ax               ; base
        shr eax, 16
        mov [esi + 4], al
        mov [esi + 7], ah
        movzx eax, word [ebp + F_EBX]
        shl eax, 4
        jz .limit
        dec eax
.limit:
        mov [esi], ax
        shr eax, 16
        or al, 0x40                     ; byte granular, 32-bit
        mov [esi + 6], al
        mov byte [esi + 5], 0x92        ; present, data, writable
        mov ax, [dos_block_seg]
        mov [ebp + F_EAX], ax
        mov [ebp + F_EDX], cx
        jmp dpmi_ok
.no_descriptor:                         ; give the block back
        mov dword [rm_regs + RM_EAX], 0x4900
        call rm_segments_default
        mov ax, [dos_block_seg]
        mov [rm_regs + RM_ES], ax
        call int21_down
        mov ax, 0x8011                  ; descriptor unavailable
        jmp dpmi_fail

int21_down:
        mov byte [call_vector], 0x21
        mov eax, [ebp + F_EFL]
        and ax, CALL_FLAGS
        or al, 2
        mov [call_flags], ax
        mov byte [call_user_stack], 0
        jmp host_down_call

dpmi_alias:
        mov ecx, [ebp + F_EBX]
        call check_selector
        jc .bad
        mov edi, esi
        call free_descriptor
        jc .full
        mov eax, [edi]
        mov [esi], eax
        mov eax, [edi + 4]
        and ah, 0x60                    ; keep the privilege level
        or ah, 0x92                     ; present, data, writable
        mov [esi + 4], eax
        mov [ebp + F_EAX], cx
        jmp dpmi_ok
.bad:
        mov ax, 0x8022
        jmp dpmi_fail
.full:
        mov ax, 0x8011
        jmp dpmi_fail

; cx = selector -> esi = its descriptor in the GDT; carry when it names none
check_selector:
        test cl, 4
        jnz .bad
        movzx esi, cx
        shr esi, 3
        jz .bad
        cmp esi, GDT_ENTRIES
        jae .bad
        lea esi, [gdt + esi * 8]
        test byte [esi + 5], 0x80
        jz .bad
        clc
        ret
.bad:
        stc
        ret

; -> esi = a free descriptor, cx = its selector; carry when none is left
free_descriptor:
        mov ecx, FIRST_FREE_SEL
.next:
        cmp ecx, GDT_ENTRIES * 8
        jae .none
        cmp byte [gdt + ecx + 5], 0
        je .found
        add ecx, 8
        jmp .next
.found:
        lea esi, [gdt + ecx]
        clc
        ret
.none:
        stc
        ret

; ---- calls into real mode --------------------------------------------------
; Interrupt [call_vector] in real mode with rm_regs and [call_flags]; on the
; host's real-mode stack unless [call_user_stack]. DS = HOST_DATA32, IF = 0.
; Nested calls (from a handler that an IRQ in real mode called up) each take
; their own slot of the real-mode stack and their own protected-mode frame.
host_down_call:
        pushad
        push ds
        push es
        push fs
        push gs
        push dword [pm_ss]
        push dword [pm_esp]
        cmp byte [call_user_stack], 0
        jne .room
        cmp word [rm_sp], RM_FLOOR + RM_SLOT
        jb host_stack_exhausted
.room:
        mov [pm_esp], esp
        mov [pm_ss], ss
        jmp HOST_CODE16:down16
down_back32:
        mov ax, HOST_DATA32
        mov ds, ax
        lss esp, [pm_esp]
        pop dword [pm_esp]
        pop dword [pm_ss]
        pop gs
        pop fs
        pop es
        pop ds
        popad
        ret

; An IRQ in real mode, up to the program's handler: on the protected-mode
; stack of the innermost call into real mode.
up32:
        mov ax, HOST_DATA32
        mov ds, ax
        lss esp, [pm_esp]
        push dword [up_rm_ss]
        push dword [up_rm_sp]
        movzx eax, word [up_vector]
        mov dx, FLAT_DATA
        mov ds, dx
        mov es, dx
        mov fs, dx
        mov gs, dx
        pushfd
        push dword HOST_CODE32
        push dword up_return
        push dword [cs:pm_sel + eax * 4]
        push dword [cs:pm_off + eax * 4]
        retf
up_return:
        cli
        mov ax, HOST_DATA32
        mov ds, ax
        pop dword [up_rm_sp]
        pop dword [up_rm_ss]
        jmp HOST_CODE16:up16

; ---- exits -------------------------------------------------------------
; Real-mode vectors back, then real mode for good (exit_rm).
host_exit32:
        cli
        mov ax, FLAT_DATA
        mov es, ax
        mov eax, [old_ivt_8]
        mov [es:0x08 * 4], eax
        mov eax, [old_ivt_9]
        mov [es:0x09 * 4], eax
        mov eax, [old_ivt_23]
        mov [es:0x23 * 4], eax
        mov eax, [old_ivt_24]
        mov [es:0x24 * 4], eax
        jmp HOST_CODE16:exit16

host_stack_exhausted:
        cli
        mov ax, HOST_DATA32
        mov ds, ax
        mov ss, ax
        mov esp, fault_stack_top
        mov dword [fatal_vector], 32    ; the host's own failure
        jmp host_fatal

; A processor exception: the machine back as the program found it, a
; message naming the exception and where it happened, status 255.
; DS = SS = HOST_DATA32 on the fault stack.
host_fatal:
        mov ax, HOST_DATA32
        mov es, ax
        cld
        inc byte [fatal_count]
        mov byte [exit_textmode], 1
        cmp byte [fatal_count], 1
        je .first
        mov byte [exit_textmode], 0     ; faulted on the way out: leave at once
        jmp .message
.first:
        ; every protected-mode vector to the host's default: IRQs from here
        ; on go to the real-mode handlers
        xor ecx, ecx
        mov edx, idt_stubs
.defaults:
        mov dword [pm_sel + ecx * 4], HOST_CODE32
        mov [pm_off + ecx * 4], edx
        add edx, 8
        inc ecx
        cmp ecx, 256
        jb .defaults
        ; end any interrupt in service, masks as found
        mov al, 0x20
        out 0xA0, al
        out 0x20, al
        mov al, [pic_mask_slave]
        out 0xA1, al
        mov al, [pic_mask_master]
        out 0x21, al
        ; the timer at its standard rate
        mov al, 0x34
        out 0x43, al
        xor al, al
        out 0x40, al
        out 0x40, al
.message:
        mov edi, msg_buf
        mov esi, msg_fatal_head
        call copy_text
        mov eax, [fatal_vector]
        cmp eax, 32
        jb .known
        mov esi, msg_host_stack
        call copy_text
        jmp .done
.known:
        movzx esi, word [exception_names + eax * 2]
        call copy_text
        mov esi, msg_fatal_at
        call copy_text
        mov eax, [fatal_cs]
        shl eax, 16
        mov ecx, 4
        call copy_hex
        mov al, ':'
        stosb
        mov eax, [fatal_eip]
        mov ecx, 8
        call copy_hex
.done:
        mov esi, msg_crlf
        call copy_text
        sub edi, msg_buf
        mov [exit_msg_len], di
        mov byte [exit_status], 255
        jmp host_exit32

; esi = zero-terminated text -> es:edi
copy_text:
        lodsb
        test al, al
        jz .end
        stosb
        jmp copy_text
.end:
        ret

; the top ecx hex digits of eax -> es:edi
copy_hex:
        rol eax, 4
        mov edx, eax
        and edx, 15
        mov dl, [hex_digits + edx]
        mov [edi], dl
        inc edi
        loop copy_hex
        ret

; ---------------------------------------------------------------------------
; Initialised data.
        align 8
gdt:
        dq 0
        dw 0xFFFF, 0, 0x9A00, 0x00CF    ; FLAT_CODE
        dw 0xFFFF, 0, 0x9200, 0x00CF    ; FLAT_DATA
        dw 0xFFFF, 0, 0x9A00, 0x00CF    ; HOST_CODE32 (base set at start)
        dw 0xFFFF, 0, 0x9200, 0x00CF    ; HOST_DATA32
        dw 0xFFFF, 0, 0x9A00, 0x0000    ; HOST_CODE16
        dw 0xFFFF, 0, 0x9200, 0x0000    ; HOST_DATA16
        times (GDT_ENTRIES - 7) dq 0    ; free
gdtr:           dw GDT_ENTRIES * 8 - 1
                dd 0
pm_idtr:        dw 256 * 8 - 1
                dd 0
rm_idtr:        dw 0x3FF
                dd 0

rm_jmp_down:    dw down_rm, 0
rm_jmp_up:      dw up_rm_back, 0
rm_jmp_exit:    dw exit_rm, 0

        align 4
image_base      dd 0
loader_base     dd 0
pm_esp          dd 0            ; innermost protected-mode context that called down
pm_ss           dd 0
call_target     dd 0
old_ivt_8       dd 0
old_ivt_9       dd 0
old_ivt_23      dd 0
old_ivt_24      dd 0
fatal_vector    dd 0
fatal_eip       dd 0
fatal_cs        dd 0
up_rm_ss        dd 0
up_rm_sp        dd 0
psp_seg         dw 0
image_seg       dw 0
loader_seg      dw 0
rmstack_seg     dw 0
rm_top          dw 0
rm_sp           dw 0
call_flags      dw 0
up_vector       dw 0
exit_msg_len    dw 0
dos_block_seg   dw 0
fpu_probe       dw 0
fpu_cw          dw 0x027F
call_vector     db 0
call_user_stack db 0
exit_status     db 0
exit_textmode   db 0
fatal_count     db 0
pic_mask_master db 0
pic_mask_slave  db 0

msg_no_386      db 13, 10, 'MEMGAUGE needs a 386 or later processor', 13, 10
msg_no_386_len  equ $ - msg_no_386
msg_no_fpu      db 13, 10, 'MEMGAUGE needs a math coprocessor (387 or later)', 13, 10
msg_no_fpu_len  equ $ - msg_no_fpu
msg_v86         db 13, 10, 'MEMGAUGE cannot start: the processor is in virtual 8086 mode', 13, 10
                db '(a memory manager such as EMM386 is loaded). Start it from plain DOS.', 13, 10
msg_v86_len     equ $ - msg_v86
msg_no_memory   db 13, 10, 'MEMGAUGE: not enough conventional memory', 13, 10
msg_no_memory_len equ $ - msg_no_memory

msg_fatal_head  db 13, 10, 'MEMGAUGE stopped: ', 0
msg_fatal_at    db ' at CS:EIP ', 0
msg_host_stack  db 'real-mode stack of the DPMI host exhausted by nested calls', 0
msg_crlf        db 13, 10, 0
hex_digits      db '0123456789ABCDEF'

exception_names:
        dw ex0, ex1, ex2, ex3, ex4, ex5, ex6, ex7
        dw ex8, ex9, ex10, ex11, ex12, ex13, ex14, ex15
        times 16 dw ex15
ex0     db 'divide error (exception 0)', 0
ex1     db 'debug exception (exception 1)', 0
ex2     db 'non-maskable interrupt (exception 2)', 0
ex3     db 'breakpoint (exception 3)', 0
ex4     db 'overflow (exception 4)', 0
ex5     db 'bound range exceeded (exception 5)', 0
ex6     db 'invalid opcode (exception 6)', 0
ex7     db 'coprocessor not available (exception 7)', 0
ex8     db 'double fault (exception 8)', 0
ex9     db 'coprocessor segment overrun (exception 9)', 0
ex10    db 'invalid TSS (exception 10)', 0
ex11    db 'segment not present (exception 11)', 0
ex12    db 'stack fault (exception 12)', 0
ex13    db 'general protection fault (exception 13)', 0
ex14    db 'page fault (exception 14)', 0
ex15    db 'reserved exception', 0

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
