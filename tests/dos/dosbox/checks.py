"""Expectations built from a function over a run's output: a table row names
the status and the function; the function adds its reasons to a list."""
import re
from dataclasses import dataclass

from . import outputs


class Output:
    """A run's output (LF line ends) and the reasons collected against it."""

    def __init__(self, out):
        self.text = outputs.lf(out)
        self.why = []

    def line(self, pattern):
        """The first line matching PATTERN, or ""."""
        m = re.search(pattern, self.text, re.M)
        if not m:
            return ""
        start = self.text.rfind("\n", 0, m.start()) + 1
        end = self.text.find("\n", m.start())
        return self.text[start:end if end >= 0 else None]

    def match(self, pattern):
        """The match of PATTERN against its whole line, or None."""
        return re.search(pattern, self.text, re.M)

    def want(self, pattern, why):
        if not self.match(pattern):
            self.why.append(why)

    def exactly(self, pattern, text, why):
        got = self.line(pattern)
        if got != text:
            self.why.append("%s: '%s'" % (why, got or "nothing"))
        return got


@dataclass(frozen=True)
class Checked:
    """STATUS, then FUNCTION(output, state) -> the line the result shows;
    STATE is shared by the session's cases (a later probe may use what an
    earlier one found)."""
    status: str
    function: object
    state: dict

    def check(self, session, case, out, status):
        o = Output(out)
        if status != self.status:
            o.why.append("status %s, not %s" % (status or "?", self.status))
        key = self.function(o, self.state)
        if o.why:
            o.why.append("output: " + o.text[:400].replace("\n", "|"))
        return o.why, key
