; FAKETSR.COM - stays resident and makes the memory manager or the DPMI host
; answer as a setup that MEMGAUGE must cope with would, for the programs that
; start after it. The words of the command line choose (any case, any order):
;
;   emmq     the EMM driver's device name is EMMQXXX0 (a memory manager
;            loaded without EMS); every INT 67h call goes on to the real one
;   de0c     INT 67h AX=DE0C from V86 mode returns, AH=8Fh (a refusal)
;   de0a     INT 67h AX=DE0A fails, AH=8Fh
;   pic      INT 67h AX=DE0A reports the IRQ vectors moved: BX=50h, CX=70h
;   dpmi16   INT 2Fh AX=1687h offers a DPMI host for 16-bit clients only
;   win      INT 2Fh AX=1600h answers Windows 3.10 in enhanced mode
;   free=N   keeps resident what leaves N KB of conventional memory free
;   show     stays not resident and prints what a program starting now sees:
;            "device NAME 1600h AL=XX 1687h AX=XXXX BX=XXXX", NAME the eight
;            bytes at offset 0Ah of the INT 67h vector's segment
;
; Without INT 67h words the INT 67h vector is left alone, without INT 2Fh
; words INT 2Fh. Whatever is not faked goes on to the handler found.
; Status 0 when resident (a line says so); 1 for an unknown
; word, or free=N that cannot be met, and then nothing stays.
;
; The INT 67h handler runs in the segment 10h paragraphs above the PSP, so
; that the device name sits at offset 0Ah of its segment, where programs
; look for it; its offsets there are this file's minus 100h (H67 below).
;
; Build: nasm -f bin -o FAKETSR.COM faketsr.asm

        cpu     386
        org     0x100
        bits    16

%define H67(label) ((label) - 0x100)

        jmp     near start
        times   0x0A - ($ - $$) db 0
device_name     db 'EMMXXXX0'

FAKE_EMMQ       equ 0x01
FAKE_DE0C       equ 0x02
FAKE_DE0A       equ 0x04
FAKE_PIC        equ 0x08
FAKE_DPMI16     equ 0x10
FAKE_WIN        equ 0x20
FAKE_SHOW       equ 0x40
FAKE_INT67      equ FAKE_EMMQ | FAKE_DE0C | FAKE_DE0A | FAKE_PIC
FAKE_INT2F      equ FAKE_DPMI16 | FAKE_WIN

fakes           db 0
old67           dd 0
old2f           dd 0

; ---- resident: INT 67h, CS = PSP + 10h ---------------------------------------
int67:
        cmp     ax, 0xDE0C
        jne     .de0a
        test    byte [cs:H67(fakes)], FAKE_DE0C
        jz      .chain
        mov     ah, 0x8F
        iret
.de0a:
        cmp     ax, 0xDE0A
        jne     .chain
        test    byte [cs:H67(fakes)], FAKE_DE0A
        jz      .pic
        mov     ah, 0x8F
        iret
.pic:
        test    byte [cs:H67(fakes)], FAKE_PIC
        jz      .chain
        xor     ah, ah
        mov     bx, 0x50
        mov     cx, 0x70
        iret
.chain:
        jmp     far [cs:H67(old67)]

; ---- resident: INT 2Fh, CS = PSP -----------------------------------------------
int2f:
        cmp     ax, 0x1687
        jne     .windows
        test    byte [cs:fakes], FAKE_DPMI16
        jz      .chain
        xor     ax, ax                  ; a host, for 16-bit clients only
        xor     bx, bx
        mov     cl, 3
        mov     dx, 0x005A
        xor     si, si
        push    cs
        pop     es
        mov     di, no_entry
        iret
.windows:
        cmp     ax, 0x1600
        jne     .chain
        test    byte [cs:fakes], FAKE_WIN
        jz      .chain
        mov     ax, 0x0A03              ; 3.10
        iret
.chain:
        jmp     far [cs:old2f]

; The fake host's mode switch: never to be called (a 32-bit client must not
; take it); refuses with carry set.
no_entry:
        stc
        retf

resident_end:

; ---- start (not resident) ----------------------------------------------------
start:
        cld
        mov     si, 0x81
        movzx   cx, byte [0x80]
        add     cx, si
        mov     [tail_end], cx
.word:
        call    skip_blanks
        cmp     si, [tail_end]
        jae     .parsed
        mov     bx, words
.try:
        cmp     byte [bx], 0
        je      .free
        push    si
        mov     di, bx
        call    same_word
        pop     si
        je      .known
        add     bx, WORD_SIZE
        jmp     .try
.known:
        mov     al, [bx + WORD_SIZE - 1]
        or      [fakes], al
        call    word_end
        jmp     .word
.free:                                  ; free=N
        push    si
        mov     di, free_word
        mov     cx, free_word_len
.free_cmp:
        lodsb
        or      al, 0x20
        scasb
        jne     .bad_pop
        loop    .free_cmp
        add     sp, 2
        xor     eax, eax
.digit:
        cmp     si, [tail_end]
        jae     .number
        movzx   dx, byte [si]
        sub     dl, '0'
        cmp     dl, 9
        ja      .number
        imul    ax, ax, 10
        add     ax, dx
        inc     si
        jmp     .digit
.number:
        mov     [free_kb], ax
        mov     byte [free_set], 1
        call    word_end
        jmp     .word
.bad_pop:
        pop     si
.bad:
        mov     dx, msg_bad
        jmp     fail

