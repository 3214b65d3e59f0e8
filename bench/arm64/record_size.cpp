// SPDX-License-Identifier: GPL-2.0
// The device record's size as the arm64 module lays it out: compiled to
// assembly against the sizes that the module build generated from the
// kernel's headers, the value read back from the assembly.
#include "sh366003_battct.h"

void battct_record_size();

void battct_record_size()
{
	asm volatile("\n.ascii \"->BATTCT_RECORD_SIZE %0\"" : : "i"(sizeof(struct sh_battct_dev)));
}
