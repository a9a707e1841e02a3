; TESTDPMI.COM - a small resident DPMI 0.9 host for 32-bit clients, for the
; DOS suites: it makes MEMGAUGE.EXE, PROBE.EXE and LIBTEST.EXE take their
; third way in (client of a resident host) where no such host is installed.
;
; It stays resident and answers INT 2Fh AX=1687h. Its entry switches the
; caller to protected mode (raw from real mode, or through the VCPI server
; from V86 mode) with selectors of its own for the caller's CS, DS and SS
; (64 KB each), ES for the PSP (256 bytes), the PSP's environment segment
; turned into a selector. One client at a time. The client runs at ring 0
; on the built-in host's switch pair, IDT dispatch, IRQ reflection and real-
; mode calls (platform/dos: the same files the loader includes), with the
; INT 31h functions below in front of the built-in host's own. A processor
; exception goes to the client's handler (0203h) with the 32-bit exception
; frame; without one the client is ended with a message, status 255. The
; client's end (INT 21h AH=4Ch from protected mode, or DOS ending it from
; real mode) is seen on the real-mode INT 21h vector: the real-mode IRQ
; vectors, the PSP's environment word and the descriptors are put back, so
; that the next client starts as the first did; DOS frees its memory.
;
; Words of the command line (any case, any order) make it answer as a host
; that refuses would:
;   nolimit     0008h refuses limits above 1 MB (8025h)
;   noexc=N     0203h refuses exception N (decimal, 0-31; 8021h)
;   noexc=opt   0203h refuses every exception but 0, 6, 12, 13 and 14
;   master=XX   0400h reports the master 8259's base as XX (hex)
;   slave=XX    0400h reports the slave 8259's base as XX (hex)
;   noentry     the entry refuses to switch (carry set)
;   bits16      1687h offers a host for 16-bit clients only
;   state       not resident: prints the resident copy's state (clients
;               served; whether one is active, descriptors in use, IRQ
;               vectors hooked; the largest free DOS block; the limit the
;               last client set on a descriptor at base 0 and the end of
;               its memory block; how it switches), status 0, or 1 when no
;               copy is resident
; Status 0 when resident (a line says so and how it switches), 1 for an
; unknown word, a copy already resident, or V86 mode without VCPI.
;
; Build: memgauge_host_binary() (platform/dos/host_binary.cmake), at origin 100h.

%include "selectors.inc"
%include "host_defs.inc"

; Hex digits, written once for this host's two code sizes (its fatal
; message in 32-bit code, its state's report in 16-bit code): HEX_TEXT
; expands, in the bits of the code around it, to the body of a routine that
; writes the top ECX (in 16-bit code CX) hex digits of EAX at ES:EDI and
; leaves EDI past them. DS: where hex_digits lies. EAX rotated, ECX = 0,
; EDX changed.
%macro HEX_TEXT 0
%%digit:
        rol eax, 4
        mov edx, eax
        and edx, 15
        mov dl, [hex_digits + edx]
        mov [es:edi], dl
        inc edi
        loop %%digit
        ret
%endmacro

        cpu 386
        section .text.host_asm progbits alloc exec write align=16  ; at 100h (the link's origin)
        bits 16

        jmp near start

TSR_QUERY       equ 0xDB00      ; INT 2Fh: AX = 4D47h, ES = the resident copy
TSR_ANSWER      equ 0x4D47
RM_STACK_BYTES  equ 6 * 1024    ; the client's private data: the real-mode stack
RM_STACK_PARAS  equ RM_STACK_BYTES / 16
EXC_STACK       equ 1024
ERROR_CODE_EXC  equ 0x7D00      ; exceptions 8, 10-14 push an error code
NEEDED_EXC      equ 0x7041      ; what noexc=opt leaves: 0, 6, 12, 13, 14

; the client's selectors from the entry: fixed descriptors, so the entry
; sets them in real mode; the first ones 0000h could hand out
C_CS_SEL        equ FIRST_FREE_SEL
C_DS_SEL        equ FIRST_FREE_SEL + 0x08
C_SS_SEL        equ FIRST_FREE_SEL + 0x10
C_PSP_SEL       equ FIRST_FREE_SEL + 0x18
C_ENV_SEL       equ FIRST_FREE_SEL + 0x20

REFUSE_LIMIT    equ 0x01
REFUSE_ENTRY    equ 0x02
OFFER_16BIT     equ 0x04

; ============================================================================
; Resident, real (or V86) mode.
; ============================================================================

; INT 2Fh: 1687h, and the query of the state command.
int2f_hook:
        cmp ax, 0x1687
        je .dpmi
        cmp ax, TSR_QUERY
        je .query
        jmp far [cs:old2f]
.dpmi:
        xor ax, ax
        mov bx, 1                       ; 32-bit clients
        test byte [cs:refusals], OFFER_16BIT
        jz .bits
        xor bx, bx
.bits:
        mov cl, 3
        mov dx, 0x005A                  ; 0.90
        mov si, RM_STACK_PARAS
        push cs
        pop es
        mov di, dpmi_entry_rm
        iret
.query:
        mov ax, TSR_ANSWER
        push cs
        pop es
        iret

; INT 21h: the end of the client's process (AH=4Ch or 00h with its PSP
; current), from protected mode through host_exit32 or from real mode
; itself: the host's part of the machine put back first.
int21_hook:
        cmp ah, 0x4C
        je .ending
        test ah, ah
        jz .ending
