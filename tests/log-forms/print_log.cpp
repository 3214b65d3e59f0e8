// SPDX-License-Identifier: GPL-2.0
// battct-print-log FORM: the driver lines of battct-sim's output on
// standard input, as FORM prints them (log_forms.h), on standard output.
#include <iostream>
#include <string>
#include <vector>

#include "log_forms.h"

int main(int argc, char **argv)
{
	const std::optional<log_forms::form> f =
		argc == 2 ? log_forms::form_named(argv[1]) : std::nullopt;
	if (!f) {
		std::cerr << "usage: battct-print-log dmesg|dmesg-T|force-prefix|journal|console "
			     "<OUTPUT >LOG\n";
		return 1;
	}
	std::vector<std::string> lines;
	for (std::string line; std::getline(std::cin, line);)
		if (line.rfind("<", 0) == 0)
			lines.push_back(line);
	std::cout << log_forms::print(lines, *f);
	return 0;
}
