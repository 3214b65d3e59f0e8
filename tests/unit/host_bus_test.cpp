// SPDX-License-Identifier: GPL-2.0
// The host's platform bus and device tree, driven by a small driver of the
// test's own: probe order, reverse removal, driver data, bind and unbind,
// module entry and exit, and nodes read from .dts and .dtb files.
#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <map>

extern "C" {
#include <libfdt.h>
}

#include "host.h"
#include "outside/power_dts.h"

namespace {

// A small platform driver made up for these tests is registered on the host's bus, and its probe
// and remove callbacks write what they see into one shared record. A test adds nodes or loads a
// device tree, registers the driver, then compares the recorded events with the order it expects.
// Reading the events also empties them, so each comparison covers only what happened since the
// previous one. The fixture resets the host before and after each test, because devices, driver
// and record are global. The device tree tests build on the same fixture and add a temporary
// directory for their input files.
int g_marker;

// What the test driver saw, and what its probe answers per device.
struct {
	std::vector<std::string> events;
	// A device without an entry gets 0, since looking it up with [] inserts a zero: probes succeed
	// unless a test says otherwise.
	std::map<std::string, int> probe_result;
	// One entry per remove call, true where the driver data set by probe was still there. It shows
	// that the bus clears the data only after remove returns.
	std::vector<bool> drvdata_at_remove;
} g_seen;

int test_probe(struct platform_device *pdev)
{
	const std::string name = host::device_name(pdev);
	g_seen.events.push_back("probe " + name +
				(battct_os_pdev_of_node(pdev) ? "" : " (no node)"));
	// Set even by a failing probe: the bus must clear it.
	battct_os_set_drvdata(battct_os_pdev_dev(pdev), &g_marker);
	return g_seen.probe_result[name];
}

int test_remove(struct platform_device *pdev)
{
	g_seen.events.push_back("remove " + host::device_name(pdev));
	g_seen.drvdata_at_remove.push_back(battct_os_get_drvdata(battct_os_pdev_dev(pdev)) ==
					   &g_marker);
	return -5; // ignored by the bus
}

// The empty entry ends the table. "test,three" and "test,none" are left out on purpose, so nodes
// with those strings stay unbound.
const struct of_device_id kTestMatch[] = {{"test,one"}, {"test,two"}, {}};
struct platform_driver kTestDriver = {
	.probe = test_probe,
	.remove = test_remove,
	.driver = {.name = "test-driver", .of_match_table = kTestMatch},
};

class HostBus : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The reset comes before the record is emptied: it removes devices that are still bound,
		// which calls test_remove and would add events to a fresh record.
		host::reset();
		g_seen = {};
	}
	void TearDown() override { host::reset(); }

	// Adds a node with a single compatible string and no properties. The result is null when the
	// name is taken.
	static struct platform_device *node(const std::string &name, const std::string &compatible)
	{
		return host::add_node({name, {compatible}, {}});
	}

	// Hands over the events so far and leaves the list empty. A bare call throws away those of the
	// setup.
	static std::vector<std::string> events() { return std::exchange(g_seen.events, {}); }
};

using Events = std::vector<std::string>;

TEST_F(HostBus, ProbesInNodeOrderAndRemovesInReverseOrderOfProbing)
{
	auto *a = node("a", "test,one");
	auto *b = node("b", "test,two");
	auto *other = node("other", "test,three");
	auto *c = node("c", "test,one");
	EXPECT_EQ(events(), Events{}) << "no driver yet";

	// Registering probes the devices that already wait, in the order they were added. "other" is
	// passed over because its compatible string is not in the table.
	ASSERT_EQ(battct_os_platform_driver_register(&kTestDriver), 0);
	EXPECT_EQ(events(), (Events{"probe a", "probe b", "probe c"}));
	EXPECT_TRUE(host::is_bound(a) && host::is_bound(b) && host::is_bound(c));
	EXPECT_FALSE(host::is_bound(other));
	EXPECT_EQ(host::drvdata(b), &g_marker);

	// b probes again last, so it goes first at unregister.
	EXPECT_EQ(host::unbind(b), 0);
	EXPECT_EQ(host::drvdata(b), nullptr) << "cleared after remove";
	EXPECT_EQ(host::bind(b), 0);
	auto *d = node("d", "test,two");
	// d probes at once because the driver is already registered, and so becomes the latest probe.
	// The probing order is now a, c, b, d, which the unregister below must walk backwards.
	EXPECT_EQ(events(), (Events{"remove b", "probe b", "probe d"}));

	battct_os_platform_driver_unregister(&kTestDriver);
	EXPECT_EQ(events(), (Events{"remove d", "remove b", "remove c", "remove a"}));
	// Five removals in all: b by unbind, then d, b, c and a at unregister.
	EXPECT_EQ(g_seen.drvdata_at_remove, std::vector<bool>(5, true));
	for (auto *pdev : {a, b, c, d}) {
		EXPECT_FALSE(host::is_bound(pdev)) << host::device_name(pdev);
		EXPECT_EQ(host::drvdata(pdev), nullptr) << host::device_name(pdev);
	}
	// Devices outlast their driver and keep the order they were added in, whatever the order of
	// probing.
	EXPECT_EQ(host::devices(), (std::vector<struct platform_device *>{a, b, other, c, d}));
}

TEST_F(HostBus, FailedProbeLeavesTheDeviceUnboundWithoutDriverData)
{
	// Must be set before the driver registers, since that is when the first probe of "bad"
	// happens.
	g_seen.probe_result["bad"] = -5;
	auto *bad = node("bad", "test,one");
	auto *good = node("good", "test,one");
	EXPECT_EQ(battct_os_platform_driver_register(&kTestDriver), 0)
		<< "probe results do not fail it";
	EXPECT_FALSE(host::is_bound(bad));
	EXPECT_EQ(host::drvdata(bad), nullptr);
	EXPECT_TRUE(host::is_bound(good));
	events();

	// The steps run in order on the same two devices, so each starts from the state the one before
	// it left: "good" is unbound in the fourth step, refuses a second unbind in the fifth and
	// binds again in the sixth.
	struct {
		const char *what;
		int (*call)(struct platform_device *);
		struct platform_device *pdev;
		int ret;
		Events seen;
	} const steps[] = {
		{"bind answers the failed probe's result", host::bind, bad, -5, {"probe bad"}},
		{"unbind of an unbound device", host::unbind, bad, -19, {}},
		{"bind of a bound device", host::bind, good, -16, {}},
		{"unbind of a bound device", host::unbind, good, 0, {"remove good"}},
		{"unbind twice", host::unbind, good, -19, {}},
		{"bind again", host::bind, good, 0, {"probe good"}},
	};
	for (const auto &step : steps) {
		EXPECT_EQ(step.call(step.pdev), step.ret) << step.what;
		// Refused calls must not reach the driver: an empty list here means that neither probe nor
		// remove ran.
		EXPECT_EQ(events(), step.seen) << step.what;
		EXPECT_EQ(host::drvdata(bad), nullptr) << step.what;
	}

	// A failed probe is not final: once the driver's answer changes, the same device binds.
	g_seen.probe_result["bad"] = 0;
	EXPECT_EQ(host::bind(bad), 0);
	EXPECT_TRUE(host::is_bound(bad));
}

TEST_F(HostBus, NodesAddedLaterProbeAtOnceAndNodelessDevicesMatchByName)
{
	// "early" stays on the bus after the refused bind and probes when the driver registers. The
	// bare events() below drops that event.
	EXPECT_EQ(host::bind(node("early", "test,one")), -19) << "no driver registered";
	ASSERT_EQ(battct_os_platform_driver_register(&kTestDriver), 0);
	// A second registration of the same driver is refused, and the first one stays in force, as
	// the probe of "late" shows.
	EXPECT_EQ(battct_os_platform_driver_register(&kTestDriver), -16);
	events();

	auto *late = node("late", "test,two");
	auto *stranger = node("stranger", "test,none");
	// With no node there is no compatible string to compare, so the device's own name must equal
	// the driver's name, "test-driver".
	auto *by_name = host::add_device_without_node("test-driver");
	auto *nameless = host::add_device_without_node("unknown");
	EXPECT_EQ(events(), (Events{"probe late", "probe test-driver (no node)"}));
	EXPECT_EQ(battct_os_pdev_of_node(by_name), nullptr);
	EXPECT_NE(battct_os_pdev_of_node(late), nullptr);
	EXPECT_EQ(host::bind(stranger), -19) << "no match";
	EXPECT_EQ(host::bind(nameless), -19) << "no match";
	// The duplicate is refused even though its compatible string differs, and the name still leads
	// to the first device.
	EXPECT_EQ(node("late", "test,one"), nullptr) << "device names are unique";
	EXPECT_EQ(host::find_device("late"), late);
	EXPECT_EQ(host::find_device("nowhere"), nullptr);
}