.chain:
        jmp far [cs:old21]
.ending:
        cmp byte [cs:client_active], 0
        je .chain
        push ax
        push bx
        mov ah, 0x62
        pushf
        call far [cs:old21]
        cmp bx, [cs:c_psp]
        pop bx
        pop ax
        jne .chain
        call client_end_rm
        jmp .chain

; The host's state for the client undone. Any DS; every register kept.
client_end_rm:
        pushf
        cli
        pusha
        push ds
        push es
        push cs
        pop ds
        call unhook_irqs
        mov es, [c_psp]
        mov ax, [c_env]
        mov [es:0x2C], ax
        push ds
        pop es
        mov di, gdt + FIRST_FREE_SEL
        mov cx, (GDT_ENTRIES * 8 - FIRST_FREE_SEL) / 2
        xor ax, ax
        cld
        rep stosw
        mov al, 0x0A                    ; the 8259 back to reading its request register
        out 0x20, al
        mov byte [client_active], 0
        pop es
        pop ds
        popa
        popf
        ret

; The mode switch: far-called by the client in real or V86 mode with AX bit
; 0 set (a 32-bit client), ES = its private data (RM_STACK_PARAS). Back at
; the caller in protected mode, carry clear, or in real mode, carry set.
dpmi_entry_rm:
        test byte [cs:refusals], REFUSE_ENTRY
        jnz .refuse
        cmp byte [cs:client_active], 0
        jne .refuse
        test al, 1
        jz .refuse                      ; 16-bit clients are not served
        mov [cs:c_eax], eax
        mov [cs:c_ebx], ebx
        mov [cs:c_ecx], ecx
        mov [cs:c_edx], edx
        mov [cs:c_esi], esi
        mov [cs:c_edi], edi
        mov [cs:c_ebp], ebp
        pop word [cs:c_ip]
        pop word [cs:c_cs]
        mov [cs:c_ss], ss
        mov [cs:c_sp], sp
        mov [cs:c_ds], ds
        pushfd
        pop dword [cs:c_eflags]
        pushfd                          ; DOS starts programs with NT set: an
        and word [esp], ~0x4000         ; IRETD of the host would be a task return
        popfd
        cli
        push cs
        pop ds
        mov [rmstack_seg], es
        mov word [rm_top], RM_STACK_BYTES
        mov word [rm_sp], RM_STACK_BYTES
        mov ah, 0x62
        pushf
        call far [old21]
        mov [c_psp], bx
        dec bx
        mov es, bx
        movzx eax, word [es:3]          ; its memory block, as the client left it
        add ax, [c_psp]
        shl eax, 4
        dec eax
        mov [client_mem_end], eax
        mov dword [flat_limit], 0

        ; the client's selectors
        mov cx, 0x009A                  ; 16-bit code
        mov ax, [c_cs]
        mov bx, gdt + C_CS_SEL
        call rm_descriptor
        mov cl, 0x92                    ; 16-bit data
        mov ax, [c_ds]
        mov bx, gdt + C_DS_SEL
        call rm_descriptor
        mov ax, [c_ss]
        mov bx, gdt + C_SS_SEL
        call rm_descriptor
        mov ax, [c_psp]
        mov bx, gdt + C_PSP_SEL
        call rm_descriptor
        mov word [gdt + C_PSP_SEL], 0xFF
        mov es, [c_psp]
        mov ax, [es:0x2C]
        mov [c_env], ax
        test ax, ax
        jz .no_env
        mov bx, gdt + C_ENV_SEL
        call rm_descriptor
        mov word [es:0x2C], C_ENV_SEL
.no_env:
        call hook_irqs
        inc dword [clients_served]
        mov byte [client_active], 1
        mov dword [pm_target], entry_pm
        jmp to_protected
.refuse:
        stc
        retf

; bx = descriptor, ax = a real-mode segment, cl = access byte, ch = flags:
; base ax * 16, limit 64 KB
rm_descriptor:
        push eax
        movzx eax, ax
        shl eax, 4
        call set_desc_base
        mov word [bx], 0xFFFF
        mov [bx + 5], cl
        mov [bx + 6], ch
        pop eax
        ret

; IRQ SI (0-15): BX = its real-mode vector's offset in the vector table,
; DI = its slot's offset in old_irq.
irq_slot:
        movzx bx, byte [irq_vectors + si]
        shl bx, 2
        mov di, si
        shl di, 2
        ret

; The real-mode IRQ vectors to the stubs below while a client runs, and back.
; DS = this segment, IF = 0.
hook_irqs:
        push es
        xor ax, ax
        mov es, ax
        xor si, si
.next:
        call irq_slot
        mov eax, [es:bx]
        mov [old_irq + di], eax
        mov ax, cs
        shl eax, 16
        mov ax, si
        imul ax, ax, RM_IRQ_STUB
        add ax, rm_irq_stubs
        mov [es:bx], eax
        inc si
        cmp si, 16
        jb .next
        pop es
        ret

