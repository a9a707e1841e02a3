"""Reading back what a session wrote on its drive."""
import os
import re


def read(path):
    """A file's bytes as text (latin-1: every byte stands for itself), or
    None when it is missing."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return None


def lf(text):
    """CR LF line ends as LF."""
    return text.replace("\r\n", "\n")


def crlf_throughout(text):
    """Text-mode output: every LF comes as CR LF, and no CR stands alone."""
    return not re.search(r"(?<!\r)\n|\r(?!\n)", text)


def last_number(path):
    """The status a ladder file holds (its last non-empty line), or None."""
    text = read(path)
    if text is None:
        return None
    words = [l.split()[0] for l in text.replace("\r", "").split("\n") if l.split()]
    return words[-1] if words else None


def joined(text, sep=";"):
    return sep.join(text.replace("\r", "").rstrip("\n").split("\n"))


def machine_check(drive, case_id):
    """Why CHECK.COM after case ID did not pass, or None when it passed:
    its report is exactly "OK" and its status 0."""
    report = read(os.path.join(drive, "C%s.TXT" % case_id))
    status = last_number(os.path.join(drive, "K%s.TXT" % case_id))
    if report is None:
        return "machine check did not run"
    if report.replace("\r", "").rstrip("\n") == "OK" and status == "0":
        return None
    return "machine check (status %s): %s" % (status or "?", joined(report))


def exit_errors(directory):
    """The first "Exit to error" line of each of the emulator's logs that has
    one: DOSBox ends that way on many protection errors instead of raising
    them."""
    found = []
    for name in ("dosbox.log", "stdout.txt", "stderr.txt"):
        text = read(os.path.join(directory, name))
        for l in (text or "").splitlines():
            if "Exit to error" in l:
                found.append(l)
                break
    return found


def log_tail(directory, lines=15):
    """The last lines of the emulator's logs, indented, for a failure."""
    out = []
    for name in ("dosbox.log", "stderr.txt"):
        text = read(os.path.join(directory, name))
        if text:
            out += ["    " + l for l in text.splitlines()[-lines:]]
    return "\n".join(out)


def frames_of(text, pattern):
    """The frame count of a report's section (the one whose heading matches
    PATTERN): the first "Timing results:" figure after the heading and before
    the other section's. None when there is none."""
    inside = False
    for l in lf(text).split("\n"):
        if re.search(pattern, l):
            inside = True
        elif re.search(r"were (read from|written to)", l):
            inside = False
        if inside and l.startswith("Timing results: "):
            words = l.split()
            return words[2] if len(words) > 2 else None
    return None
