// SPDX-License-Identifier: GPL-2.0
/* Stand-in of the device-tree reading module. */
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/of.h>

#include "outside/power_dts.h"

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