unhook_irqs:
        push es
        xor ax, ax
        mov es, ax
        xor si, si
.next:
        call irq_slot
        mov eax, [old_irq + di]
        mov [es:bx], eax
        inc si
        cmp si, 16
        jb .next
        pop es
        ret

; One stub per IRQ: to the client's protected-mode handler when it has one
; (irq_up.inc), else on to the real-mode handler found at the entry.
%macro RM_IRQ 2                         ; IRQ, vector
        cmp word [cs:pm_sel + (%2) * 4], HOST_CODE32
        jne %%up
        jmp far [cs:old_irq + (%1) * 4]
%%up:
        push word (%2)
        jmp near irq_up_rm
%endmacro
rm_irq_stubs:
%assign i 0
%rep 16
%if i < 8
        RM_IRQ i, 0x08 + i
%else
        RM_IRQ i, 0x70 + i - 8
%endif
%assign i i + 1
%endrep
RM_IRQ_STUB     equ ($ - rm_irq_stubs) / 16
%if ($ - rm_irq_stubs) != RM_IRQ_STUB * 16
%error IRQ stubs must be of one size
%endif

; The client's process ends: from host_exit32 and client_kill, on the
; client's real-mode stack; INT 21h passes int21_hook.
exit_rm:
        mov ah, 0x4C
        mov al, [exit_status]
        int 0x21

; The client ended by the host: the message in msg_buf, status 255.
kill_rm:
        sti
        mov ah, 0x40
        mov bx, 1
        mov cx, [exit_msg_len]
        mov dx, msg_buf
        int 0x21
        mov ax, 0x4CFF
        int 0x21

; The VCPI server refused a switch up: the client cannot go on.
vcpi_refused:
        push cs
        pop ds
        mov ah, 0x40
        mov bx, 1
        mov cx, msg_vcpi_refused_len
        mov dx, msg_vcpi_refused
        int 0x21
        mov ax, 0x4CFF
        int 0x21

; ============================================================================
; The built-in host's parts this host shares.
; ============================================================================
%include "mode_switch.inc"
%include "vcpi_switch.inc"
%include "real_mode_call.inc"
%include "irq_up.inc"
%include "idt_dispatch.inc"
%include "pm_defaults.inc"

        bits 32

; ============================================================================
; Resident, protected mode: HOST_CODE32, offsets as in real mode.
; ============================================================================

; The entry's second half, from to_protected: DS = HOST_DATA32, IF = 0.
entry_pm:
        call client_vectors_default
        mov ax, C_PSP_SEL
        mov es, ax
        xor ax, ax
        mov fs, ax
        mov gs, ax
        mov ax, C_SS_SEL
        mov ss, ax
        movzx esp, word [c_sp]
        mov eax, [c_eflags]
        and eax, ~(0x4000 | 1)          ; no nested task; carry clear: switched
        or al, 2
        push eax
        push dword C_CS_SEL
        movzx eax, word [c_ip]
        push eax
        mov eax, [c_eax]
        mov ebx, [c_ebx]
        mov ecx, [c_ecx]
        mov edx, [c_edx]
        mov esi, [c_esi]
        mov edi, [c_edi]
        mov ebp, [c_ebp]
        mov ds, [c_ds_sel]
        iretd

; Every protected-mode vector to the host's default, through stubs of its
; own (so that a client chaining to the address 0204h gave reaches the
; default, not its own handler again); every exception to exc_default.
client_vectors_default:
        call pm_vectors_default
        xor ecx, ecx
        mov edx, default_stubs
.vector:
        mov [pm_off + ecx * 4], edx
        add edx, 8
        inc ecx
        cmp ecx, 256
        jb .vector
        xor ecx, ecx
.exception:
        mov dword [exc_sel + ecx * 4], HOST_CODE32
        mov dword [exc_off + ecx * 4], exc_default
        inc ecx
        cmp ecx, 32
        jb .exception
        ret

default_stubs:
%assign i 0
%rep 256
        push eax
        mov al, i
        jmp strict near host_default
%assign i i + 1
%endrep
%if ($ - default_stubs) != 256 * 8
%error default stubs must be 8 bytes each
%endif

; ---- INT 31h: this host's functions, then the built-in host's ------------
; From the IDT gate of 31h: [eip][cs][eflags] on the client's stack, IF = 0.
int31_entry:
        push dword 0x31
        pushad
        push ds
        push es
        mov ebp, esp
        mov ax, HOST_DATA32
        mov ds, ax
        mov eax, [ebp + F_EAX]
        mov esi, functions
.next:
        cmp esi, functions_end
        jae host_frame_call             ; the built-in host's (host/code32), or 8001h
        cmp ax, [esi]
        je .found
        add esi, 6
        jmp .next
.found:
        jmp [esi + 2]

functions:
        dw 0x0000
        dd f_alloc_descriptors
        dw 0x0001
        dd f_free_descriptor
        dw 0x0003
        dd f_increment
        dw 0x0006
        dd f_get_base
        dw 0x0007
        dd f_set_base
        dw 0x0008
        dd f_set_limit
        dw 0x0009
        dd f_set_access
        dw 0x0200
        dd f_get_rm_vector
        dw 0x0201
        dd f_set_rm_vector
        dw 0x0202
        dd f_get_exception
        dw 0x0203
        dd f_set_exception
        dw 0x0400
        dd f_version
