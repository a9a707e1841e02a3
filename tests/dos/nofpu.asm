; NOFPU.COM - ends with status 0 when no coprocessor answers, 1 when one
; does, and says which. The suite's machine row without a coprocessor runs
; it first in every session, so that the row cannot pass on a machine that
; has one after all. The test: FNINIT, then FNSTSW into a word preset to a
; nonzero value; only a coprocessor writes it (as zero). The coprocessor,
; if there is one, is left initialized.
;
; Build: nasm -f bin -o NOFPU.COM nofpu.asm

        cpu     386
        org     0x100

        fninit
        mov     word [status], 0x5A5A
        fnstsw  [status]
        mov     dx, msg_none
        mov     al, 0
        cmp     word [status], 0x5A5A
        je      .say
        mov     dx, msg_present
        mov     al, 1
.say:   push    ax
        mov     ah, 0x09
        int     0x21
        pop     ax
        mov     ah, 0x4C
        int     0x21

status      dw 0
msg_none    db 'no coprocessor', 13, 10, '$'
msg_present db 'a coprocessor answers', 13, 10, '$'
