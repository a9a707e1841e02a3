; CHECK.COM - checks that a program left the PC as it found it.
;
;   CHECK /S   takes a snapshot of the machine state into C:\CHECK.DAT
;   CHECK      compares the machine with that snapshot
;
; Compared: the whole real-mode interrupt vector table (08h and 09h named
; first), the BIOS video mode (INT 10h AH=0Fh and the BIOS data area byte
; 0040:0049), the 8259 masks, their in-service registers, which register a
; plain read of ports 20h and A0h gives (request or in-service, as the last
; OCW3 chose), the mode of timer channel 0 (its read-back status), and the
; interval timer's rate, found as the highest count that channel 0 counts
; down from (about 65535 at the standard divisor of 65536), together with the
; BIOS tick count moving meanwhile, which shows that timer interrupts still
; reach the BIOS.
;
; The snapshot first puts channel 0 in mode 2 at the standard divisor, as
; the programs under test leave it (a BIOS may have left mode 3, which runs
; at the same rate).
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
        cmp     byte [now + ST_MODE], 3
        je      .text_mode
        cmp     byte [now + ST_MODE], 7
        jne     .not_standard
.text_mode:
        cmp     word [now + ST_PITMAX], 60000
        jb      .not_standard
        cmp     word [now + ST_TICKS], 0
        je      .not_standard
        mov     al, 0x34                ; channel 0, mode 2, divisor 65536
        out     0x43, al
        xor     al, al
        out     0x40, al
        out     0x40, al
        mov     di, now
        call    measure
        mov     si, now
        call    print_state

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
        mov     si, now
        call    print_state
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
        mov     si, now + ST_MASKS
        call    print_pair
        mov     dx, msg_was
        call    print
        mov     si, snap + ST_MASKS
        call    print_pair
        call    newline_bad
.masks_ok:
        mov     ax, [now + ST_ISR]
        cmp     ax, [snap + ST_ISR]
        je      .isr_ok
        mov     dx, msg_isr
        call    print
        mov     si, now + ST_ISR
        call    print_pair
        mov     dx, msg_was
        call    print
        mov     si, snap + ST_ISR
        call    print_pair
        call    newline_bad
.isr_ok:
        xor     bx, bx                  ; master, then slave
.selected:
        mov     al, [now + ST_READS + bx]
        mov     ah, [snap + ST_READS + bx]
        cmp     al, ah
        je      .selected_next
        cmp     al, '?'                 ; not told apart: the in-service
        je      .selected_next          ; registers are compared above
        cmp     ah, '?'
        je      .selected_next
        push    ax
        mov     dx, msg_reads_master
        test    bx, bx
        jz      .which
        mov     dx, msg_reads_slave
.which:
        call    print
        pop     ax
        push    ax
        call    print_register
        mov     dx, msg_was
        call    print
        pop     ax
        mov     al, ah
        call    print_register
        call    newline_bad
.selected_next:
        inc     bx
        cmp     bx, 2
        jb      .selected
        mov     al, [now + ST_PITMODE]
        cmp     al, [snap + ST_PITMODE]
        je      .pit_mode_ok
        mov     dx, msg_pit_mode
        call    print                   ; AH=09h may change AL
        mov     al, [now + ST_PITMODE]
        call    print_digit
        mov     dx, msg_was
        call    print
        mov     al, [snap + ST_PITMODE]
        call    print_digit
        call    newline_bad
.pit_mode_ok:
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
        call    pic_pit_state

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

; The 8259s' in-service registers, which register a plain read of each
; gives, and channel 0's mode, into the record at DI. With interrupts off,
; channel 0 reloads once (twice in mode 3, whose count runs down twice a
; period), so IRQ 0 waits in the master's request register and not in its
; in-service one: a plain read then tells the two apart. The slave has
; nothing pending to tell them apart by, unless its two registers differ.
; The register that was selected is selected again; the pending tick
; reaches the BIOS once interrupts are back on.
pic_pit_state:
        pushf
        cli
        mov     al, 0xE2                ; read back: channel 0's status only
        out     0x43, al
        in      al, 0x40
        shr     al, 1
        and     al, 7
        mov     [di + ST_PITMODE], al
        mov     cl, 1
        cmp     al, 3
        jne     .reloads
        mov     cl, 2
