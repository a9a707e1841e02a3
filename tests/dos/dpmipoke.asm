; DPMIPOKE.COM - a small 32-bit DPMI client that checks what a resident
; host's entry gave it and how the host answers calls it must refuse, and
; what 0300h (the caller's flags and stack), 0100h and 0101h (the block and
; its selector given back) do, then ends on a breakpoint it leaves to the
; host. One line per check, "NAME:
; yes" or "NAME: no"; "no DPMI host" (status 1) without a 32-bit host,
; "the entry refused" (status 1) when the switch fails. After the checks,
; INT 3 with no handler of ours: the host's own answer ends the program.
;
; Build: nasm -f bin -o DPMIPOKE.COM dpmipoke.asm

        cpu 386
        org 0x100
        bits 16

start:
        mov [rm_seg], cs
        mov ax, [0x2C]
        mov [env_seg], ax
        mov bx, (program_end - $$ + 0x100 + 15) / 16
        mov ah, 0x4A                    ; ES = the PSP
        int 0x21
        mov ax, 0x1687
        int 0x2F
        test ax, ax
        jnz .no_host
        test bl, 1
        jz .no_host
        mov [entry], di
        mov [entry + 2], es
        mov bx, si
        mov ah, 0x48
        int 0x21
        jc .no_host
        mov es, ax
        mov ax, 1
        call far [entry]
        jnc in_protected
        mov dx, msg_refused
        jmp .fail
.no_host:
        mov dx, msg_no_host
.fail:
        mov ah, 0x09
        int 0x21
        mov ax, 0x4C01
        int 0x21

; 16-bit protected mode: CS, DS, SS the host's selectors for this segment,
; ES the PSP's.
in_protected:
        ; the segments' bases are the real-mode ones
        movzx eax, word [rm_seg]
        shl eax, 4
        mov [rm_base], eax
        mov bx, cs
        call base_is_ours
        mov si, t_cs
        call report
        mov bx, ds
        call base_is_ours
        mov si, t_ds
        call report
        mov bx, ss
        call base_is_ours
        mov si, t_ss
        call report
        ; ES: the PSP (here our own segment), 256 bytes
        mov bx, es
        call base_is_ours
        jne .psp_done
        lsl eax, bx
        cmp eax, 0xFF
.psp_done:
        mov si, t_psp
        call report
        ; the PSP's environment word: a selector for the environment
        mov bx, [es:0x2C]
        mov ax, 0x0006
        int 0x31
        jc .env_done
        shl ecx, 16
        mov cx, dx
        movzx eax, word [env_seg]
        shl eax, 4
        cmp ecx, eax
.env_done:
        mov si, t_env
        call report

        ; what the host must refuse, with the error it gives
        xor bp, bp
.refusal:
        mov di, bp
        imul di, di, REFUSAL_SIZE
        add di, refusals
        mov ax, [di]
        mov bx, [di + 2]
        mov cx, [di + 4]
        xor edx, edx
        mov dx, [di + 6]
        int 0x31
        jc .carried
        or sp, sp                       ; ZF clear: not refused
        jmp .said
.carried:
        cmp ax, [di + 8]
.said:
        pushf
        mov si, bp
        imul si, si, REFUSAL_SIZE
        add si, refusals + 10
        popf
        call report
        inc bp
        cmp bp, REFUSALS
        jb .refusal

        ; 0300h: the interrupt runs on the stack the caller gave, with the
        ; caller's flags (CF PF AF ZF SF DF OF; IF kept clear here)
        mov bl, PROBE_VECTOR
        mov ax, 0x0200
        int 0x31
        mov [old_probe], dx
        mov [old_probe + 2], cx
        mov cx, [rm_seg]
        mov dx, rm_probe
        mov ax, 0x0201
        int 0x31
        mov word [rmcs + 0x20], PROBE_FLAGS
        mov word [rmcs + 0x2E], rm_stack_top   ; SP
        mov ax, [rm_seg]
        mov [rmcs + 0x30], ax           ; SS
        push ds
        pop es
        mov edi, rmcs
        mov bx, PROBE_VECTOR
        xor cx, cx
        mov ax, 0x0300
        int 0x31
        mov dx, [old_probe]
        mov cx, [old_probe + 2]
        mov bl, PROBE_VECTOR
        mov ax, 0x0201
        int 0x31
        cmp word [seen_flags], PROBE_FLAGS | 2
        mov si, t_flags
        call report
        mov ax, [seen_ss]               ; SS the given one, SP just under
        cmp ax, [rm_seg]                ; its top (the INT frame, and what
        jne .stack_said                 ; the host keeps there)
        mov ax, rm_stack_top
        sub ax, [seen_sp]
        cmp ax, 6
        jb .stack_said                  ; ZF clear
        cmp ax, 16
        ja .stack_said
        cmp ax, ax
.stack_said:
        mov si, t_stack
        call report

        ; 0100h and 0101h: the largest block, taken whole and given back, is
        ; the largest again; the block's selector is gone with it
        mov bx, 0xFFFF
        mov ax, 0x0100
        int 0x31                        ; fails: BX = the largest block
        mov [largest], bx
        mov ax, 0x0100
        int 0x31
        jc .freed_said
        mov [block_sel], dx
        mov ax, 0x0101
        int 0x31
        jc .freed_said
        mov bx, 0xFFFF
        mov ax, 0x0100
        int 0x31
        cmp bx, [largest]
