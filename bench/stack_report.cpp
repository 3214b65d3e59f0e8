// SPDX-License-Identifier: GPL-2.0
// Stack use of the module from gcc's call graphs (-fcallgraph-info=su): the
// largest frames, and the deepest path from an entry point through the
// module's own functions. Calls that leave the module (the kernel, the
// outside modules) end a path; their frames are not the module's.
//
//   battct_stack_report ENTRY,ENTRY,... FILE.ci...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both goals are in bytes, but a frame may equal its goal while the deepest path must stay
// strictly below its own.
constexpr unsigned kFrameGoal = 768;
constexpr unsigned kPathGoal = 1536;
constexpr size_t kLargest = 5;

// An entry with an empty name was seen only as the source of an edge; such entries are left out of
// the frame list and end a path. Callees hold graph titles, not readable names, and as a set count
// repeated calls once.
struct Function {
	std::string name;
	unsigned bytes = 0;
	bool dynamic = false; // alloca or a variable-length array
	std::set<std::string> callees;
};

// The quoted value after key, with its escapes kept as written.
std::string field(const std::string &line, const std::string &key)
{
	size_t pos = line.find(key + ": \"");
	if (pos == std::string::npos)
		return "";
	std::string value;
	// The 3 skips the colon, space and opening quote after the key. A backslash is copied with the
	// character after it, so an escaped quote does not end the value.
	for (pos += key.size() + 3; pos < line.size() && line[pos] != '"'; pos++) {
		value += line[pos];
		if (line[pos] == '\\' && pos + 1 < line.size())
			value += line[++pos];
	}
	return value;
}

// A readable name: C names as they are; C++ names from the label's
// signature, with a template's arguments.
std::string name_of(const std::string &title, const std::string &label)
{
	// Without a colon rfind gives npos, and npos + 1 wraps to 0, which keeps the whole title.
	const std::string symbol = title.substr(title.rfind(':') + 1);
	if (symbol.rfind("_Z", 0) != 0)
		return symbol;
	const std::string signature = label.substr(0, label.find("\\n"));
	// For "static int *foo(int)" the head is "static int *foo", its last word "*foo", and the name
	// "foo".
	std::string head = signature.substr(0, signature.find('('));
	std::string name = head.substr(head.rfind(' ') + 1);
	name.erase(0, name.find_first_not_of("*&"));
	// "int f(T) [with T = int]" becomes "f<int>"; with several parameters the text after the first
	// " = " is kept up to the last bracket.
	const size_t with = signature.find(" = ");
	if (signature.find("[with ") != std::string::npos && with != std::string::npos)
		name += "<" + signature.substr(with + 3, signature.rfind(']') - with - 3) + ">";
	return name;
}

std::map<std::string, Function> read_graphs(const std::vector<std::string> &paths)
{
	std::map<std::string, Function> graph;
	for (const auto &path : paths) {
		std::ifstream in(path);
		if (!in) {
			std::fprintf(stderr, "battct_stack_report: cannot read %s\n", path.c_str());
			std::exit(1);
		}
		std::string line;
		while (std::getline(in, line)) {
			if (line.rfind("node:", 0) == 0) {
				const std::string title = field(line, "title");
				const std::string label = field(line, "label");
				unsigned bytes;
				char kind[32];
				// The label keeps its line breaks as a backslash and an n, hence the search for
				// two characters and the + 2 below.
				const size_t at = label.rfind("\\n");
				// Only the functions defined here carry their frame.
				if (at == std::string::npos ||
				    std::sscanf(label.c_str() + at + 2, "%u bytes (%31[a-z,])",
						&bytes, kind) != 2)
					continue;
				// An edge line may already have created this entry, so the fields are filled in
				// and its callees kept.
				Function &f = graph[title];
				f.name = name_of(title, label);
				f.bytes = bytes;
				// Kinds such as "dynamic,bounded" count as dynamic too.
				f.dynamic = std::string(kind) != "static";
			} else if (line.rfind("edge:", 0) == 0) {
				graph[field(line, "sourcename")].callees.insert(
					field(line, "targetname"));
			}
		}
	}
	return graph;
}

// The bytes include the starting function's own frame. The recursive flag covers every branch
// searched, not just the path kept.
struct Path {
	unsigned bytes = 0;
	std::vector<std::string> titles;
	bool recursive = false;
};

