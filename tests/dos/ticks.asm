; TICKS.COM - the BIOS tick count (0040:006Ch, ticks since midnight) and
; the midnight flag (0040:0070h) around a program's run.
;
;   TICKS                     prints "ticks N flag F"
;   TICKS PROGRAM [ARGS]      runs PROGRAM (in the current directory, its
;                             name with the extension) with ARGS, its output
;                             its own, and writes "before N after M flag F"
;                             to TICKS.TXT; exits with the program's status
;                             (255 when it could not be run)
;   TICKS /E PROGRAM [ARGS]   the same, with the program's standard error
;                             (handle 2) in STDERR.TXT
;   TICKS /Nn PROGRAM [ARGS]  runs PROGRAM n times in a row (1 to 9999), the
;                             counts read before the first and after the last
;
; The counts are read just before and just after the program runs, so that
; nothing else in between moves them. The line ends in " rtc R": the
; interrupts of the real-time clock's periodic interrupt at 64 Hz counted
; between the two readings (IRQ 8, hooked and chained to the BIOS, the
; interrupt enabled for the time; masks, vector and clock registers put back
; after), a clock of emulated time that no program holding IRQ 0 can stop.
;
; Build: nasm -f bin -o TICKS.COM ticks.asm

        cpu     386
        org     0x100

start:
        cld
        mov     sp, stack_top
        mov     si, 0x81
        movzx   cx, byte [0x80]
        add     cx, si
        mov     [tail_end], cx
        call    skip_blanks
        cmp     si, [tail_end]
        jb      run_program

        call    read_clock
        push    bx
        push    eax
        mov     dx, text_ticks
        call    print
        pop     eax
        call    print_decimal
        mov     dx, text_flag
        call    print
        pop     bx
        movzx   eax, bl
        call    print_decimal
        mov     dx, text_end
        call    print
        mov     ax, 0x4C00
        int     0x21

; /E: handle 2 onto STDERR.TXT, for the child to inherit. Then the
; program's name (up to a blank) to prog_name, the rest of the tail to the
; child's command tail, then EXEC.
run_program:
        mov     ax, [si]
        or      ah, 0x20
        cmp     ax, '/n'
        jne     .not_count
        add     si, 2
        xor     bx, bx
.count_digit:
        cmp     si, [tail_end]
        jae     .count_done
        movzx   ax, byte [si]
        sub     al, '0'
        jb      .count_done
        cmp     al, 9
        ja      .count_done
        imul    bx, bx, 10
        add     bx, ax
        inc     si
        jmp     .count_digit
.count_done:
        test    bx, bx
        jz      .count_kept
        mov     [runs], bx
.count_kept:
        call    skip_blanks
        mov     ax, [si]
        or      ah, 0x20
.not_count:
        cmp     ax, '/e'
        jne     .no_stderr
        add     si, 2
        call    skip_blanks
        mov     ah, 0x3C
        xor     cx, cx
        mov     dx, stderr_name
        int     0x21
        jc      .no_stderr
        mov     bx, ax
        mov     cx, 2
        mov     ah, 0x46                ; handle 2 is now the file
        int     0x21
        mov     ah, 0x3E
        int     0x21
.no_stderr:
        mov     di, prog_name
.name:
        cmp     si, [tail_end]
        jae     .named
        mov     al, [si]
        cmp     al, ' '
        je      .named                  ; the blank before the arguments stays
        stosb
        inc     si
        jmp     .name
.named:
        mov     byte [di], 0
        mov     di, child_tail + 1
        xor     cx, cx
.arg:
        cmp     si, [tail_end]
        jae     .args_done
        lodsb
        stosb
        inc     cx
        jmp     .arg
.args_done:
        mov     al, 13
        stosb
        mov     [child_tail], cl
        mov     ax, cs
        mov     [exec_tail + 2], ax
        mov     [exec_fcb1 + 2], ax
        mov     [exec_fcb2 + 2], ax

        ; give back what this program does not need, so that the child gets it
        mov     bx, (program_end - $$ + 0x100 + 15) / 16
        mov     ah, 0x4A
        int     0x21

        call    rtc_start
        call    read_clock
        mov     [before], eax
        mov     dword [rtc_at_start], 0
        mov     eax, [rtc_count]
        mov     [rtc_at_start], eax
.again:
        mov     dx, prog_name
        mov     bx, exec_block
        mov     ax, 0x4B00
        int     0x21
        mov     bp, cs                  ; DOS may have changed every register
        mov     ss, bp                  ; but CS:IP (no flag changes here)
        mov     sp, stack_top
        mov     ds, bp
        mov     es, bp
        mov     bp, 0x00FF              ; status when it could not be run
        jc      .ran
        mov     ah, 0x4D
        int     0x21
        movzx   bp, al
        dec     word [runs]
        jnz     .again
        call    read_clock
        mov     [after], eax
        mov     [flag], bl
        mov     eax, [rtc_count]
        sub     eax, [rtc_at_start]
        mov     [rtc_seen], eax