.freed_said:
        mov si, t_freed
        call report
        mov bx, [block_sel]
        mov ax, 0x0006
        int 0x31
        jc .gone                        ; ZF from the compare below
        or sp, sp
        jmp .gone_said
.gone:
        cmp ax, 0x8022
.gone_said:
        mov si, t_gone
        call report

        ; a breakpoint nobody of ours handles
        mov si, t_breakpoint
        mov di, line
        call copy
        call write_line
        int3
        mov ax, 0x4C00
        int 0x21

; Real mode, from 0300h: what the call was entered with, kept for the checks.
rm_probe:                               ; [ip][cs][flags]
        push bp
        mov bp, sp
        push ax
        mov ax, [bp + 6]
        mov [cs:seen_flags], ax
        mov [cs:seen_ss], ss
        lea ax, [bp + 2]
        mov [cs:seen_sp], ax
        pop ax
        pop bp
        iret

; bx = a selector: ZF set when its base (0006h) is this segment's
base_is_ours:
        mov ax, 0x0006
        int 0x31
        jc .no
        shl ecx, 16
        mov cx, dx
        cmp ecx, [rm_base]
        ret
.no:
        or sp, sp
        ret

; si = the check's name: "NAME: yes" when ZF is set, else "NAME: no"
report:
        pushf
        mov di, line
        call copy
        mov si, t_yes
        popf
        je .answer
        mov si, t_no
.answer:
        call copy
        jmp write_line

; zero-ended si -> di
copy:
        lodsb
        test al, al
        jz .done
        mov [di], al
        inc di
        jmp copy
.done:
        ret

; line up to di to standard output, through the host's 0300h
write_line:
        push es
        sub di, line
        mov dword [rmcs + 0x1C], 0x4000 ; EAX
        mov dword [rmcs + 0x10], 1      ; EBX
        movzx edi, di
        mov [rmcs + 0x18], edi          ; ECX
        mov dword [rmcs + 0x14], line   ; EDX
        mov ax, [rm_seg]
        mov [rmcs + 0x24], ax           ; DS
        mov word [rmcs + 0x20], 0x0202  ; flags
        mov dword [rmcs + 0x2E], 0      ; SP, SS: the host's
        push ds
        pop es
        mov edi, rmcs
        mov bx, 0x21
        xor cx, cx
        mov ax, 0x0300
        int 0x31
        pop es
        ret

; the calls a host must refuse: AX, BX, CX, DX, the error, the check's name
REFUSAL_SIZE    equ 10 + 40
%macro REFUSAL 6
        dw %1, %2, %3, %4, %5
%%name: db %6, ': ', 0
        times REFUSAL_SIZE - 10 - ($ - %%name) db 0
%endmacro
refusals:
        REFUSAL 0x0500, 0, 0, 0, 0x8001, '0500h unsupported (8001h)'
        REFUSAL 0x0B00, 0, 0, 0, 0x8001, '0B00h unsupported (8001h)'
        REFUSAL 0x0000, 0, 0, 0, 0x8021, '0000h for no descriptor (8021h)'
        REFUSAL 0x0001, 0x0008, 0, 0, 0x8022, "the host's selector not freed (8022h)"
        REFUSAL 0x0008, 0x0008, 0x0010, 0, 0x8022, "the host's limit not set (8022h)"
        REFUSAL 0x0203, 0x0020, 0, 0, 0x8021, '0203h for vector 20h (8021h)'
REFUSALS        equ ($ - refusals) / REFUSAL_SIZE

t_cs            db 'cs base is the caller', 39, 's: ', 0
t_ds            db 'ds base is the caller', 39, 's: ', 0
t_ss            db 'ss base is the caller', 39, 's: ', 0
t_psp           db 'es is the PSP, 256 bytes: ', 0
t_env           db 'the PSP', 39, 's environment is a selector for it: ', 0
t_flags         db '0300h passes the caller', 39, 's flags: ', 0
t_stack         db '0300h runs on the caller', 39, 's stack: ', 0
t_freed         db '0101h gives the block back: ', 0
t_gone          db '0101h frees its selector (8022h): ', 0
t_yes           db 'yes', 13, 10, 0
t_no            db 'no', 13, 10, 0
t_breakpoint    db 'breakpoint', 13, 10, 0
msg_no_host     db 'no DPMI host', 13, 10, '$'
msg_refused     db 'the entry refused', 13, 10, '$'

PROBE_VECTOR    equ 0x66            ; a user vector, put back at once
PROBE_FLAGS     equ 0x0CD5          ; OF DF SF ZF AF PF CF; TF and IF clear

        align 4
rm_base         dd 0
old_probe       dd 0
seen_flags      dw 0
seen_ss         dw 0
seen_sp         dw 0
largest         dw 0
block_sel       dw 0
entry           dd 0
rm_seg          dw 0
env_seg         dw 0
rmcs            times 50 db 0
line            times 100 db 0
        align 2
rm_stack        times 128 db 0      ; the stack 0300h is given
rm_stack_top:
program_end:
