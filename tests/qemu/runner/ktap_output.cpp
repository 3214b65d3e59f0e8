// SPDX-License-Identifier: GPL-2.0
#include "ktap_output.h"

#include <unistd.h>

void ktap_output::line(const std::string &text)
{
	const std::string whole = text + "\n";
	std::lock_guard guard(lock_);
	for (std::size_t done = 0; done < whole.size();) {
		const ssize_t n = write(STDOUT_FILENO, whole.data() + done, whole.size() - done);
		if (n <= 0)
			return;
		done += std::size_t(n);
	}
}