TEST_F(HostBus, ResetRemovesBoundDevicesAndForgetsEverything)
{
	node("a", "test,one");
	ASSERT_EQ(battct_os_platform_driver_register(&kTestDriver), 0);
	// The driver is never unregistered here, so the reset itself has to call remove for the bound
	// device.
	host::reset();
	EXPECT_EQ(events(), (Events{"probe a", "remove a"}));
	EXPECT_TRUE(host::devices().empty());
	// The driver is gone too: registering again works and finds nothing.
	EXPECT_EQ(battct_os_platform_driver_register(&kTestDriver), 0);
	EXPECT_EQ(events(), Events{});
}

TEST_F(HostBus, ModuleEntryAndExitRunOnceEach)
{
	host::module_exit(); // not loaded: nothing happens
	ASSERT_EQ(host::module_init(), 0);
	EXPECT_EQ(host::module_init(), -17) << "already loaded";
	host::module_exit();
	host::module_exit();
	EXPECT_EQ(host::module_init(), 0) << "loads again after exit";
	// Leaves the module unloaded, as the test found it.
	host::module_exit();
}

// The values 77 and 3 tell three outcomes apart: the property read (5), the default stored
// although the call fails (3), and the variable not written at all (77).
TEST_F(HostBus, PowerDtsReadsU32PropertiesOrTheDefault)
{
	auto *pdev = host::add_node({"n", {"test,none"}, {{"role", 5}, {"other", 9}}});
	const struct device_node *np = battct_os_pdev_of_node(pdev);
	uint32_t value = 77;
	EXPECT_EQ(power_dts_read_u32("t", np, "role", &value, 3), 0);
	EXPECT_EQ(value, 5u);
	EXPECT_LT(power_dts_read_u32("t", np, "missing", &value, 3), 0);
	EXPECT_EQ(value, 3u) << "the default where the property is missing";
	value = 77;
	EXPECT_EQ(power_dts_read_u32("t", nullptr, "role", &value, 3), -22);
	EXPECT_EQ(value, 77u) << "untouched without a node";
}

// Adds a directory of its own to each test, so files of tests running at the same time cannot
// collide.
class HostDeviceTree : public HostBus {
protected:
	void SetUp() override
	{
		HostBus::SetUp();
		std::string templ =
			(std::filesystem::temp_directory_path() / "battct-dt-XXXXXX").string();
		// mkdtemp replaces the X characters in the buffer it is given, so templ holds the real
		// path only after this call.
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		dir_ = templ;
	}
	void TearDown() override
	{
		std::filesystem::remove_all(dir_);
		HostBus::TearDown();
	}

	// Binary mode keeps blob bytes as they are. The stream is a temporary, so the file is closed
	// before the path is returned and can be read at once.
	std::string write(const std::string &name, const std::string &bytes)
	{
		const auto path = (dir_ / name).string();
		std::ofstream(path, std::ios::binary) << bytes;
		return path;
	}

	// Gives the "role" of the named device as a list of one pair, or an empty list when there is
	// no node or the property cannot be read. The default 1234 never shows up, because a failed
	// read returns the empty list.
	static std::vector<std::pair<std::string, uint32_t>> props(const char *name)
	{
		uint32_t value = 0;
		const struct device_node *np = battct_os_pdev_of_node(host::find_device(name));
		if (!np || power_dts_read_u32("t", np, "role", &value, 1234))
			return {};
		return {{"role", value}};
	}

	std::filesystem::path dir_;
};

// A file name that a shell would take apart.
const char *const kShellyName = "board $(false); `x` 'q'.dts";