functions_end:

; A function's end: carry clear, or set with the error code AX.
dpmi_fail:
        mov [ebp + F_EAX], ax
        or byte [ebp + F_EFL], 1
        jmp host_return
dpmi_ok:
        and byte [ebp + F_EFL], 0xFE
        jmp host_return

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

f_bad_value:
        mov ax, 0x8021
        jmp dpmi_fail
f_bad_selector:
        mov ax, 0x8022
        jmp dpmi_fail

; CX descriptors in a row: present data, base 0, limit 0
f_alloc_descriptors:
        movzx ebx, word [ebp + F_ECX]
        test ebx, ebx
        jz f_bad_value
        mov ecx, FIRST_FREE_SEL
.try:
        lea eax, [ecx + ebx * 8]
        cmp eax, GDT_ENTRIES * 8
        ja .none
        xor edx, edx
.check:
        cmp byte [gdt + ecx + edx * 8 + 5], 0
        jne .skip
        inc edx
        cmp edx, ebx
        jb .check
        xor edx, edx
.set:
        mov dword [gdt + ecx + edx * 8], 0
        mov dword [gdt + ecx + edx * 8 + 4], 0x00409200
        inc edx
        cmp edx, ebx
        jb .set
        mov [ebp + F_EAX], cx
        jmp dpmi_ok
.skip:
        lea ecx, [ecx + edx * 8 + 8]
        jmp .try
.none:
        mov ax, 0x8011
        jmp dpmi_fail

; BX = a selector the client may change -> esi its descriptor; else to the failure
client_selector:
        mov ecx, [ebp + F_EBX]
        cmp cx, FIRST_FREE_SEL
        jb .bad
        call check_selector
        jc .bad
        ret
.bad:
        add esp, 4
        jmp f_bad_selector

f_free_descriptor:
        call client_selector
        mov dword [esi], 0
        mov dword [esi + 4], 0
        jmp dpmi_ok

f_increment:
        mov word [ebp + F_EAX], 8
        jmp dpmi_ok

f_get_base:
        call client_selector
        mov ax, [esi + 2]
        mov [ebp + F_EDX], ax
        mov al, [esi + 4]
        mov ah, [esi + 7]
        mov [ebp + F_ECX], ax
        jmp dpmi_ok

f_set_base:
        call client_selector
        mov ax, [ebp + F_EDX]
        mov [esi + 2], ax
        mov ax, [ebp + F_ECX]
        mov [esi + 4], al
        mov [esi + 7], ah
        jmp dpmi_ok

; CX:DX = the limit; above 1 MB its low 12 bits must be set (page granular)
f_set_limit:
        call client_selector
        mov eax, [ebp + F_ECX]
        shl eax, 16
        mov ax, [ebp + F_EDX]
        mov edx, [esi + 2]              ; a flat descriptor's limit, for the state command
        and edx, 0x00FFFFFF
        or dl, [esi + 7]
        test edx, edx
        jnz .not_flat
        mov [flat_limit], eax
.not_flat:
        and byte [esi + 6], 0x70        ; granularity and limit bits 16-19 cleared
        cmp eax, 0xFFFFF
        jbe .bytes
        test byte [refusals], REFUSE_LIMIT
        jnz .refused
        mov edx, eax
        and edx, 0xFFF
        cmp edx, 0xFFF
        jne f_bad_value
        shr eax, 12
        or byte [esi + 6], 0x80
.bytes:
        mov [esi], ax
        shr eax, 16
        and al, 0x0F
        or [esi + 6], al
        jmp dpmi_ok
.refused:
        mov ax, 0x8025
        jmp dpmi_fail

; CL = access byte (code or data, DPL 0, the client's level), CH bits 6-7 =
; size and granularity; the available bit stays the host's (DOS blocks)
f_set_access:
        call client_selector
        mov ax, [ebp + F_ECX]
        test al, 0x10
        jz f_bad_value
        test al, 0x60
        jnz f_bad_value
        mov [esi + 5], al
        and ah, 0xC0
        mov al, [esi + 6]
        and al, 0x0F
        or al, ah
        mov [esi + 6], al
        jmp dpmi_ok

f_get_rm_vector:
        movzx ebx, byte [ebp + F_EBX]
        mov ax, FLAT_DATA
        mov es, ax
        mov eax, [es:ebx * 4]
        mov [ebp + F_EDX], ax
        shr eax, 16
        mov [ebp + F_ECX], ax
        jmp dpmi_ok

f_set_rm_vector:
        movzx ebx, byte [ebp + F_EBX]
        mov ax, FLAT_DATA
        mov es, ax
        mov ax, [ebp + F_ECX]
        shl eax, 16
        mov ax, [ebp + F_EDX]
        mov [es:ebx * 4], eax
        jmp dpmi_ok

f_get_exception:
        movzx ebx, byte [ebp + F_EBX]
        cmp ebx, 32
        jae f_bad_value
        mov eax, [exc_sel + ebx * 4]
        mov [ebp + F_ECX], ax
        mov eax, [exc_off + ebx * 4]
        mov [ebp + F_EDX], eax
        jmp dpmi_ok

f_set_exception:
        movzx ebx, byte [ebp + F_EBX]
        cmp ebx, 32
        jae f_bad_value
        bt [exc_refused], ebx
        jc f_bad_value
        mov ecx, [ebp + F_ECX]
        call check_selector
        jc f_bad_selector
        movzx ecx, cx
        mov [exc_sel + ebx * 4], ecx
        mov eax, [ebp + F_EDX]
        mov [exc_off + ebx * 4], eax
        jmp dpmi_ok

f_version:
        mov word [ebp + F_EAX], 0x005A
        mov ax, 0x0003                  ; 32-bit host, interrupts reflected to real mode
        cmp byte [in_v86], 0
        je .flags
        mov al, 0x01                    ; to V86 mode
.flags:
        mov [ebp + F_EBX], ax
        mov byte [ebp + F_ECX], 3
        mov ax, [pic_bases]
        mov [ebp + F_EDX], ax
        jmp dpmi_ok

; ---- processor exceptions ------------------------------------------------
; From the dispatch (idt_dispatch.inc): EAX = the vector, [eax][(error)]
; [eip][cs][eflags] on the interrupted stack, IF = 0. Vector 15 with no IRQ
; 7 in service is a spurious IRQ. Every other one goes to the handler 0203h
; set, on the host's exception stack, with the frame [return eip][return
; cs][error][eip][cs][eflags][esp][ss]; its return (exc_return) resumes
; where that frame then says.
exception:
        cmp al, 15
        je .spurious
        push ds
        push eax
        mov ax, HOST_DATA32
        mov ds, ax
        pop dword [exc_vector]
        pop dword [exc_ds]
        pop dword [exc_eax]
        mov [exc_ecx], ecx
        mov ecx, [exc_vector]
        mov eax, ERROR_CODE_EXC
        mov dword [exc_err], 0
        bt eax, ecx
        mov ecx, [exc_ecx]
        jnc .no_error
        pop dword [exc_err]
.no_error:
        pop dword [exc_eip]
        pop dword [exc_cs]
        pop dword [exc_efl]
        mov [exc_esp], esp
        mov [exc_ss], ss
        mov ax, HOST_DATA32
        mov ss, ax
        mov esp, exc_stack_top
        push dword [exc_ss]
        push dword [exc_esp]
        push dword [exc_efl]
        push dword [exc_cs]
        push dword [exc_eip]
        push dword [exc_err]
        push dword HOST_CODE32
        push dword exc_return
        mov eax, [exc_vector]
        push dword [exc_sel + eax * 4]
        push dword [exc_off + eax * 4]
        mov eax, [exc_eax]
        mov ds, [exc_ds]
        retf
.spurious:
        pop eax
        iretd

; The handler's far return: [error][eip][cs][eflags][esp][ss] on the
; exception stack (SS = HOST_DATA32); every register as the handler left it.
exc_return:
        add esp, 4
        pop dword [ss:exc_eip]
        pop dword [ss:exc_cs]
        pop dword [ss:exc_efl]
        pop dword [ss:exc_esp]
        pop dword [ss:exc_ss]
        lss esp, [ss:exc_esp]
        push dword [cs:exc_efl]
        push dword [cs:exc_cs]
        push dword [cs:exc_eip]
        iretd

; The host's own handler for an exception the client left: the client is
; ended, "TESTDPMI: exception NN at CS:EIP XXXX:XXXXXXXX; the client ended".
exc_default:
        mov ax, HOST_DATA32
        mov ds, ax
        mov es, ax
        cld
        mov esi, msg_exception
        mov edi, msg_buf
        mov ecx, msg_exception_len
        rep movsb
        mov eax, [exc_vector]
        shl eax, 24
        mov ecx, 2
        call hex_out
        mov esi, msg_at
        mov ecx, msg_at_len
        rep movsb
        mov eax, [esp + 16]             ; the frame's cs
        shl eax, 16
        mov ecx, 4
        call hex_out
        mov al, ':'
        stosb
        mov eax, [esp + 12]             ; and eip
        mov ecx, 8
        call hex_out
        mov esi, msg_ended
        mov ecx, msg_ended_len
        rep movsb
        sub edi, msg_buf
        mov [exit_msg_len], di
        jmp client_kill

; the top ecx hex digits of eax -> es:edi
hex_out:
        HEX_TEXT

; ---- the client's end ----------------------------------------------------
; INT 21h AH=4Ch from protected mode (pm_defaults.inc): on to DOS in real
; mode. DS = HOST_DATA32.
host_exit32:
        cli
        mov ax, exit_rm
        mov cx, [rmstack_seg]
        mov dx, [rm_top]
        jmp to_real

; The real-mode stack's slots are all taken (calls nested too deep).
host_stack_exhausted:
        cli
        mov ax, HOST_DATA32
        mov ds, ax
        mov es, ax
        cld
        mov esi, msg_exhausted
        mov edi, msg_buf
        mov ecx, msg_exhausted_len
        mov [exit_msg_len], cx
        rep movsb