.parsed:
        test    byte [fakes], FAKE_SHOW
        jnz     show
        ; how much stays resident: the code, or what leaves free=N KB
        mov     dx, (resident_end - $$ + 0x100 + 15) / 16     ; PSP and code, in paragraphs
        cmp     byte [free_set], 0
        je      .keep
        mov     ax, [0x02]              ; the paragraph past this program's block
        mov     bx, cs
        sub     ax, bx                  ; the block, in paragraphs
        mov     bx, [free_kb]
        shl     bx, 6                   ; KB to paragraphs
        inc     bx                      ; the free block's own header
        sub     ax, bx
        jb      .cannot
        cmp     ax, dx
        jb      .cannot
        mov     dx, ax
.keep:
        mov     [keep_paras], dx

        test    byte [fakes], FAKE_INT67
        jz      .no67
        test    byte [fakes], FAKE_EMMQ
        jz      .name_set
        mov     byte [device_name + 3], 'Q'
.name_set:
        mov     ax, 0x3567
        int     0x21
        mov     [old67], bx
        mov     [old67 + 2], es
        mov     ax, cs
        add     ax, 0x10
        mov     ds, ax
        mov     dx, H67(int67)
        mov     ax, 0x2567
        int     0x21
        push    cs
        pop     ds
.no67:
        test    byte [fakes], FAKE_INT2F
        jz      .no2f
        mov     ax, 0x352F
        int     0x21
        mov     [old2f], bx
        mov     [old2f + 2], es
        mov     dx, int2f
        mov     ax, 0x252F
        int     0x21
.no2f:
        mov     dx, msg_resident
        mov     ah, 0x09
        int     0x21
        mov     dx, [keep_paras]
        mov     ax, 0x3100
        int     0x21

.cannot:
        mov     dx, msg_cannot
fail:
        mov     ah, 0x09
        int     0x21
        mov     ax, 0x4C01
        int     0x21

; What a program starting now sees, on standard output; status 0.
show:
        xor     ax, ax
        mov     es, ax
        mov     es, [es:0x67 * 4 + 2]
        mov     si, 0x0A
        mov     di, show_device
        mov     cx, 8
.name:
        mov     al, [es:si]
        cmp     al, ' '
        jb      .dot
        cmp     al, '~'
        jbe     .put
.dot:
        mov     al, '.'
.put:
        mov     [di], al
        inc     si
        inc     di
        loop    .name
        mov     ax, 0x1600
        int     0x2F
        mov     di, show_al
        call    hex_al
        mov     ax, 0x1687
        int     0x2F
        push    ax
        mov     ax, bx
        mov     di, show_bx
        call    hex_ax
        pop     ax
        mov     di, show_ax
        call    hex_ax
        mov     dx, show_text
        mov     ah, 0x09
        int     0x21
        mov     ax, 0x4C00
        int     0x21

; ax -> four hex digits at di; al -> two
hex_ax:
        push    ax
        mov     al, ah
        call    hex_al
        pop     ax
hex_al:
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
        and     al, 0x0F
.digit:
        add     al, '0'
        cmp     al, '9'
        jbe     .store
        add     al, 'A' - '9' - 1
.store:
        mov     [di], al
        inc     di
        ret

skip_blanks:
        cmp     si, [tail_end]
        jae     .done
        cmp     byte [si], ' '
        je      .next
        cmp     byte [si], 9
        jne     .done
.next:
        inc     si
        jmp     skip_blanks
.done:
        ret

; ZF when the word at si is the table's word at di (its zero-padded name).
same_word:
        mov     cx, WORD_SIZE - 1
.cmp:
        mov     al, [di]
        test    al, al
        jz      .end
        cmp     si, [tail_end]
        jae     .differ
        mov     ah, [si]
        or      ah, 0x20
        cmp     ah, al
        jne     .differ
        inc     si
        inc     di
        loop    .cmp
.end:                                   ; the word must end here too
        cmp     si, [tail_end]
        jae     .same
        cmp     byte [si], ' '
        je      .same
        cmp     byte [si], 9
        je      .same
        cmp     byte [si], 13
        je      .same
.differ:
        or      al, 1                   ; ZF clear
        ret
.same:
        cmp     al, al
        ret

; si past the current word
word_end:
        cmp     si, [tail_end]
        jae     .done
        cmp     byte [si], ' '
        je      .done
        cmp     byte [si], 9
        je      .done
        cmp     byte [si], 13
        je      .done
        inc     si
        jmp     word_end
.done:
        ret

WORD_SIZE       equ 8                   ; name, zero-padded to 7, then its fake
%macro FAKE_WORD 2
%%w:    db      %1
        times   WORD_SIZE - 1 - ($ - %%w) db 0
        db      %2
%endmacro
words:
        FAKE_WORD 'emmq', FAKE_EMMQ
        FAKE_WORD 'de0c', FAKE_DE0C
        FAKE_WORD 'de0a', FAKE_DE0A
        FAKE_WORD 'pic', FAKE_PIC
        FAKE_WORD 'dpmi16', FAKE_DPMI16
        FAKE_WORD 'win', FAKE_WIN
        FAKE_WORD 'show', FAKE_SHOW
        db      0
free_word       db 'free='
free_word_len   equ $ - free_word

show_text       db 'device '
show_device     db '........ 1600h AL='
show_al         db 'XX 1687h AX='
show_ax         db 'XXXX BX='
show_bx         db 'XXXX', 13, 10, '$'
msg_resident    db 'FAKETSR resident', 13, 10, '$'
msg_bad         db 'FAKETSR: unknown word', 13, 10, '$'
msg_cannot      db 'FAKETSR: cannot leave that much memory free', 13, 10, '$'
tail_end        dw 0
free_kb         dw 0
keep_paras      dw 0
free_set        db 0
