# SPDX-License-Identifier: GPL-2.0
"""The KTAP parser, and a boot's lines as the stage prints them from what its
guest printed: whole, with reports outside the tests, cut off in a test, and
never started. Where the kernel source that the stage unpacks is there, the
kernel's own parser reads the same lines without an error and counts the
same results."""

import io
import os
import pathlib
import sys
import tempfile
import unittest
from unittest import mock

import boot
import ktap
import results
from common import TOP

# A boot as battct-krun --ktap prints it on the console, kernel lines among it.
GUEST = '''\
[    1.0] Run /init as init process
KTAP version 1
1..3
ok 1 example
# kernel: BUG: KASAN: use-after-free in sh_battct_remove
# kernel: Read of size 4
[   12.5] reboot: the kernel's own line, no KTAP
#0: ffffff80028f60f8 (&dev->mutex), lockdep's line, no KTAP either
not ok 2 lifecycle # kernel report
ok 3 host-clock # SKIP host-only command clock
# kernel: WARNING: CPU: 1 PID: 1 at lib/list_debug.c:59
# error: kernel report after the last test
# Totals: pass:1 fail:1 xfail:0 xpass:0 skip:1 error:1
[   13.0] reboot: Power down
'''
NAMES = ['example', 'lifecycle', 'host-clock']


def guest_until(text):
    return GUEST[:GUEST.index(text)]


class Parse(unittest.TestCase):
    def test_by_position(self):
        document = ktap.parse(GUEST.splitlines())
        self.assertEqual(document.plan, 3)
        self.assertEqual([(t.name, t.ok, t.skipped, t.finished) for t in document.subtests],
                         [('example', True, False, True), ('lifecycle', False, False, True),
                          ('host-clock', True, True, True)])
        lifecycle = document.subtests[1]
        self.assertEqual(lifecycle.directive, 'kernel report')
        self.assertEqual(lifecycle.diagnostics, ['kernel: BUG: KASAN: use-after-free in sh_battct_remove',
                                                 'kernel: Read of size 4'])
        # After the last test that the plan promises: the parent's, not a test's.
        self.assertEqual(document.diagnostics[:2], ['kernel: WARNING: CPU: 1 PID: 1 at lib/list_debug.c:59',
                                                    'error: kernel report after the last test'])
        self.assertEqual(document.subtests[2].diagnostics, [])

    def test_indentation_does_not_file_a_line(self):
        # An outer line amid the subtests is the next subtest's, as the
        # kernel's parser files it; lines after the plan's last are the parent's.
        lines = ['KTAP version 1', '1..1', '  KTAP version 1', '  # Subtest: boot', '  1..2',
                 '  ok 1 a', '# amid', '  ok 2 b', '  # after', 'ok 1 boot']
        boot_test, = ktap.parse(lines).subtests
        self.assertEqual([t.diagnostics for t in boot_test.subtests], [[], ['amid']])
        self.assertEqual(boot_test.diagnostics, ['after'])

    def test_cut_off_in_a_test(self):
        document = ktap.parse(guest_until('not ok 2').splitlines())
        example, running = document.subtests
        self.assertTrue(example.ok and example.finished)
        self.assertFalse(running.finished or running.ok)
        self.assertEqual(running.diagnostics[0], 'kernel: BUG: KASAN: use-after-free in sh_battct_remove')
        # example passed; the one running and the one never started fail.
        self.assertEqual(document.counts(), (1, 2))

    def test_last_words(self):
        cut = guest_until('not ok 2') + '[   13.0] Kernel panic - not syncing: Oops\n'
        self.assertEqual(ktap.after_last(cut.splitlines()),
                         ["[   12.5] reboot: the kernel's own line, no KTAP",
                          "#0: ffffff80028f60f8 (&dev->mutex), lockdep's line, no KTAP either",
                          '[   13.0] Kernel panic - not syncing: Oops'])

    def test_no_ktap(self):
        document = ktap.parse(['[    1.0] Booting Linux', 'Kernel panic - not syncing'])
        self.assertEqual(document.subtests, [])


class Counts(unittest.TestCase):
    CASES = [
        # (what, test, (passed, failed))
        ('a skip counts neither way', ktap.Test('s', ok=True, directive='SKIP why'), (0, 0)),
        ('a failed leaf', ktap.Test('f'), (0, 1)),
        ('a parent failed by itself alone', ktap.Test('p', ok=False, plan=1,
                                                      subtests=[ktap.Test('a', ok=True)]), (1, 1)),
        ('a parent failed through a subtest', ktap.Test('p', ok=False, plan=2, subtests=[
            ktap.Test('a', ok=True), ktap.Test('b')]), (1, 1)),
        ('subtests the plan promises', ktap.Test('p', ok=True, plan=3,
                                                 subtests=[ktap.Test('a', ok=True)]), (1, 2)),
    ]

    def test_cases(self):
        for what, test, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(test.counts(), expected)


class Parent(unittest.TestCase):
    def test_numbered_as_they_end_and_counted(self):
        written = []
        kernel = ktap.Parent('debian', 3, written.append)
        kernel.leaf(ktap.Test('a build check', ok=True, diagnostics=['26 imports']))
        kernel.leaf(ktap.Test('host-clock', ok=True, directive='SKIP host-only command clock'))
        kernel.add(lambda n: [*ktap.header('nodes sh0', 2), '  ok 1 example', '  not ok 2 reads',
                              f'not ok {n} nodes sh0'])
        self.assertEqual(kernel.end(4), (2, 1))
        self.assertEqual(written, [
            '  KTAP version 1', '  # Subtest: debian', '  1..3',
            '  # 26 imports', '  ok 1 a build check',
            '  ok 2 host-clock # SKIP host-only command clock',
            '    KTAP version 1', '    # Subtest: nodes sh0', '    1..2',
            '    ok 1 example', '    not ok 2 reads', '  not ok 3 nodes sh0',
            '# debian: 2 passed, 1 failed', 'not ok 4 debian'])


