; FAKETSR.COM - stays resident and makes the memory manager or the DPMI host
; answer as a setup that MEMGAUGE must cope with would, for the programs that
; start after it. The words of the command line choose (any case, any order):
;
;   emmq     the EMM driver's device name is EMMQXXX0 (a memory manager
;            loaded without EMS); every INT 67h call goes on to the real one
;   de00=XX  INT 67h AX=DE00 answers AH=XXh (with BX=0100h when XX is 00)
;   de0c     INT 67h AX=DE0C from V86 mode returns, AH=8Fh (a refusal)
;   de0a     INT 67h AX=DE0A fails, AH=8Fh
;   pic      INT 67h AX=DE0A reports the IRQ vectors moved: BX=50h, CX=70h
;   pic=XX,YY  INT 67h AX=DE0A reports BX=XXh, CX=YYh
;   dpmi16   INT 2Fh AX=1687h offers a DPMI host for 16-bit clients only
;   dpmi32=refuse  INT 2Fh AX=1687h offers a DPMI host for 32-bit clients
;            whose mode switch refuses (carry set)
;   win      INT 2Fh AX=1600h answers Windows 3.10 in enhanced mode (AX=0A03h)
;   win=XX   INT 2Fh AX=1600h answers AL=XXh (AH=00h)
;   term     counts each INT 21h AH=4Ch, and those where the ending
;            process's terminate address (PSP:0Ah) is not the INT 22h
;            vector DOS set at its start
;   free=N   keeps resident what leaves N KB of conventional memory free
;   show     stays not resident and prints what a program starting now sees:
;            "device NAME 1600h AL=XX 1687h AX=XXXX BX=XXXX", NAME the eight
;            bytes at offset 0Ah of the INT 67h vector's segment; when an
;            INT 67h vector is set, "DE00h AH=XX BX=XXXX DE0Ah AH=XX BX=XXXX
;            CX=XXXX"; when a resident FAKETSR counts them, "4Ch exits XXXX,
;            terminate address moved XXXX" (hexadecimal)
;
; XX and YY are hexadecimal bytes.
; Without INT 67h words the INT 67h vector is left alone, without INT 2Fh
; words INT 2Fh, without term INT 21h. Whatever is not faked goes on to the
; handler found. Status 0 when resident (a line says so); 1 for an unknown
; word or value, or free=N that cannot be met, and then nothing stays.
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

FAKE_EMMQ       equ 0x0001
FAKE_DE0C       equ 0x0002
FAKE_DE0A       equ 0x0004
FAKE_PIC        equ 0x0008
FAKE_DPMI16     equ 0x0010
FAKE_WIN        equ 0x0020
FAKE_SHOW       equ 0x0040
FAKE_DE00       equ 0x0080
FAKE_DPMI32     equ 0x0100
FAKE_TERM       equ 0x0200
FAKE_INT67      equ FAKE_EMMQ | FAKE_DE0C | FAKE_DE0A | FAKE_PIC | FAKE_DE00
FAKE_INT2F      equ FAKE_DPMI16 | FAKE_DPMI32 | FAKE_WIN

fakes           dw 0
old67           dd 0
old2f           dd 0
old21           dd 0
pic_bx          dw 0x50         ; DE0A's answer
pic_cx          dw 0x70
de00_ah         db 0            ; DE00's answer
win_ax          dw 0x0A03       ; 1600h's answer
term_exits      dw 0            ; INT 21h AH=4Ch calls seen
term_moved      dw 0            ; ... whose PSP:0Ah was not the INT 22h vector
signature       db 'FAKETSR1'   ; show finds the resident copy's counts by it
SIGNATURE_LEN   equ 8

; ---- resident: INT 67h, CS = PSP + 10h ---------------------------------------
int67:
        cmp     ax, 0xDE00
        jne     .de0c
        test    word [cs:H67(fakes)], FAKE_DE00
        jz      .chain
        mov     ah, [cs:H67(de00_ah)]
        test    ah, ah
        jnz     .answered
        mov     bx, 0x0100              ; VCPI 1.0
.answered:
        iret
.de0c:
        cmp     ax, 0xDE0C
        jne     .de0a
        test    word [cs:H67(fakes)], FAKE_DE0C
        jz      .chain
        mov     ah, 0x8F
        iret
.de0a:
        cmp     ax, 0xDE0A
        jne     .chain
        test    word [cs:H67(fakes)], FAKE_DE0A
        jz      .pic
        mov     ah, 0x8F
        iret
