// SPDX-License-Identifier: GPL-2.0
/* Stand-in of the device-tree reading module. */
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/of.h>

#include "outside/power_dts.h"

/**
 * power_dts_read_u32() - Read a u32 property of a device-tree node.
 * @tag: names the caller; the stand-in logs nothing.
 * @np: the node.
 * @prop: the property's name.
 * @data: receives the value, or @default_value when the property cannot be
 *	  read.
 * @default_value: the value for a missing or malformed property.
 *
 * Reads the first cell, as of_property_read_u32() does.
 *
 * Context: Process context.
 * Return: 0; -EINVAL for a null @np, @prop or @data (nothing stored), or the
 * error of of_property_read_u32(): -EINVAL for a missing property, -ENODATA
 * for one without a value, -EOVERFLOW for one shorter than a cell.
 */
int power_dts_read_u32(const char *tag, const struct device_node *np, const char *prop,
		       u32 *data, u32 default_value)
{
	int ret;

	if (!np || !prop || !data)
		return -EINVAL;
	ret = of_property_read_u32(np, prop, data);
	if (ret)
		*data = default_value;
	return ret;
}
EXPORT_SYMBOL(power_dts_read_u32);

MODULE_DESCRIPTION("device-tree property reader (stand-in)");
MODULE_LICENSE("GPL v2");