// The deepest path from title through the module's functions.
Path deepest(const std::map<std::string, Function> &graph, const std::string &title,
	     std::map<std::string, Path> &memo, std::set<std::string> &active)
{
	if (const auto it = memo.find(title); it != memo.end())
		return it->second;
	const auto node = graph.find(title);
	if (node == graph.end() || node->second.name.empty())
		return {};
	// The title is still on the current search path, so this call closes a cycle; it is cut here
	// with 0 bytes, which keeps the search finite.
	if (active.count(title))
		return {0, {}, true};
	active.insert(title);
	Path best;
	for (const auto &callee : node->second.callees) {
		Path p = deepest(graph, callee, memo, active);
		// Merged before the comparison and carried into a replacement, so a cycle below a
		// shallower callee is still reported. With callees of 100 and 250 bytes and an own frame
		// of 48, the result is 298.
		best.recursive |= p.recursive;
		if (p.bytes > best.bytes)
			best = {p.bytes, p.titles, best.recursive};
	}
	active.erase(title);
	best.bytes += node->second.bytes;
	best.titles.insert(best.titles.begin(), title);
	return memo[title] = best;
}

std::vector<std::string> split(const std::string &list)
{
	std::vector<std::string> items;
	std::stringstream in(list);
	for (std::string item; std::getline(in, item, ',');)
		if (!item.empty())
			items.push_back(item);
	return items;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3) {
		std::fprintf(stderr, "usage: battct_stack_report ENTRY,ENTRY,... FILE.ci...\n");
		return 2;
	}
	const std::vector<std::string> entries = split(argv[1]);
	const auto graph = read_graphs(std::vector<std::string>(argv + 2, argv + argc));

	std::vector<const Function *> frames;
	for (const auto &[title, f] : graph)
		if (!f.name.empty())
			frames.push_back(&f);
	// Largest first, so checking frames[0] against the goal covers every frame.
	std::sort(frames.begin(), frames.end(),
		  [](auto *a, auto *b) { return a->bytes > b->bytes; });
	bool dynamic = false;
	for (const auto *f : frames)
		dynamic |= f->dynamic;

	std::printf("%-40s %6s   %s\n", "largest frames", "bytes", "goal");
	for (size_t i = 0; i < std::min(kLargest, frames.size()); i++) {
		std::printf("%-40s %6u", frames[i]->name.c_str(), frames[i]->bytes);
		if (i == 0)
			std::printf("   every frame <= %u %s", kFrameGoal,
				    frames[0]->bytes <= kFrameGoal && !dynamic ? "met" : "NOT MET");
		std::printf("\n");
	}
	if (dynamic)
		std::printf("a frame of dynamic size: alloca or a variable-length array\n");

	std::map<std::string, Path> memo;
	std::set<std::string> active;
	Path worst;
	std::string worst_entry;
	for (const auto &entry : entries) {
		// Entries are given by readable name while the graph is keyed by title, hence the linear
		// search.
		const auto it = std::find_if(graph.begin(), graph.end(), [&](const auto &node) {
			return node.second.name == entry;
		});
		if (it == graph.end()) {
			std::printf("entry point %s is not in the module's call graph\n",
				    entry.c_str());
			return 1;
		}
		Path p = deepest(graph, it->first, memo, active);
		worst.recursive |= p.recursive;
		if (p.bytes > worst.bytes)
			worst = {p.bytes, p.titles, worst.recursive}, worst_entry = entry;
	}
	std::printf("%-40s %6u   < %u %s\n", ("deepest path, from " + worst_entry).c_str(),
		    worst.bytes, kPathGoal,
		    worst.bytes < kPathGoal && !worst.recursive ? "met" : "NOT MET");
	// Only titles with a named node enter a path, so at() finds each one, and the printed frames
	// add up to the total above.
	for (const auto &title : worst.titles)
		std::printf("  %-38s %6u\n", graph.at(title).name.c_str(), graph.at(title).bytes);
	if (worst.recursive)
		std::printf("a call cycle: the depth has no bound\n");
	std::printf(
		"(%zu entry points; frames of the kernel functions that a path calls are not counted)\n",
		entries.size());
	// A missed goal shows only in the printed text; the exit status stays 0.
	return 0;
}