.pic:
        test    word [cs:H67(fakes)], FAKE_PIC
        jz      .chain
        xor     ah, ah
        mov     bx, [cs:H67(pic_bx)]
        mov     cx, [cs:H67(pic_cx)]
        iret
.chain:
        jmp     far [cs:H67(old67)]

; ---- resident: INT 2Fh, CS = PSP -----------------------------------------------
int2f:
        cmp     ax, 0x1687
        jne     .windows
        test    word [cs:fakes], FAKE_DPMI16 | FAKE_DPMI32
        jz      .chain
        xor     ax, ax                  ; a host, for 16-bit clients only ...
        xor     bx, bx
        test    word [cs:fakes], FAKE_DPMI32
        jz      .host
        inc     bx                      ; ... or for 32-bit ones too
.host:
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
        test    word [cs:fakes], FAKE_WIN
        jz      .chain
        mov     ax, [cs:win_ax]
        iret
.chain:
        jmp     far [cs:old2f]

; ---- resident: INT 21h, CS = PSP -----------------------------------------------
; DOS set the INT 22h vector to the terminate address when it started the
; process, and copied it to PSP:0Ah; at AH=4Ch, before DOS acts on it, the
; two still agree unless the process changed PSP:0Ah and did not put it back.
int21:
        cmp     ah, 0x4C
        jne     .chain
        push    ax
        push    bx
        push    es
        mov     ah, 0x62                ; the ending process's PSP
        pushf
        call    far [cs:old21]
        mov     es, bx
        mov     ax, [es:0x0A]
        mov     bx, [es:0x0C]
        inc     word [cs:term_exits]
        push    0
        pop     es
        cmp     ax, [es:0x22 * 4]
        jne     .moved
        cmp     bx, [es:0x22 * 4 + 2]
        je      .counted
.moved:
        inc     word [cs:term_moved]
.counted:
        pop     es
        pop     bx
        pop     ax
.chain:
        jmp     far [cs:old21]

; The fake host's mode switch: refuses with carry set (a 32-bit client must
; not take a 16-bit host's at all).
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
        je      .known
        pop     si
        add     bx, WORD_SIZE
        jmp     .try
.known:                                 ; si past the word, or past its '='
        add     sp, 2
        mov     ax, [bx + WORD_FAKE]
        or      [fakes], ax
        mov     ax, [bx + WORD_VALUE]
        test    ax, ax
        jz      .next
        call    ax                      ; the value: CF set when it is not one
        jc      .bad
        call    at_word_end
        jc      .bad
.next:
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
        test    word [fakes], FAKE_SHOW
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

        test    word [fakes], FAKE_INT67
        jz      .no67
        test    word [fakes], FAKE_EMMQ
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
        test    word [fakes], FAKE_INT2F
        jz      .no2f
        mov     ax, 0x352F
        int     0x21
        mov     [old2f], bx
        mov     [old2f + 2], es
        mov     dx, int2f
        mov     ax, 0x252F
        int     0x21
.no2f:
        test    word [fakes], FAKE_TERM
        jz      .no21
        mov     ax, 0x3521
        int     0x21
        mov     [old21], bx
        mov     [old21 + 2], es
        mov     dx, int21
        mov     ax, 0x2521
        int     0x21
.no21:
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
        xor     ax, ax
        mov     es, ax
        cmp     dword [es:0x67 * 4], 0
        je      .counts
        mov     ax, 0xDE00
        int     0x67
        push    bx
        mov     al, ah
        mov     di, show_de00_ah
        call    hex_al
        pop     ax
        mov     di, show_de00_bx
        call    hex_ax
        mov     ax, 0xDE0A
        int     0x67
        push    cx
        push    bx
        mov     al, ah
        mov     di, show_de0a_ah
        call    hex_al
        pop     ax
        mov     di, show_de0a_bx
        call    hex_ax
        pop     ax
        mov     di, show_de0a_cx
        call    hex_ax
        mov     dx, show_vcpi
        mov     ah, 0x09
        int     0x21
.counts:                                ; a resident copy hooked INT 21h?
        xor     ax, ax
        mov     es, ax
        cmp     word [es:0x21 * 4], int21
        jne     .shown
        mov     es, [es:0x21 * 4 + 2]
        mov     si, signature
        mov     di, si
        mov     cx, SIGNATURE_LEN
        repe    cmpsb
        jne     .shown
        mov     ax, [es:term_exits]
        mov     di, show_exits
        call    hex_ax
        mov     ax, [es:term_moved]
        mov     di, show_moved
        call    hex_ax
        mov     dx, show_term
        mov     ah, 0x09
        int     0x21
.shown:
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
        mov     cx, WORD_NAME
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
.end:                                   ; the word must end here too,
        cmp     byte [di - 1], '='      ; unless a value follows
        je      .same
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

; A word: its name, zero-padded; the fakes it turns on; 0, or the routine
; that reads its value (after the '=' that ends the name).
WORD_NAME       equ 8
WORD_FAKE       equ WORD_NAME
WORD_VALUE      equ WORD_NAME + 2
WORD_SIZE       equ WORD_NAME + 4
%macro FAKE_WORD 2-3 0
%%w:    db      %1
        times   WORD_NAME - ($ - %%w) db 0
        dw      %2, %3
%endmacro
words:
        FAKE_WORD 'emmq', FAKE_EMMQ
        FAKE_WORD 'de00=', FAKE_DE00, value_de00
        FAKE_WORD 'de0c', FAKE_DE0C
        FAKE_WORD 'de0a', FAKE_DE0A
        FAKE_WORD 'pic', FAKE_PIC
        FAKE_WORD 'pic=', FAKE_PIC, value_pic
        FAKE_WORD 'dpmi16', FAKE_DPMI16
        FAKE_WORD 'dpmi32=', FAKE_DPMI32, value_dpmi32
        FAKE_WORD 'win', FAKE_WIN
        FAKE_WORD 'win=', FAKE_WIN, value_win
        FAKE_WORD 'term', FAKE_TERM
        FAKE_WORD 'show', FAKE_SHOW
        db      0

; The values: si at the value, within the tail; CF set when it is not one.
value_de00:
        call    hex_byte
        mov     [de00_ah], al
        ret

value_pic:
        call    hex_byte
        jc      .done
        mov     [pic_bx], al
        cmp     si, [tail_end]
        jae     .bad
        lodsb
        cmp     al, ','
        jne     .bad
        call    hex_byte
        mov     [pic_cx], al
.done:
        ret
.bad:
        stc
        ret

value_win:
        call    hex_byte
        movzx   ax, al
        mov     [win_ax], ax
        ret

value_dpmi32:
        mov     di, refuse_word
        mov     cx, refuse_word_len
.cmp:
        cmp     si, [tail_end]
        jae     .bad
        lodsb
        or      al, 0x20
        scasb
        jne     .bad
        loop    .cmp
        clc
        ret
.bad:
        stc
        ret

; One or two hexadecimal digits at si -> al; CF set when there is none.
hex_byte:
        xor     ah, ah
        mov     cx, 2
.digit:
        cmp     si, [tail_end]
        jae     .end
        mov     dl, [si]
        or      dl, 0x20
        sub     dl, '0'
        cmp     dl, 9
        jbe     .add
        sub     dl, 'a' - '0'
        cmp     dl, 5
        ja      .end
        add     dl, 10
.add:
        shl     ah, 4
        or      ah, dl
        inc     si
        loop    .digit
.end:
        cmp     cx, 2                   ; CF: no digit read
        cmc
        jc      .none
        mov     al, ah
        ret
.none:
        ret

; CF clear when si is at the end of a word
at_word_end:
        cmp     si, [tail_end]
        jae     .yes
        cmp     byte [si], ' '
        je      .yes
        cmp     byte [si], 9
        je      .yes
        cmp     byte [si], 13
        je      .yes
        stc
        ret
.yes:
        clc
        ret

free_word       db 'free='
free_word_len   equ $ - free_word
refuse_word     db 'refuse'
refuse_word_len equ $ - refuse_word

show_text       db 'device '
show_device     db '........ 1600h AL='
show_al         db 'XX 1687h AX='
show_ax         db 'XXXX BX='
show_bx         db 'XXXX', 13, 10, '$'
show_vcpi       db 'DE00h AH='
show_de00_ah    db 'XX BX='
show_de00_bx    db 'XXXX DE0Ah AH='
show_de0a_ah    db 'XX BX='
show_de0a_bx    db 'XXXX CX='
show_de0a_cx    db 'XXXX', 13, 10, '$'
show_term       db '4Ch exits '
show_exits      db 'XXXX, terminate address moved '
show_moved      db 'XXXX', 13, 10, '$'
msg_resident    db 'FAKETSR resident', 13, 10, '$'
msg_bad         db 'FAKETSR: unknown word or value', 13, 10, '$'
msg_cannot      db 'FAKETSR: cannot leave that much memory free', 13, 10, '$'
tail_end        dw 0
free_kb         dw 0
keep_paras      dw 0
free_set        db 0