TEST_F(HostDeviceTree, LoadsRootNodesFromDtsThroughDtc)
{
	const auto path = write(kShellyName, R"(/dts-v1/;
/ {
	sh0 { compatible = "test,one"; role = <1>; };
	plain { role = <3>; };
	sh1 {
		compatible = "test,two", "test,one";
		role = <0 1>;
		child { compatible = "test,one"; };
	};
	sh2 { compatible = "vendor,other", "TEST,One"; };
	off { compatible = "test,one"; status = "disabled"; };
	on { compatible = "test,none"; status = "okay"; role = <0xffffffff>; };
};
)");
	ASSERT_EQ(battct_os_platform_driver_register(&kTestDriver), 0);
	std::string error;
	// Four of the root's six children become devices: "plain" has no compatible string and "off"
	// is disabled. The child inside sh1 does not count either, as it is not directly under the
	// root.
	ASSERT_EQ(host::load_device_tree(path, &error), 4) << error;
	EXPECT_EQ(events(), (Events{"probe sh0", "probe sh1", "probe sh2"}))
		<< "probed at once, on a later entry and without regard to case";

	std::vector<std::string> names;
	for (auto *pdev : host::devices())
		names.push_back(host::device_name(pdev));
	// "on" is a device although the driver does not match it: loading depends on the node, binding
	// on the driver's table.
	EXPECT_EQ(names, (std::vector<std::string>{"sh0", "sh1", "sh2", "on"}));
	EXPECT_EQ(props("sh0"), (std::vector<std::pair<std::string, uint32_t>>{{"role", 1}}));
	EXPECT_EQ(props("sh1"), (std::vector<std::pair<std::string, uint32_t>>{{"role", 0}}))
		<< "the first cell";
	EXPECT_EQ(props("on"),
		  (std::vector<std::pair<std::string, uint32_t>>{{"role", 0xffffffffu}}));
}

TEST_F(HostDeviceTree, LoadsAFlattenedBlob)
{
	// libfdt's sequential writer fixes the order of calls: the reserve map is closed before the
	// first node, each begin has its end, and finish comes last. The unnamed node is the root.
	std::vector<char> blob(4096);
	ASSERT_EQ(fdt_create(blob.data(), blob.size()), 0);
	ASSERT_EQ(fdt_finish_reservemap(blob.data()), 0);
	ASSERT_EQ(fdt_begin_node(blob.data(), ""), 0);
	ASSERT_EQ(fdt_begin_node(blob.data(), "main"), 0);
	ASSERT_EQ(fdt_property_string(blob.data(), "compatible", "test,two"), 0);
	ASSERT_EQ(fdt_property_u32(blob.data(), "role", 1), 0);
	ASSERT_EQ(fdt_end_node(blob.data()), 0);
	ASSERT_EQ(fdt_end_node(blob.data()), 0);
	ASSERT_EQ(fdt_finish(blob.data()), 0);
	// Only fdt_totalsize bytes are written, not the whole 4096 byte buffer, so the file length
	// agrees with the size in the blob's header.
	const auto path = write("board.dtb", std::string(blob.data(), fdt_totalsize(blob.data())));

	std::string error;
	ASSERT_EQ(host::load_device_tree(path, &error), 1) << error;
	EXPECT_EQ(props("main"), (std::vector<std::pair<std::string, uint32_t>>{{"role", 1}}));
	// The driver registers after loading this time, so the node has to wait on the bus and probe
	// now.
	ASSERT_EQ(battct_os_platform_driver_register(&kTestDriver), 0);
	EXPECT_EQ(events(), Events{"probe main"});

	// Truncated blobs are refused whole.
	const auto cut = write("cut.dtb", std::string(blob.data(), fdt_totalsize(blob.data()) - 8));
	EXPECT_EQ(host::load_device_tree(cut, &error), -1);
	EXPECT_NE(error.find("bad device tree blob"), std::string::npos) << error;
}

TEST_F(HostDeviceTree, RefusesBadInputAndAddsNothing)
{
	struct {
		const char *what;
		std::string path;
		const char *error_part;
	} const cases[] = {
		{"missing file", (dir_ / "none.dts").string(), "cannot read"},
		{"syntax error", write("bad.dts", "/dts-v1/;\n/ { sh0 { compatible = ; }; };\n"),
		 "dtc failed"},
		{"duplicate name",
		 write("dup.dts", "/dts-v1/;\n/ { a { compatible = \"x\"; }; };\n"), nullptr},
	};
	// Takes the name that dup.dts uses, and is the one device that must remain after each refused
	// load.
	node("a", "test,one");
	for (const auto &c : cases) {
		std::string error;
		EXPECT_EQ(host::load_device_tree(c.path, &error), -1) << c.what;
		EXPECT_FALSE(error.empty()) << c.what;
		// Where no part is given, it is enough that some message is set.
		if (c.error_part) {
			EXPECT_NE(error.find(c.error_part), std::string::npos)
				<< c.what << ": " << error;
		}
		EXPECT_EQ(host::devices().size(), 1u) << c.what;
	}
}

} // namespace