.ran:
        call    rtc_stop
        cmp     bp, 0x00FF
        je      .leave

        ; "before N after M flag F" to TICKS.TXT
        mov     di, report
        mov     si, text_before
        call    copy
        mov     eax, [before]
        call    decimal_to
        mov     si, text_after
        call    copy
        mov     eax, [after]
        call    decimal_to
        mov     si, text_flag
        call    copy
        movzx   eax, byte [flag]
        call    decimal_to
        mov     si, text_rtc
        call    copy
        mov     eax, [rtc_seen]
        call    decimal_to
        mov     si, text_end
        call    copy
        mov     ah, 0x3C
        xor     cx, cx
        mov     dx, report_name
        int     0x21
        jc      .leave
        mov     bx, ax
        mov     cx, di
        sub     cx, report
        mov     dx, report
        mov     ah, 0x40
        int     0x21
        mov     ah, 0x3E
        int     0x21
.leave:
        mov     ax, bp
        mov     ah, 0x4C
        int     0x21

; -> eax = the tick count, bl = the midnight flag, of one moment
read_clock:
        push    ds
        mov     ax, 0x40
        mov     ds, ax
        cli
        mov     eax, [0x6C]
        mov     bl, [0x70]
        sti
        pop     ds
        ret

; The real-time clock's periodic interrupt on, at 64 Hz (few enough not to
; slow a measured run by a frame), counted on IRQ 8
; (vector 70h) by rtc_irq, which then goes on to the handler that was there.
rtc_start:
        mov     ax, 0x3570
        int     0x21
        mov     [rtc_old], bx
        mov     [rtc_old + 2], es
        push    ds
        pop     es
        mov     dx, rtc_irq
        mov     ax, 0x2570
        int     0x21
        cli
        in      al, 0xA1
        mov     [mask_slave], al
        and     al, 0xFE                ; IRQ 8
        out     0xA1, al
        in      al, 0x21
        mov     [mask_master], al
        and     al, 0xFB                ; IRQ 2, the cascade
        out     0x21, al
        mov     al, 0x0A
        out     0x70, al
        in      al, 0x71
        mov     [rtc_a], al
        mov     al, 0x0A
        out     0x70, al
        mov     al, 0x2A                ; 32768 Hz base, 64 Hz rate
        out     0x71, al
        mov     al, 0x0B
        out     0x70, al
        in      al, 0x71
        mov     [rtc_b], al
        or      al, 0x40                ; periodic interrupt enable
        mov     ah, al
        mov     al, 0x0B
        out     0x70, al
        mov     al, ah
        out     0x71, al
        mov     al, 0x0C                ; any request pending cleared
        out     0x70, al
        in      al, 0x71
        sti
        ret

; Everything rtc_start changed put back.
rtc_stop:
        cli
        mov     al, 0x0B
        out     0x70, al
        mov     al, [rtc_b]
        out     0x71, al
        mov     al, 0x0A
        out     0x70, al
        mov     al, [rtc_a]
        out     0x71, al
        mov     al, 0x0C
        out     0x70, al
        in      al, 0x71
        mov     al, 0x0D                ; the index as the BIOS leaves it
        out     0x70, al
        mov     al, [mask_slave]
        out     0xA1, al
        mov     al, [mask_master]
        out     0x21, al
        sti
        push    ds
        lds     dx, [rtc_old]
        mov     ax, 0x2570
        int     0x21
        pop     ds
        ret

rtc_irq:
        inc     dword [cs:rtc_count]
        jmp     far [cs:rtc_old]

skip_blanks:
        cmp     si, [tail_end]
        jae     .done
        cmp     byte [si], ' '
        jne     .done
        inc     si
        jmp     skip_blanks
.done:
        ret

; si = a '$'-ended text -> copied to di (without the '$')
copy:
        lodsb
        cmp     al, '$'
        je      .done
        stosb
        jmp     copy
.done:
        ret

; eax -> its decimal digits at di
decimal_to:
        push    di
        call    digits_of
        pop     di
        call    copy
        ret

; eax -> its decimal digits, '$'-ended, at si
digits_of:
        mov     si, digits_end
        mov     byte [si], '$'
        mov     ecx, 10
.digit:
        xor     edx, edx
        div     ecx
        add     dl, '0'
        dec     si
        mov     [si], dl
        test    eax, eax
        jnz     .digit
        ret

; eax -> its decimal digits on standard output
print_decimal:
        call    digits_of
        mov     dx, si
        ; fall through
print:                                  ; dx = a '$'-ended text
        mov     ah, 0x09
        int     0x21
        ret

text_ticks      db 'ticks $'
text_before     db 'before $'
text_after      db ' after $'
text_flag       db ' flag $'
text_rtc        db ' rtc $'
text_end        db 13, 10, '$'
report_name     db 'TICKS.TXT', 0
stderr_name     db 'STDERR.TXT', 0

exec_block      dw 0                    ; the environment: a copy of ours
exec_tail       dw child_tail, 0
exec_fcb1       dw 0x5C, 0
exec_fcb2       dw 0x6C, 0
                dd 0, 0                 ; the child's SS:SP and CS:IP (DOSBox writes them)

tail_end        dw 0
runs            dw 1
rtc_old         dd 0
rtc_count       dd 0
rtc_at_start    dd 0
rtc_seen        dd 0
rtc_a           db 0
rtc_b           db 0
mask_master     db 0
mask_slave      db 0
before          dd 0
after           dd 0
flag            db 0
digits          times 10 db 0
digits_end      db '$'
prog_name       times 128 db 0
child_tail      times 130 db 0
report          times 64 db 0
                times 512 db 0
stack_top:
program_end:
