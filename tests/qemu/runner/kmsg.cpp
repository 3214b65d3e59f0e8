// SPDX-License-Identifier: GPL-2.0
#include "kmsg.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "battct/battct_core.h"

// Splits a kernel log record into fields, writes records and picks out the driver's lines by
// prefix, with no state kept between calls.
bool parse_kmsg(const char *buf, std::size_t n, kmsg_record *rec)
{
	const std::string record(buf, n);
	const std::size_t semi = record.find(';');
	char *end;
	if (semi == std::string::npos)
		return false;
	rec->prio = int(std::strtol(record.c_str(), &end, 10));
	if (*end != ',')
		return false;
	rec->seq = std::strtoull(end + 1, &end, 10);
	// Ends at the first newline, so the KEY=VALUE lines are dropped: "6,12,99,-;hi\n" gives "hi".
	// Without a newline, substr clamps the count to the rest.
	rec->text = record.substr(semi + 1, record.find('\n', semi) - semi - 1);
	return true;
}

bool write_kmsg(const std::string &text)
{
	const int fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	const std::string line = text + "\n";
	const bool whole = write(fd, line.data(), line.size()) == ssize_t(line.size());
	// close may change errno, which callers report.
	const int err = errno;
	close(fd);
	errno = err;
	return whole;
}

bool driver_line(const std::string &text)
{
	for (const char *level : {"[E/", "[I/"}) {
		const std::string prefix = level + std::string(SH_BATTCT_LOG_TAG) + "] ";
		if (text.compare(0, prefix.size(), prefix) == 0)
			return true;
	}
	return false;
}
