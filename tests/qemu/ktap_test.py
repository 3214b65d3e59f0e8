# SPDX-License-Identifier: GPL-2.0
"""The KTAP parser on what a guest prints: whole, with reports outside the
tests, and cut off in the middle of a test."""

import unittest

import ktap

# A boot as battct-krun --ktap prints it, a kernel line among it.
BOOT = '''\
KTAP version 1
1..1
  KTAP version 1
  # Subtest: nodes sh0
  1..3
  ok 1 example
  # kernel: BUG: KASAN: use-after-free in sh_battct_remove
  # kernel: Read of size 4
[   12.5] reboot: the kernel's own line, no KTAP
#0: ffffff80028f60f8 (&dev->mutex), lockdep's line, no KTAP either
  not ok 2 lifecycle # kernel report
# kernel: WARNING: CPU: 1 PID: 1 at lib/list_debug.c:59
# the kernel report above came after lifecycle
  ok 3 host-clock # SKIP host-only command clock
not ok 1 nodes sh0
'''


class Parse(unittest.TestCase):
    def test_whole_boot(self):
        boot, = ktap.parse(BOOT.splitlines()).subtests
        self.assertEqual((boot.name, boot.ok, boot.finished, boot.plan), ('nodes sh0', False, True, 3))
        self.assertEqual([(t.name, t.ok, t.skipped) for t in boot.subtests],
                         [('example', True, False), ('lifecycle', False, False),
                          ('host-clock', True, True)])
        lifecycle = boot.subtests[1]
        self.assertEqual(lifecycle.directive, 'kernel report')
        self.assertEqual(lifecycle.diagnostics, ['kernel: BUG: KASAN: use-after-free in sh_battct_remove',
                                                 'kernel: Read of size 4'])
        # A boot-level line amid the subtests is the boot's, not the next test's.
        self.assertEqual(boot.diagnostics, ['kernel: WARNING: CPU: 1 PID: 1 at lib/list_debug.c:59',
                                            'the kernel report above came after lifecycle'])
        self.assertEqual(boot.subtests[2].diagnostics, [])

    def test_cut_off_in_a_test(self):
        cut = BOOT[:BOOT.index('  not ok 2')]
        boot, = ktap.parse(cut.splitlines()).subtests
        self.assertFalse(boot.finished)
        example, running = boot.subtests
        self.assertTrue(example.ok)
        self.assertFalse(running.finished or running.ok)
        self.assertEqual(running.diagnostics[0], 'kernel: BUG: KASAN: use-after-free in sh_battct_remove')
        # example passed; the one running and the one never started fail.
        self.assertEqual(boot.counts(), (1, 2))

    def test_last_words(self):
        cut = BOOT[:BOOT.index('  not ok 2')] + '[   13.0] Kernel panic - not syncing: Oops\n'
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


class Lines(unittest.TestCase):
    def test_reprinted_at_its_place(self):
        boot, = ktap.parse(BOOT.splitlines()).subtests
        self.assertEqual(ktap.lines(boot, 7, '  '), """\
    KTAP version 1
    # Subtest: nodes sh0
    1..3
    ok 1 example
    # kernel: BUG: KASAN: use-after-free in sh_battct_remove
    # kernel: Read of size 4
    not ok 2 lifecycle # kernel report
    ok 3 host-clock # SKIP host-only command clock
  # kernel: WARNING: CPU: 1 PID: 1 at lib/list_debug.c:59
  # the kernel report above came after lifecycle
  not ok 7 nodes sh0""".splitlines())


if __name__ == '__main__':
    unittest.main()
