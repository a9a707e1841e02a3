// Texts the host writes: its refusals and its fatal message, built in a
// buffer for one INT 21h AH=40h. Freestanding: compiled as 16-bit and as
// 32-bit code alike.
#pragma once

// static: one copy in each object. A plain inline function is one COMDAT
// symbol for the link, which would then keep one copy for 16-bit and
// 32-bit callers alike.

// The zero-terminated text s at p; returns the end.
static inline char* text_put(char* p, const char* s)
{
    while (*s) *p++ = *s++;
    return p;
}

// v in decimal, a comma between thousands; returns the end.
static inline char* text_decimal(char* p, unsigned long v)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) {
        *p++ = digits[--n];
        if (n && n % 3 == 0) *p++ = ',';
    }
    return p;
}

// v's low `digits` hex digits, the most significant first; returns the end.
static inline char* text_hex(char* p, unsigned long v, int digits)
{
    while (digits--) *p++ = "0123456789ABCDEF"[(v >> (4 * digits)) & 15];
    return p;
}
