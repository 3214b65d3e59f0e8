# SPDX-License-Identifier: GPL-2.0
"""A boot's results in the stage's output: the boot's header, with the name
and the tests that the build machine gave it; the KTAP that its guest printed
on the console, forwarded line by line one level in; a failing result for
each test that never reported (a guest that timed out or panicked), with what
the kernel said last; then the boot's own result."""

import re

import boot
import ktap
from common import shown

TIMESTAMP = re.compile(r'^\[ *\d+\.\d+\] ')
# The guest's last line, as the kernel's selftests end theirs; its errors are
# failures of the boot outside its tests, each named on an "error: " line.
TOTALS = re.compile(r'^Totals: pass:\d+ fail:\d+ xfail:\d+ xpass:\d+ skip:\d+ error:(\d+)$')
ERROR = 'error: '


def last_words(console, running, reports):
    """What the kernel said after the guest's last KTAP line, where a panic
    replays its whole log: from the report that the running test began to
    show, or else from the last report, or else its last lines."""
    tail = [TIMESTAMP.sub('', line) for line in ktap.after_last(console)]
    opening = running.diagnostics[0] if running and running.diagnostics else None
    begun = [i for i, line in enumerate(tail) if opening and len(line) > 20 and line in opening]
    begun = begun or [i for i, line in enumerate(tail) if any(r in line for r in reports)]
    start = begun[-1] if begun else max(len(tail) - 40, 0)
    return [f'console: {line}' for line in tail[start:start + 80]]


def lines(b, number, failure, reports):
    """The boot's lines, numbered: its header and subtests one level in,
    then its result. failure is how QEMU ended ('' when by itself), reports
    what opens a kernel report."""
    log = b.dir / 'console.log'
    console = log.read_text(errors='replace').splitlines() if log.exists() else []
    names = boot.test_names(b)
    guest = ktap.document_lines(console)  # the guest's, less the kernel's lines among them
    document = ktap.parse(guest)
    reported = [t for t in document.subtests if t.finished]
    totals = next((m for d in document.diagnostics if (m := TOTALS.match(d))), None)
    errors = [d.removeprefix(ERROR) for d in document.diagnostics if d.startswith(ERROR)]

    # The guest's version and plan lines give way to the boot's header.
    out = ktap.header(b.name, len(names)) + [ktap.INDENT + line for line in guest if not (
        ktap.VERSION.match(line.strip()) or ktap.PLAN.match(line.strip()))]
    running = next((t for t in document.subtests if not t.finished), None)
    said = last_words(console, running, reports) if failure or not totals else []
    missing = names[len(reported):]
    if guest and missing:  # what the kernel said last, in the test that was running
        out += [f'{ktap.INDENT}# {line}' for line in said]
        said = []
    for i, name in enumerate(missing, len(reported) + 1):
        why = ('not run: the guest stopped before its tests' if not guest else
               'no result: the guest stopped in it' if i == len(reported) + 1 else
               'not run: the guest stopped before it')
        out += [ktap.INDENT + line for line in ktap.result(i, name, False, why)]

    if failure:
        why = failure
    elif not totals:
        why = 'the guest stopped before the end of its tests'
    elif document.plan != len(names):
        why = f'the guest planned {document.plan} tests, not {len(names)}'
    elif errors or int(totals[1]):
        why = '; '.join(errors) or 'errors outside the tests'
    elif not all(t.ok for t in reported):
        why = 'a test failed'
    else:
        why = ''
    return out + ktap.result(number, b.name, not why,
                             why and f'{why} (console log: {shown(log)})', said)