client_kill:                            ; DS = HOST_DATA32, [exit_msg_len] bytes in msg_buf
        cli
        mov ax, kill_rm
        mov cx, [rmstack_seg]
        mov dx, [rm_top]
        jmp to_real

; ============================================================================
; Resident data.
; ============================================================================
%include "host_tables.inc"
%include "host_state.inc"

        align 4
old2f           dd 0
old21           dd 0
old_irq         times 16 dd 0
clients_served  dd 0
flat_limit      dd 0            ; the last limit 0008h set on a descriptor at base 0
client_mem_end  dd 0            ; the last byte of the client's memory block at its entry
c_eax           dd 0            ; the client's registers at the entry
c_ebx           dd 0
c_ecx           dd 0
c_edx           dd 0
c_esi           dd 0
c_edi           dd 0
c_ebp           dd 0
c_eflags        dd 0
exc_refused     dd 0            ; 0203h refuses these (bit n: exception n)
exc_vector      dd 0            ; the exception being delivered
exc_eax         dd 0
exc_ecx         dd 0
exc_ds          dd 0
exc_err         dd 0
exc_eip         dd 0
exc_cs          dd 0
exc_efl         dd 0
exc_esp         dd 0            ; with exc_ss: one operand of LSS
exc_ss          dd 0
c_ip            dw 0
c_cs            dw 0
c_ss            dw 0
c_sp            dw 0
c_ds            dw 0
c_psp           dw 0
c_env           dw 0
c_ds_sel        dw C_DS_SEL
pic_bases       dw 0x0870       ; 0400h: DH master, DL slave
client_active   db 0
refusals        db 0
irq_vectors     db 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F
                db 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77
hex_digits      db '0123456789ABCDEF'
hdr_heap_start  dd 0            ; vcpi_prepare: no heap to lend its pages
hdr_heap_end    dd 0

msg_exception   db 'TESTDPMI: exception '
msg_exception_len equ $ - msg_exception
msg_at          db ' at CS:EIP '
msg_at_len      equ $ - msg_at
msg_ended       db '; the client ended', 13, 10
msg_ended_len   equ $ - msg_ended
msg_exhausted   db 'TESTDPMI: real-mode calls nested too deep; the client ended', 13, 10
msg_exhausted_len equ $ - msg_exhausted
msg_vcpi_refused db 'TESTDPMI: the VCPI server refused the switch to protected mode', 13, 10
msg_vcpi_refused_len equ $ - msg_vcpi_refused

; Zeroed at the start (the transient part's first job): the IDT, the
; vectors' handlers, the buffers and the exception stack.
        align 16
bss_start:
idt             times 256 * 8 db 0
pm_sel          times 256 dd 0
pm_off          times 256 dd 0
exc_sel         times 32 dd 0
exc_off         times 32 dd 0
msg_buf         times 192 db 0
        align 4
exc_stack       times EXC_STACK db 0
exc_stack_top:
        align 16
bss_end:

; ============================================================================
; Transient: the command line, the checks, the tables, then resident. The
; link (loader.ld) puts this section after the host's C++, which the
; resident part calls: what stays resident ends at host_resident_end.
; ============================================================================

        section .host_transient progbits alloc exec write align=16
        extern host_resident_end, loader_file_end ; loader.ld
        bits 16

start:
        cld
        mov [loader_seg], cs
        mov ax, host_resident_end + 15
        shr ax, 4
        mov [resident_paras], ax
        call parse_words
        jc .bad_word

        ; a copy already resident?
        mov ax, TSR_QUERY
        int 0x2F
        cmp ax, TSR_ANSWER
        jne .none_resident
        cmp byte [want_state], 0
        jne show_state
        mov dx, msg_twice
        mov cx, msg_twice_len
        jmp early_exit
.none_resident:
        cmp byte [want_state], 0
        je .install
        mov dx, msg_not_resident
        mov cx, msg_not_resident_len
        jmp early_exit
.bad_word:
        mov dx, msg_bad_word
        mov cx, msg_bad_word_len
        jmp early_exit

.install:
        NT_CLEAR
        smsw ax
        and al, 1
        mov [in_v86], al
        jz .tables
        xor ax, ax                      ; V86 mode: a VCPI server or nothing
        mov es, ax
        cmp dword [es:0x67 * 4], 0
        je .no_vcpi
        mov ax, 0xDE00
        int 0x67
        test ah, ah
        jz .tables
.no_vcpi:
        mov dx, msg_no_vcpi
        mov cx, msg_no_vcpi_len
        jmp early_exit

.tables:
        push cs
        pop es
        mov di, bss_start
        mov cx, bss_end - bss_start
        xor al, al
        rep stosb
        call host_bases
        ; every vector to its dispatch stub, INT 31h straight to ours
        IDT_GATES
        mov word [idt + 0x31 * 8], int31_entry
        mov word [idt + 0x31 * 8 + 6], 0

        ; only the resident part stays; under VCPI its page tables follow
        ; the file, not the resident part: this code runs there until the
        ; end, and zeroing the pages must not reach it
        mov es, [0x2C]
        mov ah, 0x49
        int 0x21
        mov word [0x2C], 0
        push cs
        pop es
        mov bx, loader_file_end + 15
        shr bx, 4
        mov ah, 0x4A
        int 0x21
        jc no_memory
        mov si, msg_raw
        mov cx, msg_raw_len
        cmp byte [in_v86], 0
        je .hook
        call vcpi_prepare
        mov si, msg_vcpi
        mov cx, msg_vcpi_len

.hook:
        push cx
        mov ax, 0x352F
        int 0x21
        mov [old2f], bx
        mov [old2f + 2], es
        mov ax, 0x3521
        int 0x21
        mov [old21], bx
        mov [old21 + 2], es
        mov ax, 0x252F
        mov dx, int2f_hook
        int 0x21
        mov ax, 0x2521
        mov dx, int21_hook
        int 0x21
        mov ah, 0x40
        mov bx, 1
        mov cx, msg_resident_len
        mov dx, msg_resident
        int 0x21
        pop cx
        mov dx, si
        mov ah, 0x40
        int 0x21
        mov ax, 0x3100
        mov dx, [resident_paras]
        int 0x21

no_memory:
        mov dx, msg_no_memory
        mov cx, msg_no_memory_len
vcpi_interface_refusal:                 ; vcpi_switch.inc: DE01 or DE06 refused
        mov dx, msg_vcpi_failed
        mov cx, msg_vcpi_failed_len
early_exit:                             ; ds:dx, cx: the message; status 1
        mov ah, 0x40
        mov bx, 1
        int 0x21
        mov ax, 0x4C01
        int 0x21

; The resident copy's state (ES = its segment), then status 0.
show_state:
        mov di, line_buf
        mov si, txt_served
        call put_text
        mov eax, [es:clients_served]
        call put_decimal
        mov si, txt_active
        call put_text
        movzx eax, byte [es:client_active]
        call put_decimal
        ; descriptors in use past the host's own
        xor eax, eax
        mov bx, gdt + FIRST_FREE_SEL
.desc:
        cmp byte [es:bx + 5], 0
        je .desc_free
        inc ax
.desc_free:
        add bx, 8
        cmp bx, gdt + GDT_ENTRIES * 8
        jb .desc
        mov si, txt_descriptors
        call put_text
        call put_decimal
        ; real-mode IRQ vectors into the resident copy
        push ds
        xor ax, ax
        mov ds, ax
        xor si, si
        xor dx, dx
.irq:
        movzx bx, byte [cs:irq_vectors + si]
        shl bx, 2
        mov cx, es
        cmp [bx + 2], cx
        jne .irq_not_ours
        inc dx
.irq_not_ours:
        inc si
        cmp si, 16
        jb .irq
        pop ds
        mov si, txt_hooked
        call put_text
        movzx eax, dx
        call put_decimal
        ; the largest free DOS block, this program shrunk to its file
        push es
        push cs
        pop es
        mov bx, [resident_paras]
        mov ah, 0x4A
        int 0x21
        mov bx, 0xFFFF
        mov ah, 0x48
        int 0x21
        pop es
        mov si, txt_free
        call put_text
        movzx eax, bx
        call put_decimal
        mov si, txt_paragraphs
        call put_text
        mov si, txt_limit
        call put_text
        mov eax, [es:flat_limit]
        call put_hex
        mov si, txt_mem_end
        call put_text
        mov eax, [es:client_mem_end]
        call put_hex
        mov si, txt_raw
        cmp byte [es:in_v86], 0
        je .way
        mov si, txt_vcpi
.way:
        call put_text
        mov cx, di
        sub cx, line_buf
        mov dx, line_buf
        mov bx, 1
        mov ah, 0x40
        int 0x21
        mov ax, 0x4C00
        int 0x21

; eax -> eight hex digits at ds:di; eax kept (rotated through 32 bits)
put_hex:
        push es
        push cx
        push edx
        push ds
        pop es
        movzx edi, di
        mov cx, 8
        call .digits
        pop edx
        pop cx
        pop es
        ret
.digits:
        HEX_TEXT

; ds:si, a zero-ended text -> ds:di
put_text:
        lodsb
        test al, al
        jz .done
        mov [di], al
        inc di
        jmp put_text
.done:
        ret

; eax -> decimal at ds:di
put_decimal:
        push ebx
        push ecx
        push edx
        mov ebx, 10
        xor cx, cx
.split:
        xor edx, edx
        div ebx
        push dx
        inc cx
        test eax, eax
        jnz .split
.out:
        pop dx
        add dl, '0'
        mov [di], dl
        inc di
        loop .out
        pop edx
        pop ecx
        pop ebx
        ret

; The command tail's words (table below). Carry for an unknown one.
parse_words:
        mov si, 0x81
        movzx bx, byte [0x80]
        mov byte [si + bx], 0
.skip:
        lodsb
        cmp al, ' '
        je .skip
        cmp al, 9
        je .skip
        cmp al, 13
        je .done
        test al, al
        jz .done
        dec si
        ; upper case up to the word's end
        mov di, si
.upper:
        mov al, [di]
        cmp al, 'a'
        jb .not_lower
        cmp al, 'z'
        ja .not_lower
        sub al, 0x20
        mov [di], al
.not_lower:
        cmp al, ' '
        jbe .upper_done
        inc di
        jmp .upper
.upper_done:
        mov bx, word_table
.word:
        mov di, [bx]
        test di, di
        jz .unknown
        push si
.compare:
        mov al, [di]
        test al, al
        jz .matched
        cmp al, [si]
        jne .next_word
        inc si
        inc di
        jmp .compare
.matched:
        add sp, 2
        call [bx + 2]                   ; si past the word's name
        jc .unknown
        jmp .skip
.next_word:
        pop si
        add bx, 4
        jmp .word
.unknown:
        stc
        ret
.done:
        clc
        ret

; each word: at si what follows its name; carry when that is not right
w_nolimit:
        or byte [refusals], REFUSE_LIMIT
        jmp word_end
w_noentry:
        or byte [refusals], REFUSE_ENTRY
        jmp word_end
w_bits16:
        or byte [refusals], OFFER_16BIT
        jmp word_end
w_state:
        mov byte [want_state], 1
        jmp word_end
w_noexc_opt:
        or dword [exc_refused], ~NEEDED_EXC
        jmp word_end
w_noexc:
        xor ax, ax
        xor cx, cx
.digit:
        mov cl, [si]
        sub cl, '0'
        cmp cl, 9
        ja .end
        imul ax, ax, 10
        add ax, cx
        inc si
        cmp ax, 31
        jbe .digit
        stc
        ret
.end:
        cmp byte [si - 1], '='
        je .bad
        movzx eax, ax
        bts [exc_refused], eax
        jmp word_end
.bad:
        stc
        ret
w_master:
        call hex_pair
        jc .bad
        mov [pic_bases + 1], al
        jmp word_end
.bad:
        ret
w_slave:
        call hex_pair
        jc .bad
        mov [pic_bases], al
        jmp word_end
.bad:
        ret
; the word ends here: a blank or the end of the tail
word_end:
        cmp byte [si], ' '
        ja .bad
        clc
        ret
.bad:
        stc
        ret

; two hex digits at si -> al, si past them; carry when not
hex_pair:
        call hex_digit
        jc .done
        mov ah, al
        call hex_digit
        jc .done
        shl ah, 4
        or al, ah
.done:
        ret
hex_digit:
        mov al, [si]
        sub al, '0'
        cmp al, 9
        jbe .ok
        sub al, 'A' - '0'
        cmp al, 5
        ja .bad
        add al, 10
.ok:
        inc si
        clc
        ret
.bad:
        stc
        ret

word_table:
        dw t_noexc_opt, w_noexc_opt     ; before noexc=N
        dw t_noexc, w_noexc
        dw t_nolimit, w_nolimit
        dw t_noentry, w_noentry
        dw t_master, w_master
        dw t_slave, w_slave
        dw t_bits16, w_bits16
        dw t_state, w_state
        dw 0
t_noexc_opt     db 'NOEXC=OPT', 0
t_noexc         db 'NOEXC=', 0
t_nolimit       db 'NOLIMIT', 0
t_noentry       db 'NOENTRY', 0
t_master        db 'MASTER=', 0
t_slave         db 'SLAVE=', 0
t_bits16        db 'BITS16', 0
t_state         db 'STATE', 0

want_state      db 0
resident_paras  dw 0            ; paragraphs from the PSP to host_resident_end
txt_served      db 'TESTDPMI state: clients served ', 0
txt_active      db 13, 10, 'TESTDPMI state: client active ', 0
txt_descriptors db ', descriptors in use ', 0
txt_hooked      db ', IRQ vectors hooked ', 0
txt_free        db 13, 10, 'largest free DOS block: ', 0
txt_paragraphs  db ' paragraphs', 13, 10, 0
txt_limit       db 'TESTDPMI state: the last client', 39, 's flat limit ', 0
txt_mem_end     db ', its memory ends at ', 0
txt_raw         db 13, 10, 'TESTDPMI state: raw switches', 13, 10, 0
txt_vcpi        db 13, 10, 'TESTDPMI state: a VCPI client', 13, 10, 0
msg_resident    db 'TESTDPMI: DPMI 0.90 host resident, '
msg_resident_len equ $ - msg_resident
msg_raw         db 'raw switches', 13, 10
msg_raw_len     equ $ - msg_raw
msg_vcpi        db 'a VCPI client', 13, 10
msg_vcpi_len    equ $ - msg_vcpi
msg_twice       db 'TESTDPMI: already resident', 13, 10
msg_twice_len   equ $ - msg_twice
msg_not_resident db 'TESTDPMI: not resident', 13, 10
msg_not_resident_len equ $ - msg_not_resident
msg_bad_word    db 'TESTDPMI: words: nolimit noexc=N noexc=opt master=XX slave=XX noentry bits16 state', 13, 10
msg_bad_word_len equ $ - msg_bad_word
msg_no_vcpi     db 'TESTDPMI: virtual 8086 mode and no VCPI server', 13, 10
msg_no_vcpi_len equ $ - msg_no_vcpi
msg_no_memory   db 'TESTDPMI: not enough memory', 13, 10
msg_no_memory_len equ $ - msg_no_memory
msg_vcpi_failed db 'TESTDPMI: the VCPI server refused its protected-mode interface', 13, 10
msg_vcpi_failed_len equ $ - msg_vcpi_failed
line_buf:
