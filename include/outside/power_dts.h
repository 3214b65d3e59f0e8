/* SPDX-License-Identifier: GPL-2.0 */
/* Contract of the device-tree reading module. */
#ifndef POWER_DTS_H
#define POWER_DTS_H

#include "battct/battct_types.h"

BATTCT_EXTERN_C_BEGIN

struct device_node;

/**
 * power_dts_read_u32() - Read a u32 property of a device-tree node.
 * @tag: names the caller in the module's log.
 * @np: the node.
 * @prop: the property's name.
 * @data: receives the value, or @default_value when the property is missing.
 * @default_value: the value for a missing property.
 *
 * Context: Process context.
 * Return: 0, or a negative error when the property is missing or malformed.
 */
int power_dts_read_u32(const char *tag, const struct device_node *np, const char *prop,
		       uint32_t *data, uint32_t default_value);

BATTCT_EXTERN_C_END

#endif /* POWER_DTS_H */
