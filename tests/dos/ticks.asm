; TICKS.COM - prints the BIOS tick count (0040:006Ch, ticks since midnight)
; and the midnight flag (0040:0070h) as "ticks N flag F", in decimal.
;
; Build: nasm -f bin -o TICKS.COM ticks.asm

        cpu     386
        org     0x100

start:
        push    ds
        mov     ax, 0x40
        mov     ds, ax
        cli                             ; the count and the flag of one moment
        mov     eax, [0x6C]
        mov     bl, [0x70]
        sti
        pop     ds
        push    bx
        mov     dx, text_ticks
        call    print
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

; eax -> its decimal digits on standard output
print_decimal:
        mov     di, digits_end
        mov     ecx, 10
.digit:
        xor     edx, edx
        div     ecx
        add     dl, '0'
        dec     di
        mov     [di], dl
        test    eax, eax
        jnz     .digit
        mov     byte [digits_end], '$'
        mov     dx, di
        ; fall through
print:                                  ; dx = a '$'-ended text
        mov     ah, 0x09
        int     0x21
        ret

text_ticks      db 'ticks $'
text_flag       db ' flag $'
text_end        db 13, 10, '$'
digits          times 10 db 0
digits_end      db '$'
