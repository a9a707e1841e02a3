; CHECK.COM - checks that a program left the PC as it found it.
;
;   CHECK /S   takes a snapshot of the machine state into C:\CHECK.DAT
;   CHECK      compares the machine with that snapshot
;
; Compared: the whole real-mode interrupt vector table (08h and 09h named
; first), the BIOS video mode (INT 10h AH=0Fh and the BIOS data area byte
; 0040:0049), the 8259 masks, and the interval timer's rate, found as the
; highest count that channel 0 counts down from (about 65535 at the standard
; divisor of 65536), together with the BIOS tick count moving meanwhile, which
; shows that timer interrupts still reach the BIOS.
;
; Prints "OK" and exits with status 0 when all agree, one line per
; difference and status 1 when not, status 2 when the snapshot is missing or
; the machine was not in its standard state (text mode 03h or 07h, the
; standard timer rate) when the snapshot was taken.
;
; Build: nasm -f bin -o CHECK.COM check.asm

        cpu     386
        org     0x100

VEC_BYTES       equ     1024
WRAPS_WANTED    equ     5               ; half periods in mode 3: 2.5 periods
SAMPLE_CAP      equ     3000000         ; reads before the timer counts as stopped

start:
        cld
        ; Command tail: /S or -S anywhere selects the snapshot.
        mov     si, 0x81
        xor     cx, cx
        mov     cl, [0x80]
.tail:  jcxz    .tail_done
        lodsb
        dec     cx
        cmp     al, '/'
        je      .prefix
        cmp     al, '-'
        jne     .tail
.prefix:
        jcxz    .tail_done
        mov     al, [si]
        or      al, 0x20
        cmp     al, 's'
        jne     .tail
        mov     byte [snapshot_mode], 1
.tail_done:

        mov     di, now
        call    measure

        cmp     byte [snapshot_mode], 0
        je      compare

; ---- snapshot ----------------------------------------------------------------
        ; A snapshot is only useful from a standard machine: text mode 03h
        ; (or 07h, monochrome text, as a Hercules card or MODE MONO leaves
        ; it), timer at the standard rate and ticking.
        mov     si, now
        call    print_state
        cmp     byte [now + ST_MODE], 3
        je      .text_mode
        cmp     byte [now + ST_MODE], 7
        jne     .not_standard
.text_mode:
        cmp     word [now + ST_PITMAX], 60000
        jb      .not_standard
        cmp     word [now + ST_TICKS], 0
        je      .not_standard

        mov     ah, 0x3C                ; create the file
        xor     cx, cx
        mov     dx, data_name
        int     0x21
        jc      .io_error
        mov     bx, ax
        mov     ah, 0x40
        mov     cx, ST_SIZE
        mov     dx, now
        int     0x21
        jc      .io_error
        cmp     ax, ST_SIZE
        jne     .io_error
        mov     ah, 0x3E
        int     0x21
        mov     dx, msg_saved
        call    print
        mov     al, 0
        jmp     exit
.not_standard:
        mov     dx, msg_not_standard
        call    print
        mov     al, 2
        jmp     exit
.io_error:
        mov     dx, msg_io
        call    print
        mov     al, 2
        jmp     exit

; ---- comparison --------------------------------------------------------------
compare:
        mov     ax, 0x3D00              ; open the snapshot for reading
        mov     dx, data_name
        int     0x21
        jc      .no_snapshot
        mov     bx, ax
        mov     ah, 0x3F
        mov     cx, ST_SIZE
        mov     dx, snap
        int     0x21
        jc      .no_snapshot
        cmp     ax, ST_SIZE
        jne     .no_snapshot
        mov     ah, 0x3E
        int     0x21

        ; Vectors 08h and 09h first, by name, then every other one.
        mov     bx, 8
        call    compare_vector
        mov     bx, 9
        call    compare_vector
        xor     bx, bx
.vectors:
        cmp     bx, 8
        je      .next_vector
        cmp     bx, 9
        je      .next_vector
        call    compare_vector
.next_vector:
        inc     bx
        cmp     bx, 256
        jb      .vectors

        mov     al, [now + ST_MODE]
        cmp     al, [snap + ST_MODE]
        je      .mode_ok
        mov     dx, msg_mode
        call    print
        call    print_hex8
        mov     dx, msg_was
        call    print
        mov     al, [snap + ST_MODE]
        call    print_hex8
        call    newline_bad
.mode_ok:
        mov     al, [now + ST_BDAMODE]
        cmp     al, [snap + ST_BDAMODE]
        je      .bda_ok
        mov     dx, msg_bdamode
        call    print
        call    print_hex8
        mov     dx, msg_was
        call    print
        mov     al, [snap + ST_BDAMODE]
        call    print_hex8
        call    newline_bad
