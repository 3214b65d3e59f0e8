/* SPDX-License-Identifier: GPL-2.0 */
/* Contract of the bounded-copy module: copies that never write past dest_max. */
#ifndef LIBC_SEC_DLKM_H
#define LIBC_SEC_DLKM_H

#include "battct/battct_types.h"

BATTCT_EXTERN_C_BEGIN

/**
 * memcpy_s() - Copy bytes into a buffer of known size.
 * @dest: the destination.
 * @dest_max: the size of @dest, at most SECUREC_MEM_MAX_LEN.
 * @src: the source.
 * @count: the number of bytes to copy.
 *
 * Context: Any context.
 * Return: 0, or a nonzero error: a null @dest or a @dest_max of 0 or above
 * the size limit leaves @dest alone; a null @src, a @count larger than
 * @dest_max or overlapping buffers clear @dest (@dest_max bytes) and copy
 * nothing.
 */
int memcpy_s(void *dest, size_t dest_max, const void *src, size_t count);

/**
 * sprintf_s() - Format text into a buffer of known size.
 * @dest: the destination.
 * @dest_max: the size of @dest, terminator included, at most
 *	      SECUREC_MEM_MAX_LEN.
 * @format: printf format of the text.
 *
 * Context: Any context.
 * Return: the length written, or -1 when the text would not fit (@dest then
 * holds an empty string) or an argument is invalid.
 */
int sprintf_s(char *dest, size_t dest_max, const char *format, ...)
	__attribute__((format(printf, 3, 4)));

/* Largest destination that the module accepts. */
#define SECUREC_MEM_MAX_LEN (0x7fffffffUL)

BATTCT_EXTERN_C_END

#endif /* LIBC_SEC_DLKM_H */
