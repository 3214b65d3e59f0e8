// SPDX-License-Identifier: GPL-2.0
#include "kernel_backend.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "battct/battct_core.h"
#include "kmsg.h"
#include "modules.h"

using scenario::backend_error;

namespace {

const std::string &kChecker = kernel_paths::checker;
const std::string kDevices = kernel_paths::devices + "/";
const std::string &kDriver = kernel_paths::driver;

std::string errno_text(const std::string &what)
{
	return what + ": " + std::strerror(errno);
}

class fd_guard {
public:
	explicit fd_guard(int fd) : fd_(fd) {}
	~fd_guard()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	fd_guard(const fd_guard &) = delete;
	fd_guard &operator=(const fd_guard &) = delete;
	int get() const { return fd_; }

private:
	int fd_;
};

// A control file that must take the request whole.
void control(const std::string &path, const std::string &bytes)
{
	if (write_file(path, bytes) != int64_t(bytes.size()))
		throw backend_error(errno_text("cannot write " + path));
}

std::string read_control(const std::string &path)
{
	std::string text;
	if (read_file(path, &text) < 0)
		throw backend_error(errno_text("cannot read " + path));
	return text;
}

// The answer to one checker request, or nullopt when the device has no
// enrolled node or (for an operation) no table.
std::optional<std::string> checker_request(const std::string &request)
{
	const std::string path = kChecker + "/ctl";
	fd_guard fd(open(path.c_str(), O_RDWR));
	if (fd.get() < 0)
		throw backend_error(errno_text("cannot open " + path));
	if (::write(fd.get(), request.data(), request.size()) != ssize_t(request.size())) {
		if (errno == ENOENT)
			return std::nullopt;
		throw backend_error(errno_text("checker request \"" + request + "\""));
	}
	char buf[4096];
	const ssize_t n = ::read(fd.get(), buf, sizeof(buf) - 1);
	if (n < 0)
		throw backend_error(errno_text("checker answer to \"" + request + "\""));
	return std::string(buf, std::size_t(n));
}

// The KEY=VALUE words of a checker answer.
class answer_fields {
public:
	explicit answer_fields(const std::string &answer) : answer_(answer)
	{
		std::size_t start = 0;
		while (start < answer.size()) {
			std::size_t end = answer.find_first_of(" \n", start);
			if (end == std::string::npos)
				end = answer.size();
			const std::string word = answer.substr(start, end - start);
			const std::size_t eq = word.find('=');
			if (eq != std::string::npos)
				fields_.emplace_back(word.substr(0, eq), word.substr(eq + 1));
			start = end + 1;
		}
	}

	const std::string &text(const char *key) const
	{
		for (const auto &[k, v] : fields_)
			if (k == key)
				return v;
		throw backend_error(std::string("no ") + key + " in checker answer: " + answer_);
	}

	long long number(const char *key) const
	{
		const std::string &v = text(key);
		char *end;
		const long long n = std::strtoll(v.c_str(), &end, 10);
		if (v.empty() || *end)
			throw backend_error(std::string("bad ") + key +
					    " in checker answer: " + answer_);
		return n;
	}

private:
	std::string answer_;
	std::vector<std::pair<std::string, std::string>> fields_;
};

std::vector<uint8_t> unhex(const std::string &hex)
{
	std::vector<uint8_t> bytes;
	for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
		bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
	return bytes;
}

// A write of the node's name to the driver's bind or unbind file: 0, or the
// file's -errno (-19 no match or not bound, -16 bound already, a failed
// probe's own result). Without the driver there is no file, and no driver
// matches.
int driver_control(const char *file, const std::string &node)
{
	if (access(kDriver.c_str(), F_OK))
		return -ENODEV;
	const int64_t ret = write_file(kDriver + "/" + file, node);
	return ret < 0 ? int(ret) : 0;
}

} // namespace

int64_t read_file(const std::string &path, std::string *text)
{
	fd_guard fd(open(path.c_str(), O_RDONLY));
	if (fd.get() < 0)
		return -errno;
	text->clear();
	char buf[8192];
	for (;;) {
		const ssize_t n = ::read(fd.get(), buf, sizeof(buf));
		if (n < 0)
			return -errno;
		if (n == 0)
			return int64_t(text->size());
		text->append(buf, std::size_t(n));
	}
}

int64_t write_file(const std::string &path, const std::string &bytes)
{
	fd_guard fd(open(path.c_str(), O_WRONLY));
	if (fd.get() < 0)
		return -errno;
	const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
	return n < 0 ? -errno : n;
}

kernel_backend::kernel_backend(std::string module) : module_(std::move(module))
{
	kmsg_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
	if (kmsg_ < 0)
		throw backend_error(errno_text("cannot open /dev/kmsg"));
	// Only what the script causes: skip the records logged so far.
	if (lseek(kmsg_, 0, SEEK_END) < 0)
		throw backend_error(errno_text("cannot seek /dev/kmsg"));
}

kernel_backend::~kernel_backend()
{
	close(kmsg_);
}

bool kernel_backend::add_node(const std::string &name, const std::string &, std::optional<uint32_t>)
{
	// The node is in the booted tree: its platform device must be there.
	struct stat st;
	return stat((kDevices + name).c_str(), &st) == 0;
}

int kernel_backend::insmod()
{
	fd_guard fd(open(module_.c_str(), O_RDONLY | O_CLOEXEC));
	if (fd.get() < 0)
		throw backend_error(errno_text("cannot open " + module_));
	return syscall(SYS_finit_module, fd.get(), "", 0) ? -errno : 0;
}

