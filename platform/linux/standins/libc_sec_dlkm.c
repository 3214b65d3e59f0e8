// SPDX-License-Identifier: GPL-2.0
/* Stand-in of the bounded-copy module: copies that never pass dest_max. */
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>

#include "outside/libc_sec_dlkm.h"

/* Errors that also cleared the destination carry this bit. */
#define SECUREC_ERR_RESET 0x80
/* The module's own code for overlapping buffers. */
#define SECUREC_ERR_OVERLAP 54

static bool secure_overlap(const void *a, const void *b, size_t count)
{
	const char *pa = a, *pb = b;

	return pa < pb + count && pb < pa + count;
}

int memcpy_s(void *dest, size_t dest_max, const void *src, size_t count)
{
	int err = 0;

	if (!dest || dest_max == 0 || dest_max > SECUREC_MEM_MAX_LEN)
		return EINVAL;
	if (!src)
		err = EINVAL | SECUREC_ERR_RESET;
	else if (count > dest_max)
		err = ERANGE | SECUREC_ERR_RESET;
	else if (count && secure_overlap(dest, src, count))
		err = SECUREC_ERR_OVERLAP | SECUREC_ERR_RESET;
	if (err) {
		memset(dest, 0, dest_max);
		return err;
	}
	memcpy(dest, src, count);
	return 0;
}
EXPORT_SYMBOL(memcpy_s);

int sprintf_s(char *dest, size_t dest_max, const char *format, ...)
{
	va_list args;
	int len;

	if (!dest || dest_max == 0 || dest_max > SECUREC_MEM_MAX_LEN)
		return -1;
	if (!format) {
		dest[0] = '\0';
		return -1;
	}
	va_start(args, format);
	len = vsnprintf(dest, dest_max, format, args);
	va_end(args);
	if (len < 0 || (size_t)len >= dest_max) {
		dest[0] = '\0';
		return -1;
	}
	return len;
}
EXPORT_SYMBOL(sprintf_s);

MODULE_DESCRIPTION("bounded copies and formatting (stand-in)");
MODULE_LICENSE("GPL v2");
