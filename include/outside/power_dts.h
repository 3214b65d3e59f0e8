/* SPDX-License-Identifier: GPL-2.0 */
/* Contract of the device-tree reading module. */
#ifndef POWER_DTS_H
#define POWER_DTS_H

#include "battct/battct_types.h"

BATTCT_EXTERN_C_BEGIN

struct device_node;

/*
 * Reads the u32 property prop of np into *data, or stores default_value
 * there when the property is missing. Returns 0, or a negative error when
 * the property is missing or malformed. tag names the caller in its log.
 * Process context.
 */
int power_dts_read_u32(const char *tag, const struct device_node *np, const char *prop,
		       uint32_t *data, uint32_t default_value);

BATTCT_EXTERN_C_END

#endif /* POWER_DTS_H */
