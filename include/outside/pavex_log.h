/* SPDX-License-Identifier: GPL-2.0 */
/* The log tag of the platform's drivers: a text and a mask of enabled levels. */
#ifndef PAVEX_LOG_H
#define PAVEX_LOG_H

#include "battct/battct_types.h"

BATTCT_EXTERN_C_BEGIN

#define LOG_LEVEL_ERR 0x01U
#define LOG_LEVEL_WARNING 0x02U
#define LOG_LEVEL_INFO 0x04U
#define LOG_LEVEL_DEBUG 0x08U
#define LOG_LEVEL_DEBUG1 0x10U
#define LOG_LEVEL_DEBUG2 0x20U
#define LOG_LEVEL_DEBUG3 0x40U
#define LOG_LEVEL_DEBUG4 0x80U

/* Errors, warnings and information lines are on by default. */
#define LOG_LEVEL_DEFAULT (LOG_LEVEL_ERR | LOG_LEVEL_WARNING | LOG_LEVEL_INFO)

/**
 * struct pavex_log_tag - A driver's log tag.
 * @tag: the text that opens each of its lines.
 * @level: the LOG_LEVEL_* bits of the levels it emits.
 */
struct pavex_log_tag {
	const char *tag;
	uint32_t level;
};

BATTCT_EXTERN_C_END

#endif /* PAVEX_LOG_H */
