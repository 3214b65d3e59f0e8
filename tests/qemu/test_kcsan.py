"""Unit test of the KCSAN report classifier: python3 -m unittest discover -s tests/qemu"""

import unittest

from kcsan import classify, title

OURS = {"pavex_sh366003_battct", "tolvane_oem_glink", "pavex_batt_aut_checker", "power_dts",
        "libc_sec_dlkm"}

RULE = "=" * 66

KERNEL_ONLY = f"""{RULE}
BUG: KCSAN: data-race in desc_read / prb_reserve

write to 0xffffffc00a1b2c38 of 8 bytes by task 58 on cpu 1:
 prb_reserve+0x6c8/0xa40
 vprintk_store+0x1f0/0x6c0
 vprintk_emit+0xd8/0x2c0
 _printk+0x6c/0x90

read to 0xffffffc00a1b2c38 of 8 bytes by task 61 on cpu 3:
 desc_read+0x58/0x1a0
 prb_read_valid+0x2a4/0x3c0
 devkmsg_read+0x1a0/0x3a0

value changed: 0x00000001000001a2 -> 0x00000001000001a3

Reported by Kernel Concurrency Sanitizer on:
CPU: 3 PID: 61 Comm: dd Not tainted 6.1.195 #1
Hardware name: linux,dummy-virt (DT)
{RULE}
"""

# Ours only in the second access: the kernel's side comes first.
OURS_SECOND = f"""{RULE}
BUG: KCSAN: data-race in kernfs_fop_read_iter / sh_battct_read_ic_type

read to 0xffffff8003c4a210 of 4 bytes by task 90 on cpu 0:
 kernfs_fop_read_iter+0x1a4/0x2c0
 vfs_read+0x1e8/0x2a0

write to 0xffffff8003c4a210 of 4 bytes by task 91 on cpu 2:
 sh_battct_read_ic_type+0x98/0x160 [pavex_sh366003_battct]
 sh_battct_sysfs_show+0x1c4/0x2f0 [pavex_sh366003_battct]
 dev_attr_show+0x38/0x90

Reported by Kernel Concurrency Sanitizer on:
CPU: 2 PID: 91 Comm: cat Tainted: G           O       6.1.195 #1
{RULE}
"""

STANDIN_UNKNOWN_ORIGIN = f"""{RULE}
BUG: KCSAN: data-race in tolvane_oem_glink_oem_get_prop+0x5c/0x1f0 [tolvane_oem_glink]

race at unknown origin, with read to 0xffffffc001234560 of 4 bytes by task 77 on cpu 1:
 tolvane_oem_glink_oem_get_prop+0x5c/0x1f0 [tolvane_oem_glink]
 sh_battct_get_prop+0x48/0xb0 [pavex_sh366003_battct]

value changed: 0x00000003 -> 0x00000002

Reported by Kernel Concurrency Sanitizer on:
CPU: 1 PID: 77 Comm: cat Tainted: G           O       6.1.195 #1
{RULE}
"""

# A module of another name must not count as ours.
OTHER_MODULE = f"""{RULE}
BUG: KCSAN: data-race in foo_poll / foo_irq

read to 0xffffff8000aa0010 of 4 bytes by task 12 on cpu 0:
 foo_poll+0x10/0x40 [foo]

write to 0xffffff8000aa0010 of 4 bytes by interrupt on cpu 1:
 foo_irq+0x20/0x60 [foo]

Reported by Kernel Concurrency Sanitizer on:
CPU: 1 PID: 0 Comm: swapper/1 Not tainted 6.1.195 #1
{RULE}
"""


class ClassifyTest(unittest.TestCase):
    def test_kernel_report_is_taken_out_of_the_log(self):
        log = "before\n" + KERNEL_ONLY + "after\n"
        got = classify(log, OURS)
        self.assertEqual(got.ours, [])
        self.assertEqual(got.kernel, [KERNEL_ONLY])
        self.assertEqual(got.rest, "before\nafter\n")

    def test_our_frame_in_either_access_makes_it_ours(self):
        got = classify(OURS_SECOND + STANDIN_UNKNOWN_ORIGIN, OURS)
        self.assertEqual(got.ours, [OURS_SECOND, STANDIN_UNKNOWN_ORIGIN])
        self.assertEqual(got.kernel, [])
        # Ours stay in the log, where the bad-line check finds them.
        self.assertEqual(got.rest, OURS_SECOND + STANDIN_UNKNOWN_ORIGIN)

    def test_a_reordered_access_of_ours_counts(self):
        reordered = KERNEL_ONLY.replace(
            " _printk+0x6c/0x90\n",
            " _printk+0x6c/0x90\n  |\n  +-> reordered to: sh_battct_read_sn+0x1c/0x180 [pavex_sh366003_battct]\n")
        self.assertEqual(classify(reordered, OURS).ours, [reordered])

    def test_other_modules_are_not_ours(self):
        got = classify(OTHER_MODULE, OURS)
        self.assertEqual((got.ours, got.kernel), ([], [OTHER_MODULE]))
        self.assertEqual(classify(OTHER_MODULE, OURS | {"foo"}).ours, [OTHER_MODULE])

    def test_several_reports_among_other_lines_with_prefixes(self):
        stamped = "".join(f"[   12.{i:06d}] {line}\n" for i, line in enumerate(
            (KERNEL_ONLY + OURS_SECOND).splitlines()))
        log = "<6>boot line\n" + stamped + "[   13.000000] tail line\n"
        got = classify(log, OURS)
        self.assertEqual(len(got.kernel), 1)
        self.assertEqual(len(got.ours), 1)
        self.assertIn("sh_battct_read_ic_type", got.ours[0])
        self.assertNotIn("desc_read", got.rest)
        self.assertTrue(got.rest.startswith("<6>boot line\n"))
        self.assertTrue(got.rest.endswith("tail line\n"))
        self.assertEqual(title(got.kernel[0]), "BUG: KCSAN: data-race in desc_read / prb_reserve")

    def test_a_report_cut_short_counts_as_ours(self):
        cut = KERNEL_ONLY[:KERNEL_ONLY.index("read to")]
        got = classify("before\n" + cut, OURS)
        self.assertEqual(got.ours, [cut])
        self.assertEqual(got.kernel, [])

    def test_a_log_without_reports_is_left_as_it_is(self):
        log = "BUG: kernel NULL pointer dereference\nWARNING: CPU: 0\n"
        self.assertEqual(classify(log, OURS), ([], [], log))


if __name__ == "__main__":
    unittest.main()
