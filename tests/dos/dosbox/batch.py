"""Batch-file lines: command tails, status ladders and a case's block.

Every line ends in CR LF. A case ID writes its program's output to O<ID>.TXT,
its status ladder to S<ID>.TXT, CHECK.COM's report to C<ID>.TXT and
CHECK.COM's status ladder to K<ID>.TXT; with the mode check, V86ON /Q's
status goes to M<ID>.TXT.
"""
import re

# What a DOS command tail holds at most, counted with the leading blank.
TAIL_MAX = 126
_CONTROL = re.compile(r"[\x00-\x08\x0a-\x1f\x7f]")


class TailError(ValueError):
    """An argument list no DOS command line can carry."""


def tail(args):
    """The DOS command tail for an argument list, as the program's splitter
    reads it back: arguments joined by blanks, each that holds a blank, a tab,
    < > or |, or is empty in double quotes; DOSBox's
    shell leaves what is quoted alone. A double quote (the splitter has no
    escape for one) and control characters other than the tab cannot be
    carried; neither can more than TAIL_MAX characters. Per-cent signs are not
    doubled here: see line()."""
    out = ""
    for a in args:
        if '"' in a:
            raise TailError("argument '%s' holds a double quote, which a DOS command line cannot pass "
                            "to the program" % a)
        if _CONTROL.search(a):
            raise TailError("argument '%s' holds a control character, which a DOS command line cannot carry"
                            % a)
        if a == "" or re.search(r"[ \t\n\v\f\r<>|]", a):
            a = '"%s"' % a
        out += " " + a
    n = len(out.encode("latin-1", "replace"))
    if n > TAIL_MAX:
        raise TailError("the DOS command tail holds at most %d characters; these arguments make %d "
                        "(with the leading blank and any quotes)" % (TAIL_MAX, n))
    return out


def line(text):
    """One batch line: per-cent signs doubled, which a batch file would
    otherwise read as its own parameters and variables."""
    return text.replace("%", "%%") + "\r\n"


def raw(text):
    """One batch line as it stands (it uses the batch file's variables)."""
    return text + "\r\n"


def status_ladder(file, highest):
    """Lines that record the last program's status in FILE: IF ERRORLEVEL n
    means >= n, so climbing from 0 the last rung that holds sets the status;
    the ladder sets a variable and only its end writes the file (one file
    operation, where a redirection on every rung would open the file 256
    times: DOSBox opens a redirection even when the IF is false). ">>" keeps
    earlier lines, so FILE's last line is the status."""
    rungs = "".join(raw("IF ERRORLEVEL %d SET MGSTATUS=%d" % (n, n)) for n in range(highest + 1))
    return raw("SET MGSTATUS=") + rungs + raw("ECHO %%MGSTATUS%%>> %s" % file)


def snapshot(name="SNAP"):
    """CHECK.COM /S, the snapshot every later CHECK.COM compares with: its
    report in C<NAME>.TXT, its status in K<NAME>.TXT."""
    return raw("CHECK.COM /S > C%s.TXT" % name) + status_ladder("K%s.TXT" % name, 2)


def run(case_id, command, env=(), mode_check=False):
    """A run's lines: COMMAND (per-cent signs already doubled) with its
    output in O<ID>.TXT and its status in S<ID>.TXT, with the environment
    variables ENV (name, value) set around it; then CHECK.COM's report and
    status; with MODE_CHECK, V86ON /Q's status (0 V86 mode, 2 real mode)."""
    text = "".join(line("SET %s=%s" % kv) for kv in env)
    text += raw("%s > O%s.TXT" % (command, case_id)) + status_ladder("S%s.TXT" % case_id, 255)
    text += "".join(raw("SET %s=" % k) for k, _ in env)
    text += raw("CHECK.COM > C%s.TXT" % case_id) + status_ladder("K%s.TXT" % case_id, 2)
    if mode_check:
        text += raw("V86ON.COM /Q") + status_ladder("M%s.TXT" % case_id, 2)
    return text