def kunit_parser():
    """The kernel's parser from the source that the stage unpacks, or None."""
    out = pathlib.Path(os.environ.get('BATTCT_QEMU_BUILD') or TOP / 'build/qemu')
    kunit = out / 'linux-source-6.1/tools/testing/kunit'
    if not (kunit / 'kunit_parser.py').exists():
        return None
    sys.path.insert(0, str(kunit))
    import kunit_parser  # pylint: disable=import-outside-toplevel
    return kunit_parser


class BootLines(unittest.TestCase):
    """The boot's lines from a console, and what both parsers read in them."""

    # (what, console, QEMU's end, expected (passed, failed), the boot's result line)
    CASES = [
        ('whole, with a report outside the tests', GUEST, '', (1, 1),
         'not ok 1 nodes sh0 # kernel report after the last test (console log: LOG)'),
        ('whole and passing', guest_until('not ok 2') + 'ok 2 lifecycle\n'
         + 'ok 3 host-clock # SKIP host-only command clock\n'
         + '# Totals: pass:2 fail:0 xfail:0 xpass:0 skip:1 error:0\n', '', (2, 0),
         'ok 1 nodes sh0'),
        ('cut off in a test', guest_until('not ok 2') + '[   13.0] Kernel panic - not syncing: Oops\n',
         '', (1, 2),
         'not ok 1 nodes sh0 # the guest stopped before the end of its tests (console log: LOG)'),
        ('timed out after its last test', guest_until('# kernel: WARNING'), 'TIMEOUT after 300 s',
         (1, 1), 'not ok 1 nodes sh0 # TIMEOUT after 300 s (console log: LOG)'),
        ('never started', '[    1.0] Booting Linux\nKernel panic - not syncing: VFS\n',
         'TIMEOUT after 300 s', (0, 3),
         'not ok 1 nodes sh0 # TIMEOUT after 300 s (console log: LOG)'),
    ]

    def boot_lines(self, console, failure):
        directory = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        (directory / 'console.log').write_text(console)
        b = boot.Boot('nodes sh0', directory, [], tests=[pathlib.Path(f'{n}.scn') for n in NAMES])
        log = results.shown(directory / 'console.log')
        return [line.replace(log, 'LOG') for line in results.lines(b, 1, failure, ['BUG'])]

    def test_cases(self):
        kunit = kunit_parser()
        for what, console, failure, counts, last in self.CASES:
            with self.subTest(what):
                lines = self.boot_lines(console, failure)
                self.assertEqual(lines[-1], last)
                self.assertEqual(lines[:3], ['  KTAP version 1', '  # Subtest: nodes sh0', '  1..3'])
                kernel = ['KTAP version 1', '1..1', *ktap.header('debian', 1),
                          *(ktap.INDENT + line for line in lines), 'ok 1 debian']
                document = ktap.parse(kernel)
                b, = document.subtests[0].subtests
                self.assertEqual(b.counts(), counts)
                self.assertEqual([t.name for t in b.subtests], NAMES)
                if kunit:
                    self.assert_kunit_reads(kunit, kernel, document)

    def assert_kunit_reads(self, kunit, lines, document):
        """The kernel's parser reads the lines without an error, counts the
        same results and files every diagnostic with the same test."""
        said = io.StringIO()
        with mock.patch.object(kunit.stdout, '_output', said):
            test = kunit.parse_run_tests(lines)
        self.assertEqual(test.counts.errors, 0, said.getvalue())
        self.assertEqual((test.counts.passed, test.counts.failed + test.counts.crashed,
                          test.counts.skipped), document.leaf_counts())

        def filed(ours, theirs):
            return [(ours.name, ours.diagnostics,
                     [ktap.DIAGNOSTIC.sub('', line.strip(), 1) for line in theirs.log])] + [
                pair for o, k in zip(ours.subtests, theirs.subtests) for pair in filed(o, k)]
        for name, ours, theirs in filed(document, test)[1:]:
            self.assertEqual(ours, theirs, name)

    def test_cut_short_boot_completed(self):
        """A boot cut short in its second test: the guest's lines as they
        came, then the running test with what the kernel said last and the
        test never run, both failing, and the boot's result."""
        console = guest_until('not ok 2') + '[   13.0] Kernel panic - not syncing: Oops\n'
        self.assertEqual(self.boot_lines(console, ''), [
            '  KTAP version 1',
            '  # Subtest: nodes sh0',
            '  1..3',
            '  ok 1 example',
            '  # kernel: BUG: KASAN: use-after-free in sh_battct_remove',
            '  # kernel: Read of size 4',
            "  # console: reboot: the kernel's own line, no KTAP",
            "  # console: #0: ffffff80028f60f8 (&dev->mutex), lockdep's line, no KTAP either",
            '  # console: Kernel panic - not syncing: Oops',
            '  not ok 2 lifecycle # no result: the guest stopped in it',
            '  not ok 3 host-clock # not run: the guest stopped before it',
            'not ok 1 nodes sh0 # the guest stopped before the end of its tests (console log: LOG)'])


if __name__ == '__main__':
    unittest.main()
