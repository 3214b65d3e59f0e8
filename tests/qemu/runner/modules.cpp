// SPDX-License-Identifier: GPL-2.0
#include "modules.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "battct/battct_core.h"
#include "battct/battct_standins.h"
#include "kernel_backend.h"

namespace modules {

const std::vector<std::string> &standins()
{
#define BATTCT_STANDIN_NAME(name) #name,
	static const std::vector<std::string> names = {BATTCT_STANDINS(BATTCT_STANDIN_NAME)};
#undef BATTCT_STANDIN_NAME
	return names;
}

std::vector<std::string> ours()
{
	std::vector<std::string> names = standins();
	names.push_back(SH_BATTCT_MODULE_NAME);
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

namespace {

// The checker stand-in's operations in flight, after a second for those
// that are ending; 0 without the stand-in.
unsigned long checker_in_flight()
{
	unsigned long n = 0;
	for (int tries = 0; tries < 10; tries++) {
		std::ifstream in(kernel_paths::checker + "/in_flight");
		if (!(in >> n) || n == 0)
			return 0;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return n;
}

} // namespace

std::string unload_all()
{
	// The driver's unload waits for its operations in flight: one that
	// never ends would stop the guest there.
	if (const unsigned long n = checker_in_flight())
		return "cannot unload " SH_BATTCT_MODULE_NAME ": " + std::to_string(n) +
		       " checker operations still in flight, which its unload would wait for";
	std::vector<std::string> names = {SH_BATTCT_MODULE_NAME};
	names.insert(names.end(), standins().rbegin(), standins().rend());
	for (const std::string &name : names)
		if (std::string why = unload(name); !why.empty())
			return why;
	return "";
}

} // namespace modules
