// SPDX-License-Identifier: GPL-2.0
// The device tree: root-level nodes read from a flattened blob (a .dts is
// compiled with dtc first), and the power_dts reader of u32 properties.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

extern "C" {
#include <libfdt.h>
}

#include "host_internal.h"
#include "outside/power_dts.h"

// Turns a device tree, given as a path or as bytes in memory, into devices on the host bus.
// load_device_tree passes a file that is not a blob through compile_dts and hands the bytes to
// load_device_tree_blob, which parses the nodes and checks their names before it adds the first
// device. power_dts_read_u32 later answers from the values parse_blob stored in each node_desc,
// not from the blob.
extern char **environ;

namespace {

bool read_file(const std::string &path, std::vector<char> *bytes)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	// Reaching the end of the file does not set bad, so an empty file counts as read.
	return !in.bad();
}

// Runs dtc with an argument vector (no shell sees the path) into a temporary
// blob; dtc's messages become the error.
bool compile_dts(const std::string &path, std::vector<char> *blob, std::string *error)
{
	// mkstemp replaces the X characters in place, so out holds the real name afterwards.
	std::string out = (std::filesystem::temp_directory_path() / "battct-dtb-XXXXXX").string();
	const int out_fd = mkstemp(out.data());
	if (out_fd < 0) {
		*error = "cannot create a temporary file: " + std::string(std::strerror(errno));
		return false;
	}
	close(out_fd);

	int err_pipe[2];
	// O_CLOEXEC keeps both pipe ends out of dtc, while the duplicate made on its stderr stays open
	// across the exec.
	if (pipe2(err_pipe, O_CLOEXEC)) {
		*error = "pipe: " + std::string(std::strerror(errno));
		unlink(out.c_str());
		return false;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	std::string input = path;
	// The "--" ends the options, so a path that begins with a dash is still taken as the input.
	const char *argv[] = {"dtc", "-q",        "-I", "dts",         "-O",   "dtb",
			      "-o",  out.c_str(), "--", input.c_str(), nullptr};
	pid_t pid;
	// posix_spawnp returns its error number, which is why the message uses spawn_err and not
	// errno.
	const int spawn_err =
		posix_spawnp(&pid, "dtc", &actions, nullptr, const_cast<char **>(argv), environ);
	posix_spawn_file_actions_destroy(&actions);
	// While the parent kept this write end open, the read loop would never see end of file.
	close(err_pipe[1]);

	std::string messages;
	char chunk[512];
	ssize_t n;
	// Drained before waitpid, since dtc would block on a full pipe and never exit.
	while ((n = read(err_pipe[0], chunk, sizeof(chunk))) > 0)
		messages.append(chunk, static_cast<std::size_t>(n));
	close(err_pipe[0]);

	bool ok = false;
	if (spawn_err) {
		*error = "cannot run dtc: " + std::string(std::strerror(spawn_err));
	} else {
		int status = 0;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
			;
		if (!WIFEXITED(status) || WEXITSTATUS(status))
			*error =
				"dtc failed on " + path + (messages.empty() ? "" : ": " + messages);
		else if (!read_file(out, blob))
			*error = "cannot read the output of dtc";
		else
			ok = true;
	}
	unlink(out.c_str());
	return ok;
}

// of_device_is_available: no status, or "okay"/"ok".
bool available(const void *fdt, int node)
{
	int len;
	const char *status = static_cast<const char *>(fdt_getprop(fdt, node, "status", &len));
	return !status || !std::strcmp(status, "okay") || !std::strcmp(status, "ok");
}

// The root-level nodes with a compatible string, with every property of 4
// bytes or more as the u32 value of its first cell.
bool parse_blob(const void *fdt, std::size_t size, std::vector<host::node_desc> *nodes,
		std::string *error)
{
	// Checks the whole structure against size before the walk below relies on its offsets.
	const int check = fdt_check_full(fdt, size);
	if (check) {
		*error = "bad device tree blob: " + std::string(fdt_strerror(check));
		return false;
	}
	int node;
	fdt_for_each_subnode (node, fdt, 0) {
		int len;
		const char *compat =
			static_cast<const char *>(fdt_getprop(fdt, node, "compatible", &len));
		if (!compat || len <= 0 || !available(fdt, node))
			continue;
		host::node_desc desc{fdt_get_name(fdt, node, nullptr), {}, {}};
		// The property packs terminated strings back to back. For "ab" and "c", len is 5: pos 0
		// yields "ab" and moves to 3, pos 3 yields "c" and moves to 5, which ends the loop.
		for (int pos = 0; pos < len;) {
			const std::size_t n =
				strnlen(compat + pos, static_cast<std::size_t>(len - pos));
			desc.compatible.emplace_back(compat + pos, n);
			pos += static_cast<int>(n) + 1;
		}
		int prop;
		fdt_for_each_property_offset (prop, fdt, node) {
			const char *name;
			const void *value = fdt_getprop_by_offset(fdt, prop, &name, &len);
			// Length is the sole test, so the text "okay", 5 bytes with its terminator, is stored
			// as a number too. A shorter property is left out and later reads as missing.
			if (value && len >= 4)
				desc.u32_props.emplace_back(
					name, fdt32_ld(static_cast<const fdt32_t *>(value)));
		}
		nodes->push_back(std::move(desc));
	}
	return true;
}

} // namespace

extern "C" int power_dts_read_u32(const char *tag, const struct device_node *np, const char *prop,
				  uint32_t *data, uint32_t default_value)
{
	(void)tag;
	// Returns the same -22 as a missing property, but without writing the default.
	if (!np || !prop || !data)
		return -22;
	for (const auto &[name, value] : np->desc.u32_props) {
		if (name == prop) {
			*data = value;
			return 0;
		}
	}
	*data = default_value;
	return -22;
}

namespace host {

int load_device_tree(const std::string &path, std::string *error)
{
	std::string ignored;
	if (!error)
		error = &ignored;
	std::vector<char> blob;
	if (!read_file(path, &blob)) {
		*error = "cannot read " + path;
		return -1;
	}
	// The size test comes first so that a file under 4 bytes is not read past its end; such a file
	// goes to dtc.
	const bool is_blob = blob.size() >= sizeof(fdt32_t) &&
			     fdt32_ld(reinterpret_cast<const fdt32_t *>(blob.data())) == FDT_MAGIC;
	if (!is_blob && !compile_dts(path, &blob, error))
		return -1;
	return load_device_tree_blob(blob.data(), blob.size(), error);
}

int load_device_tree_blob(const void *blob, std::size_t size, std::string *error)
{
	std::string ignored;
	if (!error)
		error = &ignored;
	// libfdt reads the blob in place and wants it 8-byte aligned: a copy is.
	const std::vector<char> copy(static_cast<const char *>(blob),
				     static_cast<const char *>(blob) + size);
	std::vector<node_desc> nodes;
	if (!parse_blob(copy.data(), copy.size(), &nodes, error))
		return -1;
	// Every name is checked before the first add_node, so a duplicate adds no device at all. The
	// set catches repeats within the blob, find_device those already on the bus.
	std::set<std::string> names;
	for (const auto &desc : nodes) {
		if (!names.insert(desc.name).second || find_device(desc.name)) {
			*error = "duplicate node name " + desc.name;
			return -1;
		}
	}
	// add_node probes a matching registered driver at once, so probes follow blob order.
	for (const auto &desc : nodes)
		add_node(desc);
	return static_cast<int>(nodes.size());
}

} // namespace host
