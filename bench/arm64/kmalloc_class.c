// SPDX-License-Identifier: GPL-2.0
/*
 * The kmalloc cache that a record of BATTCT_RECORD_SIZE bytes lands in, and
 * the smallest cache, as this kernel's slab headers pick them.
 */
#include <linux/kbuild.h>
#include <linux/slab.h>

int main(void);

int main(void)
{
	DEFINE(BATTCT_KMALLOC_MIN_SIZE, KMALLOC_MIN_SIZE);
	DEFINE(BATTCT_RECORD_KMALLOC_INDEX, kmalloc_index(BATTCT_RECORD_SIZE));
	return 0;
}