.reloads:
        mov     dword [sample_cap], SAMPLE_CAP
        call    read_pit
        mov     bx, ax
.wait:
        call    read_pit
        cmp     ax, bx
        mov     bx, ax
        jbe     .counted
        dec     cl
        jz      .reloaded
.counted:
        dec     dword [sample_cap]
        jnz     .wait
.reloaded:                              ; and a little past the reload
        mov     si, ax
        sub     si, 256
        jb      .ready
        mov     dword [sample_cap], SAMPLE_CAP
.past:
        call    read_pit
        cmp     ax, si
        jb      .ready
        dec     dword [sample_cap]
        jnz     .past
.ready:
        xor     bx, bx                  ; master, then slave
.controller:
        mov     dx, 0x20
        test    bx, bx
        jz      .port
        mov     dx, 0xA0
.port:
        in      al, dx                  ; the plain read
        mov     ah, al
        mov     al, 0x0A
        out     dx, al
        in      al, dx
        mov     cl, al                  ; request register
        mov     al, 0x0B
        out     dx, al
        in      al, dx
        mov     [di + ST_ISR + bx], al  ; in-service register
        mov     ch, al
        xor     ch, cl                  ; the bits where they differ
        mov     byte [di + ST_READS + bx], '?'
        jz      .again
        mov     al, ah
        xor     al, cl
        test    al, ch
        jnz     .not_request
        mov     byte [di + ST_READS + bx], 'R'
        jmp     .again
.not_request:
        mov     al, ah
        xor     al, [di + ST_ISR + bx]
        test    al, ch
        jnz     .again
        mov     byte [di + ST_READS + bx], 'S'
.again:                                 ; the selection as it was
        cmp     byte [di + ST_READS + bx], 'S'
        je      .next_controller        ; 0Bh already written
        mov     al, 0x0A
        out     dx, al
.next_controller:
        inc     bx
        cmp     bx, 2
        jb      .controller
        popf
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
        mov     dx, msg_state7
        call    print
        push    si
        add     si, ST_ISR
        call    print_pair
        pop     si
        mov     dx, msg_state8
        call    print
        mov     dl, [si + ST_READS]
        call    putc
        mov     dl, '/'
        call    putc
        mov     dl, [si + ST_READS + 1]
        call    putc
        mov     dx, msg_state9
        call    print
        mov     al, [si + ST_PITMODE]
        call    print_digit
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

print_pair:                             ; SI: two bytes, as XX/YY
        mov     al, [si]
        call    print_hex8
        mov     dl, '/'
        call    putc
        mov     al, [si + 1]
        jmp     print_hex8

print_register:                         ; AL: 'R', 'S' or '?'
        mov     dx, msg_request
        cmp     al, 'R'
        je      print
        mov     dx, msg_in_service
        cmp     al, 'S'
        je      print
        mov     dx, msg_unknown
        jmp     print

print_digit:                            ; AL: 0-9
        push    ax
        mov     dl, al
        add     dl, '0'
        call    putc
        pop     ax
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
msg_isr         db      '8259 in-service registers are $'
msg_reads_master db     'a read of port 20h gives $'
msg_reads_slave db      'a read of port A0h gives $'
msg_request     db      'the request register$'
msg_in_service  db      'the in-service register$'
msg_unknown     db      'either register$'
msg_pit_mode    db      'timer channel 0 is in mode $'
msg_pit_stopped db      'timer channel 0 is not counting$'
msg_ticks       db      'BIOS tick count stands still: timer interrupts do not reach the BIOS$'
msg_state1      db      'vector 08h $'
msg_state2      db      ', 09h $'
msg_state3      db      ', video mode $'
msg_state4      db      ', timer counts down from $'
msg_state5      db      ', BIOS ticks $'
msg_state6      db      ', 8259 mask $'
msg_state7      db      ', in service $'
msg_state8      db      ', reads $'
msg_state9      db      ', timer mode $'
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
ST_ISR          equ     ST_TICKS + 2    ; master, slave
ST_READS        equ     ST_ISR + 2      ; what a plain read gives: 'R', 'S', '?'
ST_PITMODE      equ     ST_READS + 2
ST_SIZE         equ     ST_PITMODE + 1

        section .bss
sample_cap      resd    1
tick0           resw    1
now             resb    ST_SIZE
snap            resb    ST_SIZE