.bda_ok:
        mov     ax, [now + ST_MASKS]
        cmp     ax, [snap + ST_MASKS]
        je      .masks_ok
        mov     dx, msg_masks
        call    print
        mov     al, [now + ST_MASKS]
        call    print_hex8
        mov     dl, '/'
        call    putc
        mov     al, [now + ST_MASKS + 1]
        call    print_hex8
        mov     dx, msg_was
        call    print
        mov     al, [snap + ST_MASKS]
        call    print_hex8
        mov     dl, '/'
        call    putc
        mov     al, [snap + ST_MASKS + 1]
        call    print_hex8
        call    newline_bad
.masks_ok:
        ; Timer rate: the highest count seen within 1/64 of the snapshot's.
        cmp     byte [now + ST_WRAPS], WRAPS_WANTED
        jae     .counting
        mov     dx, msg_pit_stopped
        call    print
        call    newline_bad
        jmp     .pit_done
.counting:
        mov     ax, [snap + ST_PITMAX]
        mov     cx, ax
        shr     cx, 6
        sub     ax, [now + ST_PITMAX]
        jae     .diff_positive
        neg     ax
.diff_positive:
        cmp     ax, cx
        jbe     .pit_done
        mov     dx, msg_pit
        call    print
        mov     ax, [now + ST_PITMAX]
        call    print_dec16
        mov     dx, msg_was
        call    print
        mov     ax, [snap + ST_PITMAX]
        call    print_dec16
        call    newline_bad
.pit_done:
        cmp     word [now + ST_TICKS], 0
        jne     .ticks_ok
        mov     dx, msg_ticks
        call    print
        call    newline_bad
.ticks_ok:
        cmp     byte [bad], 0
        jne     .bad
        mov     dx, msg_ok
        call    print
        mov     al, 0
        jmp     exit
.bad:
        mov     al, 1
        jmp     exit
.no_snapshot:
        mov     dx, msg_no_snapshot
        call    print
        mov     al, 2
        jmp     exit

exit:
        mov     ah, 0x4C
        int     0x21

; Compares vector BX of now and snap; prints a line when they differ.
compare_vector:
        push    bx
        shl     bx, 2
        mov     ax, [now + ST_IVT + bx]
        mov     dx, [now + ST_IVT + bx + 2]
        cmp     ax, [snap + ST_IVT + bx]
        jne     .differs
        cmp     dx, [snap + ST_IVT + bx + 2]
        je      .same
.differs:
        push    bx
        mov     dx, msg_vector
        call    print
        pop     bx
        push    bx
        mov     ax, bx
        shr     ax, 2
        call    print_hex8
        mov     dx, msg_vector2
        call    print
        pop     bx
        push    bx
        lea     si, [now + ST_IVT + bx]
        call    print_farptr
        mov     dx, msg_was
        call    print
        pop     bx
        lea     si, [snap + ST_IVT + bx]
        call    print_farptr
        call    newline_bad
.same:
        pop     bx
        ret

; ---- measurement -------------------------------------------------------------
; Fills the state record at DI.
measure:
        push    ds
        xor     si, si
        mov     ds, si                  ; vector table at 0000:0000
        push    di
        add     di, ST_IVT
        mov     cx, VEC_BYTES / 2
        cli                             ; one consistent copy
        rep     movsw
        sti
        mov     al, [0x449]
        pop     di
        pop     ds
        mov     [di + ST_BDAMODE], al

        mov     ah, 0x0F
        push    di
        int     0x10
        pop     di
        mov     [di + ST_MODE], al

        in      al, 0x21
        mov     [di + ST_MASKS], al
        in      al, 0xA1
        mov     [di + ST_MASKS + 1], al

        ; Timer: sample the count until it has reloaded WRAPS_WANTED times.
        sti
        mov     word [di + ST_PITMAX], 0
        mov     byte [di + ST_WRAPS], 0
        mov     dword [sample_cap], SAMPLE_CAP
        push    es
        mov     ax, 0x40
        mov     es, ax
        mov     ax, [es:0x6C]
        mov     [tick0], ax
        call    read_pit
        mov     bx, ax                  ; previous count
.sample:
        call    read_pit
        cmp     ax, bx
        jbe     .down
        inc     byte [di + ST_WRAPS]    ; count went up: a reload
.down:  mov     bx, ax
        cmp     ax, [di + ST_PITMAX]
        jbe     .not_higher
        mov     [di + ST_PITMAX], ax
.not_higher:
        cmp     byte [di + ST_WRAPS], WRAPS_WANTED
        jae     .sampled
        dec     dword [sample_cap]
        jnz     .sample
.sampled:
        mov     ax, [es:0x6C]
        sub     ax, [tick0]
        mov     [di + ST_TICKS], ax
        pop     es
        ret

; Latched count of PIT channel 0 in AX.
read_pit:
        pushf
        cli
        xor     al, al
        out     0x43, al                ; latch channel 0
        in      al, 0x40
        mov     ah, al
        in      al, 0x40
        xchg    al, ah
        popf
        ret

; ---- output ------------------------------------------------------------------
; Prints the state record at SI as one line.
print_state:
        mov     dx, msg_state1
        call    print
        push    si
        add     si, ST_IVT + 8 * 4
        call    print_farptr
        pop     si
        mov     dx, msg_state2
        call    print
        push    si
        add     si, ST_IVT + 9 * 4
        call    print_farptr
        pop     si
        mov     dx, msg_state3
        call    print
        mov     al, [si + ST_MODE]
        call    print_hex8
        mov     dx, msg_state4
        call    print
        mov     ax, [si + ST_PITMAX]
        call    print_dec16
        mov     dx, msg_state5
        call    print
        mov     ax, [si + ST_TICKS]
        call    print_dec16
        mov     dx, msg_state6
        call    print
        mov     al, [si + ST_MASKS]
        call    print_hex8
        mov     dx, crlf
        call    print
        ret

newline_bad:
        mov     byte [bad], 1
        mov     dx, crlf
        ; fall through
print:                                  ; DX: '$'-terminated text
        push    si
        push    bx
        mov     ah, 9
        int     0x21
        pop     bx
        pop     si
        ret

putc:                                   ; DL: character
        push    ax
        mov     ah, 2
        int     0x21
        pop     ax
        ret

print_farptr:                           ; SI: offset word, segment word
        mov     ax, [si + 2]
        call    print_hex16
        mov     dl, ':'
        call    putc
        mov     ax, [si]
        ; fall through
print_hex16:                            ; AX
        push    ax
        mov     al, ah
        call    print_hex8
        pop     ax
print_hex8:                             ; AL
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
        push    ax
        and     al, 0x0F
        call    .digit
        pop     ax
        ret
.digit: add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:   mov     dl, al
        jmp     putc

print_dec16:                            ; AX, unsigned
        push    bx
        push    cx
        mov     bx, 10
        xor     cx, cx
.divide:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .divide
.emit:  pop     dx
        add     dl, '0'
        call    putc
        loop    .emit
        pop     cx
        pop     bx
        ret

; ---- data --------------------------------------------------------------------
data_name       db      'C:\CHECK.DAT', 0
msg_ok          db      'OK', 13, 10, '$'
msg_saved       db      'snapshot saved', 13, 10, '$'
msg_not_standard db     'machine not in its standard state: no snapshot taken', 13, 10, '$'
msg_io          db      'cannot write C:\CHECK.DAT', 13, 10, '$'
msg_no_snapshot db      'no snapshot: run CHECK /S first', 13, 10, '$'
msg_vector      db      'vector $'
msg_vector2     db      'h is $'
msg_was         db      ', was $'
msg_mode        db      'video mode (INT 10h AH=0Fh) is $'
msg_bdamode     db      'video mode (BIOS data 0040:0049) is $'
msg_masks       db      '8259 masks are $'
msg_pit         db      'timer counts down from $'
msg_pit_stopped db      'timer channel 0 is not counting$'
msg_ticks       db      'BIOS tick count stands still: timer interrupts do not reach the BIOS$'
msg_state1      db      'vector 08h $'
msg_state2      db      ', 09h $'
msg_state3      db      ', video mode $'
msg_state4      db      ', timer counts down from $'
msg_state5      db      ', BIOS ticks $'
msg_state6      db      ', 8259 mask $'
crlf            db      13, 10, '$'

snapshot_mode   db      0
bad             db      0

; State record layout (also the layout of C:\CHECK.DAT).
ST_IVT          equ     0
ST_MODE         equ     VEC_BYTES
ST_BDAMODE      equ     ST_MODE + 1
ST_MASKS        equ     ST_BDAMODE + 1
ST_PITMAX       equ     ST_MASKS + 2
ST_WRAPS        equ     ST_PITMAX + 2
ST_TICKS        equ     ST_WRAPS + 1
ST_SIZE         equ     ST_TICKS + 2

        section .bss
sample_cap      resd    1
tick0           resw    1
now             resb    ST_SIZE
snap            resb    ST_SIZE