void kernel_backend::rmmod()
{
	// As on the host, unloading a module that is not loaded does nothing.
	if (const std::string why = modules::unload(SH_BATTCT_MODULE_NAME); !why.empty())
		throw backend_error(why);
}

int kernel_backend::bind(const std::string &node)
{
	return driver_control("bind", node);
}

int kernel_backend::unbind(const std::string &node)
{
	return driver_control("unbind", node);
}

void kernel_backend::coproc_set_record(enum tolvane_glink_oem_property_id id,
				       const std::vector<uint8_t> &record)
{
	control(kernel_paths::glink_file(id, "record"), std::string(record.begin(), record.end()));
}

void kernel_backend::coproc_fail(std::optional<enum tolvane_glink_oem_property_id> id,
				 uint32_t count, int32_t ret)
{
	control(kernel_paths::glink_file(id, "fail"),
		std::to_string(count) + " " + std::to_string(ret));
}

uint64_t kernel_backend::coproc_calls(std::optional<enum tolvane_glink_oem_property_id> id)
{
	return std::stoull(read_control(kernel_paths::glink_file(id, "calls")));
}

std::vector<std::string> kernel_backend::checker_list()
{
	std::vector<std::string> names;
	const std::string text = read_control(kChecker + "/list");
	for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
	     start = end + 1)
		names.push_back(text.substr(start, end - start));
	return names;
}

std::optional<scenario::register_result> kernel_backend::checker_register(const std::string &node)
{
	const std::optional<std::string> answer = checker_request("register " + node);
	if (!answer)
		return std::nullopt;
	const answer_fields f(*answer);
	return scenario::register_result{int32_t(f.number("ret")), int(f.number("slots"))};
}

std::optional<scenario::op_result> kernel_backend::checker_op(const std::string &node,
							      const scenario::op_call &call)
{
	const std::optional<std::string> answer =
		checker_request(std::string(scenario::op_name(call.op)) + " " + node + " " +
				std::to_string(call.arg) + " " + std::to_string(call.value));
	if (!answer)
		return std::nullopt;
	const answer_fields f(*answer);
	scenario::op_result r;
	r.ret = int32_t(f.number("ret"));
	r.len = uint32_t(f.number("len"));
	r.verdict = int32_t(f.number("verdict"));
	r.value = int32_t(f.number("value"));
	const std::string &data = f.text("data");
	r.data_null = data == "null";
	if (!r.data_null)
		r.data = unhex(data);
	return r;
}

scenario::read_result kernel_backend::read(const std::string &node, const std::string &file)
{
	scenario::read_result r;
	r.ret = read_file(kDevices + node + "/" + file, &r.page);
	return r;
}

int64_t kernel_backend::write(const std::string &node, const std::string &file,
			      const std::string &bytes)
{
	return write_file(kDevices + node + "/" + file, bytes);
}

std::vector<scenario::file_entry> kernel_backend::files(const std::string &node)
{
	// kernfs numbers its nodes in creation order. Probe creates the
	// driver's files right after the kernel links the device to its driver,
	// so they are the regular files numbered above the "driver" link.
	const std::string dir = kDevices + node;
	DIR *d = opendir(dir.c_str());
	if (!d)
		throw backend_error(errno_text("cannot list " + dir));
	struct entry {
		ino_t ino;
		scenario::file_entry file;
	};
	std::vector<entry> regular;
	std::optional<ino_t> driver_ino;
	while (const struct dirent *de = readdir(d)) {
		struct stat st;
		if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW))
			continue;
		if (S_ISLNK(st.st_mode) && !std::strcmp(de->d_name, "driver"))
			driver_ino = st.st_ino;
		else if (S_ISREG(st.st_mode))
			regular.push_back({st.st_ino, {de->d_name, uint16_t(st.st_mode & 07777)}});
	}
	closedir(d);
	std::sort(regular.begin(), regular.end(),
		  [](const entry &a, const entry &b) { return a.ino < b.ino; });
	std::vector<scenario::file_entry> files;
	for (const entry &e : regular)
		if (driver_ino && e.ino > *driver_ino)
			files.push_back(e.file);
	return files;
}

std::vector<std::string> kernel_backend::take_log()
{
	// A record that printk cut lost its newline and stays open, unseen by
	// readers, until the next record is stored: store a mark and read up to
	// it, so every line of the command is seen now. The file is opened for
	// each mark: /dev/kmsg rate-limits the writes of one open file.
	const std::string mark = "battct-krun: end of command " + std::to_string(++marks_);
	if (!write_kmsg(mark))
		throw backend_error(errno_text("cannot write /dev/kmsg"));
	std::vector<std::string> lines;
	char buf[8192];
	for (;;) {
		const ssize_t n = ::read(kmsg_, buf, sizeof(buf));
		if (n < 0 && errno == EAGAIN)
			throw backend_error("/dev/kmsg: the mark did not come back");
		if (n < 0)
			throw backend_error(errno_text("cannot read /dev/kmsg"));
		kmsg_record rec;
		if (!parse_kmsg(buf, std::size_t(n), &rec))
			continue;
		if (rec.from_user() && rec.text == mark)
			return lines;
		if (driver_line(rec.text))
			lines.push_back("<" + std::to_string(rec.level()) + ">" + rec.text);
	}
}

bool kernel_backend::logmask(uint32_t)
{
	return false;
}

std::optional<uint64_t> kernel_backend::clock_ms()
{
	return std::nullopt;
}

bool kernel_backend::fail_next_kzalloc()
{
	return false;
}

bool kernel_backend::fail_next_sysfs_create_group(int32_t)
{
	return false;
}
