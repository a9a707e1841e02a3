; WAIT.COM n - busy-waits n x 1000 turns of a LOOP instruction, then exits.
; Under DOSBox's fixed cycles that is a fixed stretch of emulated time: the
; DOSBox suite runs it before repeated runs so that each one starts at another
; phase of the timer and of the vertical retrace.
;
; Build: nasm -f bin -o WAIT.COM wait.asm

        cpu     386
        org     0x100

        mov     si, 0x81
        xor     bx, bx
        cld
.digit: lodsb
        cmp     al, 13
        je      .wait
        sub     al, '0'
        jb      .digit
        cmp     al, 9
        ja      .digit
        movzx   ax, al
        imul    bx, bx, 10
        add     bx, ax
        jmp     .digit
.wait:  test    bx, bx
        jz      .done
.outer: mov     cx, 1000
.inner: loop    .inner
        dec     bx
        jnz     .outer
.done:  mov     ax, 0x4C00
        int     0x21
