/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Scalar types shared by the C glue, the C++ driver and the host platform.
 *
 * Kernel C takes them from the kernel's own headers; C++ (in the kernel and
 * on the host) takes the compiler's freestanding headers. Both sides agree
 * on every type used across the boundary on the 64-bit targets we build.
 */
#ifndef BATTCT_TYPES_H
#define BATTCT_TYPES_H

/* static_assert: a keyword of C++, a macro of the kernel's and of C's headers. */
#if defined(__KERNEL__) && !defined(__cplusplus)
#include <linux/build_bug.h>
#include <linux/types.h>
#include <linux/stddef.h>
#else
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
using ssize_t = long;
#else
#include <assert.h>
#include <stdbool.h>
#include <sys/types.h>
#endif
#endif

#ifdef __cplusplus
#define BATTCT_EXTERN_C_BEGIN extern "C" {
#define BATTCT_EXTERN_C_END }
/* Enums keep a fixed 32-bit type in C++; C gives them int-sized types too. */
#define BATTCT_ENUM(name, type) enum name : type
#else
#define BATTCT_EXTERN_C_BEGIN
#define BATTCT_EXTERN_C_END
#define BATTCT_ENUM(name, type) enum name
#endif

#endif /* BATTCT_TYPES_H */
