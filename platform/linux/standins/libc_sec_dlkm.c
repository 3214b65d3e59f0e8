// SPDX-License-Identifier: GPL-2.0
/* Stand-in of the bounded-copy module: copies that never pass dest_max. */
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>

#include "outside/libc_sec_dlkm.h"

/* The module's errors are positive errno values and a code of its own. */
#define SECUREC_ERR_INVAL EINVAL
#define SECUREC_ERR_RANGE ERANGE
#define SECUREC_ERR_OVERLAP 54
/* Errors that also cleared the destination carry this bit. */
#define SECUREC_ERR_RESET 0x80

static bool secure_overlap(const void *a, const void *b, size_t count)
{
	const char *pa = a, *pb = b;

	return pa < pb + count && pb < pa + count;
}

/**
 * memcpy_s() - Copy bytes into a buffer of known size.
 * @dest: the destination.
 * @dest_max: the size of @dest.
 * @src: the source.
 * @count: the number of bytes to copy.
 *
 * The contract is in outside/libc_sec_dlkm.h; these are the stand-in's codes.
 *
 * Context: Any context.
 * Return: 0; EINVAL (22) for a null @dest or a @dest_max of 0 or above
 * SECUREC_MEM_MAX_LEN, @dest untouched; with @dest cleared, the error with
 * bit 0x80 set: EINVAL for a null @src, ERANGE (34) for a @count above
 * @dest_max, 54 for overlapping buffers.
 */
int memcpy_s(void *dest, size_t dest_max, const void *src, size_t count)
{
	int err = 0;

	if (!dest || dest_max == 0 || dest_max > SECUREC_MEM_MAX_LEN)
		return SECUREC_ERR_INVAL;
	if (!src)
		err = SECUREC_ERR_INVAL | SECUREC_ERR_RESET;
	else if (count > dest_max)
		err = SECUREC_ERR_RANGE | SECUREC_ERR_RESET;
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

/**
 * sprintf_s() - Format text into a buffer of known size.
 * @dest: the destination.
 * @dest_max: the size of @dest, terminator included.
 * @format: printf format of the text.
 *
 * The contract is in outside/libc_sec_dlkm.h.
 *
 * Context: Any context.
 * Return: the length written, or -1 for a null @dest, a @dest_max of 0 or
 * above SECUREC_MEM_MAX_LEN (@dest untouched), a null @format or a text that
 * does not fit (@dest then holds an empty string).
 */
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
