"""KCSAN reports in a kernel log, told apart by whose code raced.

A report fails a test when either access's stack has a frame of one of our
modules (the driver or a stand-in: printed as ``func+0x../0x.. [module]``).
A report whose frames are all the kernel's is not ours to fix: the caller
prints it as a diagnostic. A report cut short (the guest died in it) cannot
be cleared, so it counts as ours.

    ours, kernel, rest = classify(log_text, {"pavex_sh366003_battct", ...})

``ours`` and ``kernel`` are the reports' texts, ``rest`` the log without
the kernel's reports, for the usual check of bad kernel lines.
"""

import re
from typing import Iterable, List, NamedTuple

# printk's optional time stamp and a log level as /dev/kmsg readers print it.
_PREFIX = re.compile(r"^(?:<\d+>)?(?:\[\s*\d+\.\d+\]\s?)?")
_TITLE = re.compile(r"BUG: KCSAN: ")
_RULE = re.compile(r"^=+$")
# A code address printed with its module: a stack frame, a reordered access,
# or the title of a report with one known access.
_MODULE_ADDRESS = re.compile(r"\S+\+0x[0-9a-f]+/0x[0-9a-f]+\s+\[(?P<module>[^\]\s]+)\]\s*$")


class Classified(NamedTuple):
    ours: List[str]
    kernel: List[str]
    rest: str


def title(report: str) -> str:
    """The report's "BUG: KCSAN: ..." line, without its prefixes."""
    for line in report.splitlines():
        line = _PREFIX.sub("", line)
        if _TITLE.match(line):
            return line
    return ""


def _is_ours(lines: List[str], modules: Iterable[str]) -> bool:
    mods = set(modules)
    for line in lines:
        m = _MODULE_ADDRESS.search(line)
        if m and m.group("module") in mods:
            return True
    return False


def classify(log: str, modules: Iterable[str]) -> Classified:
    """Splits the KCSAN reports out of a kernel log (see the module's text)."""
    modules = list(modules)
    lines = log.splitlines(keepends=True)
    ours: List[str] = []
    kernel: List[str] = []
    rest: List[str] = []
    i = 0
    while i < len(lines):
        if not _TITLE.match(_PREFIX.sub("", lines[i])):
            rest.append(lines[i])
            i += 1
            continue
        # The report runs from the rule above its title to the next rule.
        start = i
        if rest and _RULE.match(_PREFIX.sub("", rest[-1]).strip()):
            rest.pop()
            start -= 1
        end = i + 1
        while end < len(lines) and not _RULE.match(_PREFIX.sub("", lines[end]).strip()):
            end += 1
        complete = end < len(lines)
        report = "".join(lines[start:end + 1])
        if not complete or _is_ours(lines[i:end], modules):
            ours.append(report)
            rest.append(report)
        else:
            kernel.append(report)
        i = end + 1
    return Classified(ours, kernel, "".join(rest))
