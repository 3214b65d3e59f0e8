# SPDX-License-Identifier: GPL-2.0
"""Reading a boot's results: the KTAP that its guest printed, completed with
what the build machine knows, the tests it sent and how QEMU ended."""

import re

import boot
import ktap
from common import shown

TIMESTAMP = re.compile(r'^\[ *\d+\.\d+\] ')


def last_words(console, running, reports):
    """What the kernel said after the guest's last KTAP line, where a panic
    replays its whole log: from the report that the running test began to
    show, or else from the last report, or else its last lines."""
    tail = [TIMESTAMP.sub('', line) for line in ktap.after_last(console)]
    opening = running.diagnostics[0] if running and running.diagnostics else None
    begun = [i for i, line in enumerate(tail) if opening and len(line) > 20 and line in opening]
    begun = begun or [i for i, line in enumerate(tail) if any(r in line for r in reports)]
    start = begun[-1] if begun else max(len(tail) - 40, 0)
    return tail[start:start + 80]


def read(b, failure, reports):
    """The boot's test as its guest told it; failure is how QEMU ended ('' when
    by itself), reports what opens a kernel report."""
    log = b.dir / 'console.log'
    console = log.read_text(errors='replace').splitlines() if log.exists() else []
    document = ktap.parse(console)
    test = document.subtests[0] if document.subtests else ktap.Test(b.name, finished=False)
    test.diagnostics = document.diagnostics + test.diagnostics
    names = boot.test_names(b)
    test.plan = len(names) if test.plan is None else test.plan
    for sub, name in zip(test.subtests, names):
        sub.name = sub.name or name
        if not sub.finished:
            sub.directive = 'no result: the guest stopped in it'
    missing = names[len(test.subtests):]
    if missing:
        test.diagnostics.append('no result for ' + ', '.join(missing))
    if failure or not test.finished:
        running = next((sub for sub in test.subtests if not sub.finished), None)
        (running or test).diagnostics += [f'console: {line}'
                                          for line in last_words(console, running, reports)]
    if failure or not test.finished or missing:
        test.ok = False
        test.directive = failure or 'the guest stopped before the end of its tests'
    if not test.ok:
        test.directive = f'{test.directive or "failed"} (console log: {shown(log)})'
    return test
