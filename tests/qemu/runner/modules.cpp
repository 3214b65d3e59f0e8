// SPDX-License-Identifier: GPL-2.0
#include "modules.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "battct/battct_core.h"
#include "battct/battct_standins.h"

namespace modules {

const std::vector<std::string> &standins()
{
#define BATTCT_STANDIN_NAME(name) #name,
	static const std::vector<std::string> names = {BATTCT_STANDINS(BATTCT_STANDIN_NAME)};
#undef BATTCT_STANDIN_NAME
	return names;
}

std::string load(const std::string &path)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "cannot open " + path + ": " + std::strerror(errno);
	const long ret = syscall(SYS_finit_module, fd, "", 0);
	const int err = errno;
	close(fd);
	return ret ? "cannot load " + path + ": " + std::strerror(err) : "";
}

std::string unload(const std::string &name)
{
	// Never waits: a module still in use is an error.
	if (syscall(SYS_delete_module, name.c_str(), O_NONBLOCK) && errno != ENOENT)
		return "cannot unload " + name + ": " + std::strerror(errno);
	return "";
}

std::string load_standins(const std::string &dir)
{
	for (const std::string &name : standins())
		if (std::string why = load(dir + "/" + name + ".ko"); !why.empty())
			return why;
	return "";
}

std::string unload_all()
{
	std::vector<std::string> names = {SH_BATTCT_MODULE_NAME};
	names.insert(names.end(), standins().rbegin(), standins().rend());
	for (const std::string &name : names)
		if (std::string why = unload(name); !why.empty())
			return why;
	return "";
}

} // namespace modules
