; MODE7.COM - puts the display into mode 7, 80x25 monochrome text, as MODE
; MONO does on a VGA: the CRTC and input status 1 move to 0x3Bx.
;
; Build: nasm -f bin -o MODE7.COM mode7.asm

        cpu     8086
        org     0x100

start:
        mov     ax, 0x0007              ; set video mode 07h
        int     0x10
        mov     ax, 0x4C00
        int     0x21
