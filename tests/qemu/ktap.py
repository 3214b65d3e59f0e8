# SPDX-License-Identifier: GPL-2.0
"""KTAP version 1, as Documentation/dev-tools/ktap.rst has it: the one parser,
which files each line by its position as the kernel's own parser
(tools/testing/kunit/kunit_parser.py) does, the results' counts, the lines
of a test as the stage prints them, and what the kernel's own parser reads
in them."""

import dataclasses
import re
import subprocess
import sys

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
        passed, failed = total(self.subtests)
        failed += max((self.plan or 0) - len(self.subtests), 0)
        return passed, failed or int(not self.ok)

    def leaves(self):
        """The tests without subtests, at any depth."""
        if not self.subtests and self.plan is None:
            return [self]
        return [leaf for sub in self.subtests for leaf in sub.leaves()]

    def leaf_counts(self):
        """(passed, failed, skipped) of the leaves, as kunit.py counts them."""
        leaves = self.leaves()
        return (sum(t.ok and not t.skipped for t in leaves), sum(not t.ok for t in leaves),
                sum(t.skipped for t in leaves))


def total(tests):
    """The (passed, failed) counts of the tests together."""
    counts = [t.counts() for t in tests]
    return sum(p for p, _ in counts), sum(f for _, f in counts)


def is_ktap(line):
    """Whether the line, at any indentation, is one of KTAP's."""
    text = line.strip(' \r\n')
    return bool(VERSION.match(text) or PLAN.match(text) or RESULT.match(text)
                or DIAGNOSTIC.match(text))


def document_lines(lines):
    """The KTAP lines among the lines, from the first version line on, as
    they stand (indented); lines that are no KTAP (the kernel's own, for
    one) are left out."""
    kept = [line.rstrip('\r\n') for line in lines if is_ktap(line)]
    start = next((i for i, line in enumerate(kept) if VERSION.match(line.strip(' \r\n'))),
                 len(kept))
    return kept[start:]


def parse(lines):
    """The document in the lines (document_lines), as a test whose subtests
    are its tests. A line belongs where it stands, whatever its
    indentation: diagnostics before a test are that test's, and those after
    the last test that a plan promises are its parent's."""
    stream = _Stream([line.strip(' \r\n') for line in document_lines(lines)])
    document = Test(finished=False)
    if stream.take(VERSION):
        _subtests(stream, document, top=True)
        document.diagnostics += _diagnostics(stream)
    return document


class _Stream:
    def __init__(self, items):
        self._items = items
        self._pos = 0

    def __bool__(self):
        return self._pos < len(self._items)

    def match(self, pattern):
        return pattern.match(self._items[self._pos]) if self else None

    def take(self, pattern):
        """The match of the next line, which is consumed, or None."""
        if m := self.match(pattern):
            self._pos += 1
        return m

    def pop(self):
        self._pos += 1
        return self._items[self._pos - 1]


def _opens(stream):
    """Whether the next line starts a test: its version, header or result."""
    return any(stream.match(p) for p in (VERSION, SUBTEST, RESULT))


def _diagnostics(stream):
    """The lines up to the next test, as diagnostics (a plan line out of its
    place among them)."""
    found = []
    while stream and not _opens(stream):
        text = stream.pop()
        found.append(text[1:].removeprefix(' ') if DIAGNOSTIC.match(text) else text)
    return found


def _subtests(stream, parent, top=False):
    """The parent's plan and subtests, its version line and header read. It
    ends where the plan is met, or at the parent's own result line, or at
    the end of the lines: diagnostics left then belong to a test that never
    ended."""
    if m := stream.take(PLAN):
        parent.plan = int(m[1])
    while parent.plan is None or len(parent.subtests) < parent.plan:
        pending = _diagnostics(stream)
        result = stream.match(RESULT)
        if not stream or (not top and result and (result[3] or '') == parent.name):
            if pending:
                parent.subtests.append(Test(diagnostics=pending, finished=False))
            return
        parent.subtests.append(_test(stream, pending))


def _test(stream, diagnostics):
    test = Test(diagnostics=diagnostics, finished=False)
    version = stream.take(VERSION)
    if m := stream.take(SUBTEST):
        test.name = m[1]
    if version or m:
        _subtests(stream, test)
        test.diagnostics += _diagnostics(stream)
    if m := stream.take(RESULT):
        test.ok, test.name, test.directive = m[1] == 'ok', m[3] or test.name, m[4] or ''
        test.finished = True
    return test


def result(number, name, ok, directive='', diagnostics=()):
    """A result's lines: its diagnostics, then its line."""
    return [f'# {d}' if d else '#' for d in diagnostics] + [
        f'{"ok" if ok else "not ok"} {number} {name}' + (f' # {directive}' if directive else '')]


def header(name, plan):
    """The lines that open a test with subtests, one level in."""
    return [f'{INDENT}{line}' for line in ('KTAP version 1', f'# Subtest: {name}', f'1..{plan}')]


class Parent:
    """A test printed as it goes, through write: its header, then each
    subtest's lines as it ends, numbered in turn, then its counts and its
    result line."""

    def __init__(self, name, plan, write):
        self.name, self._write = name, write
        self._lines = header(name, plan)
        for line in self._lines:
            write(line)

    def add(self, lines_of):
        """A subtest, from the function of its number that gives its lines."""
        number = sum(1 for line in self._lines if RESULT.match(line[len(INDENT):]))
        for line in lines_of(number + 1):
            self._lines.append(INDENT + line)
            self._write(INDENT + line)

    def leaf(self, test):
        self.add(lambda number: result(number, test.name, test.ok, test.directive,
                                       test.diagnostics))

    def end(self, number):
        """Writes the counts and the result line; returns the counts."""
        passed, failed = total(parse(['KTAP version 1', *self._lines]).subtests[0].subtests)
        for line in result(number, self.name, not failed,
                           diagnostics=[f'{self.name}: {passed} passed, {failed} failed']):
            self._write(line)
        return passed, failed


KUNIT_SUMMARY = re.compile(r'Testing complete\. Ran \d+ tests: (.*)$')


def kunit_disagrees(path, kunit):
    """What the kernel's parser, kunit.py parse from the directory kunit,
    reads otherwise than this one in the KTAP file: its errors, or counts
    of leaves that differ ('' when it agrees)."""
    done = subprocess.run([sys.executable, '-B', kunit / 'kunit.py', 'parse', path],
                          capture_output=True, text=True)
    said = done.stdout.splitlines()
    errors = [line.split('[ERROR] ', 1)[1] for line in said if '[ERROR] ' in line]
    summary = next((m for line in said if (m := KUNIT_SUMMARY.search(line))), None)
    if errors or not summary:
        return '; '.join(errors) or f'no summary: {done.stderr.strip() or said[-1:]}'
    theirs = dict((kind, int(n)) for n, kind in (
        (part.split(': ')[1], part.split(': ')[0]) for part in summary[1].split(', ')))
    ours = dict(zip(('passed', 'failed', 'skipped'),
                    parse(path.read_text().splitlines()).leaf_counts()))
    theirs['failed'] = theirs.get('failed', 0) + theirs.pop('crashed', 0)
    differ = [f'{kind} {n} here, {theirs.get(kind, 0)} there' for kind, n in ours.items()
              if theirs.get(kind, 0) != n]
    return '; '.join(differ)


def after_last(lines):
    """The lines that are no KTAP after the last one that is: what a guest
    said last, a panic for one."""
    tail = []
    for line in reversed(lines):
        if is_ktap(line):
            break
        tail.insert(0, line.rstrip('\r\n'))
    return tail
