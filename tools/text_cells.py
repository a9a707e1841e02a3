"""Names as table cells: shown on one line, and padded by display width.

A file name may hold anything but a slash and NUL: control characters
(a newline would split a row, an escape sequence would drive the terminal),
format characters (a right-to-left override would reverse the row), bytes
that are not UTF-8 (Python keeps them as lone surrogates) and characters the
output's encoding lacks. All of these are shown as backslash escapes, and a
backslash itself as two, so that every name reads back unambiguously.
Wide (East Asian) characters take two columns, combining marks none.
"""
import unicodedata

NAMED = {"\t": "\\t", "\n": "\\n", "\r": "\\r", "\\": "\\\\"}
# Control, format, line and paragraph separator, surrogate.
ESCAPED_CATEGORIES = {"Cc", "Cf", "Zl", "Zp", "Cs"}


def escape(c):
    code = ord(c)
    if 0xDC80 <= code <= 0xDCFF:          # a byte that is not UTF-8
        return "\\x%02x" % (code - 0xDC00)
    if code < 0x100:
        return "\\x%02x" % code
    if code < 0x10000:
        return "\\u%04x" % code
    return "\\U%08x" % code


def _encodable(c, encoding):
    try:
        c.encode(encoding)
        return True
    except (UnicodeEncodeError, LookupError):
        return False


def shown(text, encoding="utf-8"):
    """TEXT as it can be printed on one line in ENCODING."""
    out = []
    for c in text:
        if c in NAMED:
            out.append(NAMED[c])
        elif unicodedata.category(c) in ESCAPED_CATEGORIES or not _encodable(c, encoding):
            out.append(escape(c))
        else:
            out.append(c)
    return "".join(out)


def width(text):
    """The columns a terminal gives TEXT (as returned by shown)."""
    total = 0
    for c in text:
        if unicodedata.combining(c) or unicodedata.category(c) in ("Mn", "Me"):
            continue
        total += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return total


def ljust(text, columns):
    return text + " " * max(0, columns - width(text))


def rjust(text, columns):
    return " " * max(0, columns - width(text)) + text
