# SPDX-License-Identifier: GPL-2.0
"""KTAP version 1, as Documentation/dev-tools/ktap.rst has it: the parser of
what the guests print, the results' counts and the printer of the whole."""

import dataclasses
import re

VERSION = re.compile(r'^(KTAP version 1|TAP version 1[34])$')
PLAN = re.compile(r'^1\.\.(\d+)$')
RESULT = re.compile(r'^(ok|not ok) (\d+)(?: ([^#]*?))? *(?:# *(.*))?$')
SUBTEST = re.compile(r'^# Subtest: (.*)$')
DIAGNOSTIC = re.compile(r'^#( |$)')
INDENT = '  '


@dataclasses.dataclass
class Test:
    name: str = ''
    ok: bool = False
    directive: str = ''   # what follows "#" on the result line: SKIP and why, or why not ok
    diagnostics: list = dataclasses.field(default_factory=list)  # before the result, without "# "
    subtests: list = dataclasses.field(default_factory=list)
    plan: int = None      # of the subtests, if they came with one
    finished: bool = True  # False: the output ended before its result line

    @property
    def skipped(self):
        return self.directive.split(' ', 1)[0] == 'SKIP'

    def counts(self):
        """(passed, failed) of the leaves: a skip counts neither way, a
        subtest that the plan promises and that never came fails, and so
        does a parent failed by itself alone (a report outside its
        subtests, no result line)."""
        if not self.subtests and self.plan is None:
            return (0, 0) if self.skipped else (int(self.ok), int(not self.ok))
        passed = failed = 0
        for sub in self.subtests:
            p, f = sub.counts()
            passed, failed = passed + p, failed + f
        failed += max((self.plan or 0) - len(self.subtests), 0)
        return passed, failed or int(not self.ok)


def _is_ktap(stripped):
    return bool(VERSION.match(stripped) or PLAN.match(stripped) or RESULT.match(stripped)
                or DIAGNOSTIC.match(stripped))


def parse(lines):
    """The document in the lines as a test whose subtests are its tests;
    lines that are no KTAP (the kernel's own, for one) are left out."""
    items = []
    for line in lines:
        text = line.rstrip('\r\n')
        stripped = text.lstrip(' ')
        if _is_ktap(stripped):
            items.append((len(text) - len(stripped), stripped))
    document = Test(finished=False)
    start = next((i for i, (_, text) in enumerate(items) if VERSION.match(text)), None)
    if start is not None:
        _level(items, start, document, document.diagnostics)
    return document


def after_last(lines):
    """The lines that are no KTAP after the last one that is: what a guest
    said last, a panic for one."""
    tail = []
    for line in reversed(lines):
        if _is_ktap(line.strip(' \r\n')):
            break
        tail.insert(0, line.rstrip('\r\n'))
    return tail


def _diagnostic(text):
    return text[1:].removeprefix(' ')


def _level(items, pos, parent, outer):
    """Reads the subtests of parent, whose version line is items[pos], up
    to the first line of an outer level; a diagnostic line of an outer
    level on the way goes to outer. Returns the position after them."""
    indent = items[pos][0]
    pending = []   # diagnostics of the next result
    nested = None  # the subtest whose own subtests came last, waiting for its result
    pos += 1
    while pos < len(items):
        depth, text = items[pos]
        if depth < indent and DIAGNOSTIC.match(text):
            outer.append(_diagnostic(text))
        elif depth < indent or (depth == indent and VERSION.match(text)):
            break
        elif VERSION.match(text):
            if nested:
                parent.subtests.append(nested)
            nested = Test(finished=False)
            pos = _level(items, pos, nested, pending)
            continue
        elif depth > indent:
            pass  # deeper lines without their version line
        elif m := PLAN.match(text):
            parent.plan = int(m[1])
        elif m := SUBTEST.match(text):
            parent.name = parent.name or m[1]
        elif m := RESULT.match(text):
            test = nested or Test()
            nested = None
            test.ok, test.name, test.directive = m[1] == 'ok', m[3] or test.name, m[4] or ''
            test.diagnostics = pending + test.diagnostics
            test.finished = True
            parent.subtests.append(test)
            pending = []
        else:
            pending.append(_diagnostic(text))
        pos += 1
    # What came after the last result belongs to a test that never ended.
    if nested or pending:
        test = nested or Test(finished=False)
        test.diagnostics = pending + test.diagnostics
        parent.subtests.append(test)
    return pos


def lines(test, number, indent=''):
    """The test as KTAP at the given indentation, numbered."""
    out = []
    if test.subtests or test.plan is not None:
        inner = indent + INDENT
        out += [f'{inner}KTAP version 1', f'{inner}# Subtest: {test.name}',
                f'{inner}1..{max(test.plan or 0, len(test.subtests))}']
        for i, sub in enumerate(test.subtests, 1):
            out += lines(sub, i, inner)
    out += [f'{indent}# {d}' if d else f'{indent}#' for d in test.diagnostics]
    directive = f' # {test.directive}' if test.directive else ''
    out.append(f'{indent}{"ok" if test.ok else "not ok"} {number} {test.name}{directive}')
    return out
