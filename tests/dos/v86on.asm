; V86ON.COM - puts a DOSBox session with EMS into virtual 8086 mode.
;
; Debian's DOSBox with EMS has a VCPI server that a program in real mode
; does not see; once a client has gone to protected mode through it (DE0C)
; and back, the session stays in virtual 8086 mode under that server, and
; every later program starts in V86 mode with VCPI on offer, as under a
; memory manager. This program makes that one round trip: presence check,
; DE01 (page table 0 and the server's descriptors), DE06 (physical
; addresses), DE0C up to a 32-bit ring-0 segment, DE0C straight back down.
;
; Status 0: in V86 mode now (or was already); 1: no VCPI server (message).
; V86ON /Q only tells: status 0 in V86 mode, 2 in real mode.
;
; Build: nasm -f bin -o V86ON.COM v86on.asm

        cpu     386
        org     0x100
        bits    16

start:
        smsw    ax
        test    al, 1
        jnz     done                    ; already in V86 mode
        mov     si, 0x81                ; /Q or -Q: only tell
        xor     cx, cx
        mov     cl, [0x80]
        cld
.tail:  jcxz    .switch
        lodsb
        dec     cx
        or      al, 0x20
        cmp     al, 'q'
        jne     .tail
        mov     ax, 0x4C02
        int     0x21
.switch:

        xor     ax, ax
        mov     es, ax
        mov     eax, [es:0x67 * 4]
        test    eax, eax
        jz      no_vcpi
        mov     ax, 0xDE00              ; the presence check DOSBox's server answers from real mode
        xor     cx, cx
        mov     di, 0x0012
        int     0x67
        test    ah, ah
        jnz     no_vcpi

        ; linear addresses: this segment's base, a page directory and page
        ; table 0 on the next page boundaries past the code
        mov     ax, cs
        mov     [v86_seg], ax
        movzx   ebx, ax
        shl     ebx, 4
        mov     [base], ebx
        lea     eax, [ebx + paging_area + 0xFFF]
        and     eax, ~0xFFF
        mov     [pd_lin], eax
        add     eax, 0x1000
        mov     [pt_lin], eax

        ; both pages clear
        mov     eax, [pd_lin]
        sub     eax, ebx
        mov     di, ax
        push    cs
        pop     es
        xor     ax, ax
        mov     cx, 0x1000              ; 2 pages in words
        cld
        rep     stosw

        ; descriptor bases
        mov     eax, ebx
        mov     [gdt + 0x08 + 2], ax    ; code32 at this segment
        mov     [gdt + 0x10 + 2], ax    ; data32 at this segment
        shr     eax, 16
        mov     [gdt + 0x08 + 4], al
        mov     [gdt + 0x10 + 4], al
        lea     eax, [ebx + tss]
        mov     [gdt + 0x30 + 2], ax
        shr     eax, 16
        mov     [gdt + 0x30 + 4], al
        lea     eax, [ebx + gdt]
        mov     [gdtr + 2], eax
        lea     eax, [ebx + idt]
        mov     [idtr + 2], eax
        lea     eax, [ebx + gdtr]
        mov     [sw_gdtr], eax
        lea     eax, [ebx + idtr]
        mov     [sw_idtr], eax

        ; DE01: page table 0 at ES:0, the server's descriptors at DS:SI
        mov     eax, [pt_lin]
        shr     eax, 4
        mov     es, ax
        xor     di, di
        mov     si, gdt + 0x18
        mov     ax, 0xDE01
        int     0x67
        test    ah, ah
        jnz     no_vcpi
        mov     [entry_off], ebx

        ; physical addresses of the page table and the directory
        mov     ecx, [pt_lin]
        shr     ecx, 12
        mov     ax, 0xDE06
        int     0x67
        test    ah, ah
        jnz     no_vcpi
        and     edx, ~0xFFF
        or      dl, 7
        mov     ebx, [pd_lin]
        sub     ebx, [base]
        mov     [bx], edx               ; directory entry 0
        mov     ecx, [pd_lin]
        shr     ecx, 12
        mov     ax, 0xDE06
        int     0x67
        test    ah, ah
        jnz     no_vcpi
        and     edx, ~0xFFF
        mov     [sw_cr3], edx

        cli
        mov     esi, [base]
        add     esi, sw_cr3
        mov     ax, 0xDE0C
        int     0x67
        jmp     $                       ; not reached

        bits    32
pm_entry:                               ; ring 0, CS = 08h
        mov     ax, 0x10
        mov     ds, ax
        mov     ss, ax
        mov     esp, stack_top
        movzx   eax, word [v86_seg]
        push    dword 0                 ; GS
        push    dword 0                 ; FS
        push    eax                     ; DS
        push    eax                     ; ES
        push    eax                     ; SS
        push    dword stack_top         ; ESP
        push    dword 0x00023002        ; EFLAGS: VM, IOPL 3
        push    eax                     ; CS
        push    dword back_in_v86       ; EIP
        mov     ax, 0xDE0C
        call    far [entry_off]
        jmp     $                       ; not reached

        bits    16
back_in_v86:
        sti
done:
        mov     ax, 0x4C00
        int     0x21

no_vcpi:
        push    cs
        pop     ds
        mov     ah, 0x09
        mov     dx, msg_no_vcpi
        int     0x21
        mov     ax, 0x4C01
        int     0x21

msg_no_vcpi     db 'V86ON: no VCPI server', 13, 10, '$'

        align   8
gdt:    dq      0
        dw      0xFFFF, 0, 0x9A00, 0x0040 ; 08h: 32-bit code, 64 KB, at this segment
        dw      0xFFFF, 0, 0x9200, 0x0040 ; 10h: 32-bit data, 64 KB, at this segment
        dq      0, 0, 0                 ; 18h-28h: the server's
        dw      103, 0, 0x8900, 0       ; 30h: TSS
gdtr:   dw      7 * 8 - 1
        dd      0
idt:    dq      0
idtr:   dw      7
        dd      0
sw_cr3  dd      0                       ; the DE0C structure
sw_gdtr dd      0
sw_idtr dd      0
        dw      0                       ; LDT
        dw      0x30                    ; TR
        dd      pm_entry
        dw      0x08
entry_off dd    0                       ; the server's protected-mode entry
        dw      0x18
v86_seg dw      0
base    dd      0
pd_lin  dd      0
pt_lin  dd      0
tss:    times 104 db 0
        align   4
        times 256 db 0
stack_top:
paging_area:
