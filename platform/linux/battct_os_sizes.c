// SPDX-License-Identifier: GPL-2.0
/*
 * Sizes of the kernel objects that the C++ core holds as opaque storage,
 * taken from the kernel being built against. Compiled to assembly only, as
 * Kbuild does for asm-offsets; the build turns it into battct_os_sizes.h.
 */
#include <linux/kbuild.h>
#include <linux/lockdep_types.h>
#include <linux/mutex.h>

int main(void);

int main(void)
{
	DEFINE(BATTCT_OS_MUTEX_SIZE, sizeof(struct mutex));
	DEFINE(BATTCT_OS_MUTEX_ALIGN, __alignof__(struct mutex));
	/* Empty without lockdep: one byte keeps the C++ storage a real object. */
	DEFINE(BATTCT_OS_LOCK_KEY_SIZE, sizeof(struct lock_class_key) ?: 1);
	DEFINE(BATTCT_OS_LOCK_KEY_ALIGN, __alignof__(struct lock_class_key));
	return 0;
}
