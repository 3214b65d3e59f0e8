// SPDX-License-Identifier: GPL-2.0
#include "chaos.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "battct/battct_core.h"
#include "chaos_model.h"
#include "kernel_backend.h"
#include "kmsg.h"
#include "modules.h"
#include "play.h"
#include "script.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;
using rng_t = std::mt19937_64;

constexpr auto kReloadEvery = 3s;
// An unload refused this long is one that never succeeds.
constexpr auto kUnloadLimit = 30s;
constexpr std::size_t kShownProblems = 20;
constexpr unsigned kReadersPerDevice = 2;
// A sysfs write takes at most a page: a longer one is cut there.
constexpr std::size_t kPageSize = 4096;

const std::string kBatteries = "/data/batteries.scn";

// What the threads found wrong; the first few are kept to be shown.
class problems {
public:
	void add(const std::string &what)
	{
		std::lock_guard<std::mutex> guard(lock_);
		if (shown_.size() < kShownProblems)
			shown_.push_back(what);
		count_++;
	}
	void check(const std::string &what, const std::string &why)
	{
		if (!why.empty())
			add(what + ": " + why);
	}
	std::size_t count() const { return count_; }
	const std::vector<std::string> &shown() const { return shown_; }

private:
	std::mutex lock_;
	std::vector<std::string> shown_;
	std::atomic<std::size_t> count_ = 0;
};

// A device and its changes, as the accesses of it see them: the topology
// thread counts a change as begun before it asks the kernel, and as ended
// once it knows the device's state.
struct device {
	std::string name;
	int role = 0;
	std::atomic<uint64_t> changes = 0; // odd while one runs
	std::atomic<uint64_t> probes_begun = 0, probes_ended = 0;
	std::atomic<uint64_t> removals_begun = 0, removals_ended = 0;
	std::atomic<bool> bound = false;
	// The changes count of a registration that succeeded with none running:
	// the checker holds a table until the device next changes.
	std::atomic<uint64_t> registered_at = ~uint64_t(0);
};

// An access of a device, taken at its start; end() after it.
class span {
public:
	span(const device &d, const chaos::offered &offers)
		: d_(d), offers_(offers), changes_(d.changes), bound_(d.bound),
		  registered_(d.registered_at == changes_), probes_ended_(d.probes_ended),
		  removals_ended_(d.removals_ended), begin_(offers.now())
	{
	}

	chaos::access end() const
	{
		chaos::access a{d_.role, begin_, offers_.now(), {}};
		const bool probed = d_.probes_begun > probes_ended_;
		const bool removed = d_.removals_begun > removals_ended_;
		const bool settled = d_.changes == changes_ && changes_ % 2 == 0;
		a.device = {settled, bound_, registered_, probed, removed};
		return a;
	}
	uint64_t changes() const { return changes_; }

private:
	const device &d_;
	const chaos::offered &offers_;
	// Read in this order: the state only after the changes count.
	const uint64_t changes_;
	const bool bound_, registered_;
	const uint64_t probes_ended_, removals_ended_;
	const chaos::offered::mark begin_;
};

void pause(rng_t &rng, std::chrono::milliseconds low, std::chrono::milliseconds high)
{
	std::this_thread::sleep_for(low + std::chrono::milliseconds(rng() % (high - low).count()));
}

// A short pause between two accesses, so that the driver's lines come no
// faster than the kernel log's readers take them; longer after one that
// did not reach the driver (the device without it).
void pace(rng_t &rng, bool reached)
{
	if (reached)
		pause(rng, 1ms, 8ms);
	else
		pause(rng, 5ms, 20ms);
}

// A role as the device's node gives it (a big-endian cell), 0 without one.
int role_of(const std::string &name)
{
	std::string cell;
	if (read_file(kernel_paths::devices + "/" + name + "/of_node/role", &cell) != 4)
		return 0;
	return int(uint8_t(cell[0]) << 24 | uint8_t(cell[1]) << 16 | uint8_t(cell[2]) << 8 |
		   uint8_t(cell[3]));
}

// How long each call of the coprocessor stand-in takes before it answers.
void set_latency(unsigned us)
{
	if (write_file(kernel_paths::glink_file(std::nullopt, "latency_us"), std::to_string(us)) <
	    0)
		throw scenario::backend_error("cannot write the coprocessor's latency");
}

bool has_driver(const device &d)
{
	return access((kernel_paths::devices + "/" + d.name + "/driver").c_str(), F_OK) == 0;
}

// Random texts, and those at the edges of what each file takes: numbers
// around 0, 1 and 64, serial numbers of 15 and 16 characters, signatures
// of 60 and 61 bytes, a whole page, a zero byte.
std::string write_text(rng_t &rng)
{
	static const std::vector<std::string> edges = {
		"",
		"0",
		"1",
		"0\n",
		"1\n",
		"+1",
		"-1",
		" 1",
		"2",
		"-0",
		"64",
		"64\n",
		"65\n",
		"100\n",
		"0123456789ABCDE",
		"0123456789ABCDEF",
		"0123456789ABCDEF\n",
		"SAMPLE123aX4b5c6",
		std::string(60, 'S'),
		std::string(61, 'S'),
		std::string(kPageSize, 'A'),
		std::string("1\0 2", 4),
		"\n",
	};
	if (rng() % 2)
		return edges[rng() % edges.size()];
	std::string text(rng() % 4 ? rng() % 80 : rng() % (kPageSize + 1), '\0');
	for (char &c : text)
		c = char(rng());
	return text;
}

// Mostly the selectors there are, sometimes any number.
scenario::op_call random_call(rng_t &rng)
{
	scenario::op_call call;
	call.op = scenario::op(rng() % SH_BATTCT_CHECKER_OP_NUM);
	call.arg = rng() % 8 ? int32_t(rng() % 5) : int32_t(rng());
	call.value = rng() % 2 ? int32_t(rng() % 3) - 1 : int32_t(rng());
	return call;
}

std::string call_text(const scenario::op_call &call)
{
	return std::string(scenario::op_name(call.op)) + " " + std::to_string(call.arg) + " " +
	       std::to_string(call.value);
}

// What the before-and-after snapshots ask of the checker: every operation,
// with arguments that change nothing.
std::vector<scenario::op_call> snapshot_calls()
{
	std::vector<scenario::op_call> calls;
	for (unsigned slot = 0; slot < SH_BATTCT_CHECKER_OP_NUM; slot++) {
		const auto op = scenario::op(slot);
		switch (op) {
		case scenario::op::prepare:
			calls.push_back({op, RES_CT});
			calls.push_back({op, RES_ACT});
			break;
		case scenario::op::set_act_signature:
			calls.push_back({op, RES_ACT});
			break;
		case scenario::op::set_batt_safe_info:
			calls.push_back({op, BATT_CHARGE_CYCLES, 5});
			break;
		case scenario::op::get_batt_safe_info:
			calls.push_back({op, BATT_SPARE_PART});
			calls.push_back({op, BATT_CERT_READY});
			break;
		default:
			calls.push_back({op});
		}
	}
	return calls;
}

class chaos_run {
public:
	explicit chaos_run(const chaos_plan &plan)
		: plan_(plan), module_(plan.modules + "/" SH_BATTCT_MODULE_NAME ".ko"),
		  backend_(module_)
	{
		for (const std::string &name : plan.board) {
			devices_.push_back(std::make_unique<device>());
			devices_.back()->name = name;
			devices_.back()->role = role_of(name);
		}
#define CHAOS_FILE(name, mode, id) files_.push_back(#name);
		SH_BATTCT_SYSFS_FILES(CHAOS_FILE)
#undef CHAOS_FILE
	}

	int go();

private:
	template <class F> std::thread start(const std::string &what, F body)
	{
		return std::thread([this, what, body] {
			try {
				body();
			} catch (const std::exception &e) {
				problems_.add(what + ": " + e.what());
			}
		});
	}
	bool running() const
	{
		return steady::now() < deadline_;
	}
	rng_t new_rng()
	{
		std::lock_guard<std::mutex> guard(seed_lock_);
		return rng_t(seeds_());
	}

	void load_demo();
	std::vector<std::string> snapshot();
	void read_loop(device &d);
	void write_loop(device &d);
	void checker_loop(device &d);
	void garbage_loop();
	void topology_loop();
	void change(const std::vector<device *> &devices, bool probe,
		    const std::function<void()> &action);
	void settle(device &d, bool want, const std::string &after);
	void bind(device &d);
	void unbind(device &d);
	void unload();
	void load();
	void log_loop(int fd);
	void print_figures() const;

	const chaos_plan &plan_;
	const std::string module_;
	// Its calls that the threads make keep no state.
	kernel_backend backend_;
	chaos::offered offers_;
	std::vector<std::unique_ptr<device>> devices_;
	std::vector<device *> all_;
	std::vector<std::string> files_;
	problems problems_;
	std::mutex seed_lock_;
	std::random_device seeds_;
	steady::time_point deadline_;
	bool loaded_ = false; // the topology thread's
	// The log's reader stops at this mark once it is set, or at once when
	// the mark could not be written.
	std::string log_mark_;
	enum class log_end { none, mark, now };
	std::atomic<log_end> log_end_ = log_end::none;

	// The figures.
	std::atomic<uint64_t> reads_ = 0, pages_ = 0, read_errors_ = 0;
	std::atomic<uint64_t> writes_ = 0, calls_ = 0, registrations_ = 0, registered_ = 0;
	std::atomic<uint64_t> unbinds_ = 0, binds_ = 0, reloads_ = 0, unload_retries_ = 0;
	std::atomic<uint64_t> records_[3] = {0, 0, 0}, budgets_ = 0, latencies_ = 0;
	std::atomic<uint64_t> log_records_ = 0, driver_lines_ = 0, lost_records_ = 0;
};

// The coprocessor answering the demo batteries, without failures or
// latency; no access runs meanwhile, so its records are offered once set.
void chaos_run::load_demo()
{
	for (const chaos::property &p : chaos::properties())
		backend_.coproc_fail(p.id, 0, 0);
	backend_.coproc_fail(std::nullopt, 0, 0);
	set_latency(0);
	std::ostringstream discarded;
	std::string why;
	if (play(module_, plan_.board, {kBatteries}, discarded, &why))
		throw scenario::backend_error("cannot play " + kBatteries + ": " + why);
	for (const chaos::property &p : chaos::properties()) {
		std::string record;
		const std::string path = kernel_paths::glink_file(p.id, "record");
		if (read_file(path, &record) != int64_t(p.size))
			throw scenario::backend_error("cannot read " + path);
		offers_.offer(p.id, chaos::bytes(record.begin(), record.end()));
	}
}

// Every file and checker answer of each device, each judged; the serial
// number is read first, as the battery type derives from the cached one.
std::vector<std::string> chaos_run::snapshot()
{
	std::vector<std::string> lines;
	for (device *d : all_) {
		const span registering(*d, offers_);
		const auto reg = backend_.checker_register(d->name);
		problems_.check(d->name + " register",
				chaos::judge_register(offers_, registering.end(), reg));
		lines.push_back(d->name + " register: " +
				(reg ? "ret=" + std::to_string(reg->ret) +
						 " slots=" + std::to_string(reg->slots)
				     : "no node"));
		if (reg && reg->ret == 0)
			d->registered_at = registering.changes();
		backend_.read(d->name, "sn");
		for (const std::string &file : files_) {
			const span s(*d, offers_);
			const scenario::read_result r = backend_.read(d->name, file);
			problems_.check(d->name + "/" + file + " read",
					chaos::judge_read(offers_, s.end(), file, r));
			lines.push_back(d->name + "/" + file + ": " +
					(r.ret < 0 ? scenario::error_text(r.ret)
						   : "\"" + scenario::page_escape(r.page) + "\""));
		}
		for (const scenario::op_call &call : snapshot_calls()) {
			const span s(*d, offers_);
			const auto r = backend_.checker_op(d->name, call);
			problems_.check(d->name + " " + call_text(call),
					chaos::judge_op(offers_, s.end(), call, r));
			lines.push_back(d->name + " " + call_text(call) + ": " +
					(r ? chaos::answer_text(*r) : "no table"));
		}
	}
	return lines;
}

void chaos_run::read_loop(device &d)
{
	rng_t rng = new_rng();
	std::vector<std::string> order = files_;
	while (running()) {
		std::shuffle(order.begin(), order.end(), rng);
		for (const std::string &file : order) {
			const span s(d, offers_);
			const scenario::read_result r = backend_.read(d.name, file);
			problems_.check(d.name + "/" + file + " read",
					chaos::judge_read(offers_, s.end(), file, r));
			reads_++;
			(r.ret < 0 ? read_errors_ : pages_)++;
			pace(rng, r.ret >= 0);
		}
	}
}

void chaos_run::write_loop(device &d)
{
	rng_t rng = new_rng();
	while (running()) {
		const std::string &file = files_[rng() % files_.size()];
		const std::string text = write_text(rng);
		const span s(d, offers_);
		const int64_t ret = backend_.write(d.name, file, text);
		problems_.check(d.name + "/" + file + " write of " + std::to_string(text.size()) +
					" bytes \"" + scenario::page_escape(text.substr(0, 40)) +
					(text.size() > 40 ? "...\"" : "\""),
				chaos::judge_write(s.end(), file, text.size(), ret));
		writes_++;
		// A serial number's write logs some 36 lines.
		pause(rng, 5ms, 30ms);
	}
}

void chaos_run::checker_loop(device &d)
{
	rng_t rng = new_rng();
	while (running()) {
		const span s(d, offers_);
		// Registered again now and then, and whenever the table is gone.
		if (d.registered_at != s.changes() || rng() % 16 == 0) {
			const auto r = backend_.checker_register(d.name);
			const chaos::access a = s.end();
			problems_.check(d.name + " register", chaos::judge_register(offers_, a, r));
			if (r && r->ret == 0 && a.device.settled)
				d.registered_at = s.changes();
			registrations_++;
			registered_ += r && r->ret == 0;
			pace(rng, r.has_value());
			continue;
		}
		const scenario::op_call call = random_call(rng);
		const auto r = backend_.checker_op(d.name, call);
		problems_.check(d.name + " " + call_text(call),
				chaos::judge_op(offers_, s.end(), call, r));
		calls_++;
		pace(rng, r.has_value());
	}
}

void chaos_run::garbage_loop()
{
	rng_t rng = new_rng();
	// The fail file of the budget left, if any.
	std::optional<std::string> budget;
	const auto spent = [](const std::string &file) {
		std::string left;
		return read_file(file, &left) > 0 && left.starts_with("0 ");
	};
	static const int32_t failures[] = {-110, -5, -22, 1};
	static const unsigned latencies_us[] = {0, 0, 100, 1000, 5000};
	while (running()) {
		for (const chaos::property &p : chaos::properties()) {
			const auto kind = chaos::garbage(rng() % 3);
			const chaos::bytes record = chaos::garbage_record(p, kind, rng);
			offers_.offer(p.id, record);
			backend_.coproc_set_record(p.id, record);
			records_[int(kind)]++;
		}
		if (budget && spent(*budget)) {
			offers_.budget_spent();
			budget.reset();
		}
		if (!budget && rng() % 8 == 0) {
			std::optional<enum tolvane_glink_oem_property_id> id;
			if (rng() % 2)
				id = chaos::properties()[rng() % chaos::kProperties].id;
			const int32_t ret = rng() % 2 ? failures[rng() % std::size(failures)]
						      : int32_t(rng() | 1);
			offers_.budget_set();
			backend_.coproc_fail(id, 1 + rng() % 8, ret);
			budget = kernel_paths::glink_file(id, "fail");
			budgets_++;
		}
		if (rng() % 8 == 0) {
			set_latency(latencies_us[rng() % std::size(latencies_us)]);
			latencies_++;
		}
		pause(rng, 10ms, 150ms);
	}
	if (budget) {
		if (write_file(*budget, "0") < 0)
			throw scenario::backend_error("cannot write " + *budget);
		offers_.budget_spent();
	}
}

void chaos_run::change(const std::vector<device *> &devices, bool probe,
		       const std::function<void()> &action)
{
	for (device *d : devices) {
		d->changes++;
		(probe ? d->probes_begun : d->removals_begun)++;
	}
	action();
	for (device *d : devices) {
		(probe ? d->probes_ended : d->removals_ended)++;
		d->changes++;
	}
}

// Takes the device's state after a change, which must be the one wanted.
void chaos_run::settle(device &d, bool want, const std::string &after)
{
	const bool bound = has_driver(d);
	if (bound != want)
		problems_.add(d.name + ": " + (bound ? "bound" : "not bound") + " after " + after);
	d.bound = bound;
}

void chaos_run::bind(device &d)
{
	change({&d}, true, [&] {
		const int want = !loaded_ ? -ENODEV : d.bound ? -EBUSY : 0;
		const int ret = backend_.bind(d.name);
		if (ret != want)
			problems_.add("bind " + d.name + " answered " + scenario::error_text(ret) +
				      ", expected " + scenario::error_text(want));
		settle(d, loaded_, "bind");
		binds_++;
	});
}

void chaos_run::unbind(device &d)
{
	change({&d}, false, [&] {
		const int want = d.bound ? 0 : -ENODEV;
		const int ret = backend_.unbind(d.name);
		if (ret != want)
			problems_.add("unbind " + d.name + " answered " +
				      scenario::error_text(ret) + ", expected " +
				      scenario::error_text(want));
		settle(d, false, "unbind");
		unbinds_++;
	});
}

// The unload may be refused while the module is in use; it must succeed
// soon after.
void chaos_run::unload()
{
	change(all_, false, [&] {
		const steady::time_point limit = steady::now() + kUnloadLimit;
		std::string why;
		while (!(why = modules::unload(SH_BATTCT_MODULE_NAME)).empty() &&
		       steady::now() < limit) {
			unload_retries_++;
			std::this_thread::sleep_for(100ms);
		}
		if (why.empty())
			loaded_ = false;
		else
			problems_.add("the driver's unload never succeeded: " + why);
		for (device *d : all_)
			settle(*d, loaded_ && d->bound, "unload");
	});
}

void chaos_run::load()
{
	change(all_, true, [&] {
		if (const int ret = backend_.insmod())
			problems_.add("the driver's load answered " + scenario::error_text(ret));
		else
			loaded_ = true;
		for (device *d : all_)
			settle(*d, loaded_, "load");
		reloads_++;
	});
}

void chaos_run::topology_loop()
{
	rng_t rng = new_rng();
	// At least one unload and load in a short run.
	const auto every =
		std::min<steady::duration>(kReloadEvery, std::chrono::seconds(plan_.seconds) / 2);
	steady::time_point next_reload = steady::now() + every;
	while (running()) {
		pause(rng, 100ms, 500ms);
		if (steady::now() >= next_reload) {
			unload();
			pause(rng, 50ms, 300ms);
			load();
			next_reload = steady::now() + every;
		} else {
			device &d = *all_[rng() % all_.size()];
			unbind(d);
			pause(rng, 20ms, 300ms);
			bind(d);
		}
	}
}

// Judges every record of the kernel log until the mark comes back.
void chaos_run::log_loop(int fd)
{
	char buf[8192];
	std::optional<uint64_t> last;
	for (;;) {
		const ssize_t n = ::read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EPIPE) // overwritten before it was read: seen in the numbers
			continue;
		if (n < 0 && errno == EAGAIN) {
			if (log_end_ == log_end::now)
				return;
			struct pollfd p = {fd, POLLIN, 0};
			poll(&p, 1, 100);
			continue;
		}
		if (n < 0)
			throw scenario::backend_error(std::string("cannot read /dev/kmsg: ") +
						      std::strerror(errno));
		kmsg_record rec;
		if (!parse_kmsg(buf, std::size_t(n), &rec))
			continue;
		if (last && rec.seq > *last + 1)
			lost_records_ += rec.seq - *last - 1;
		last = rec.seq;
		if (rec.from_user()) {
			if (log_end_ == log_end::mark && rec.text == log_mark_)
				return;
			continue;
		}
		log_records_++;
		if (driver_line(rec.text))
			driver_lines_++;
		problems_.check("kernel log", chaos::judge_log_line(rec.level(), rec.text));
	}
}

int chaos_run::go()
{
	for (const auto &d : devices_)
		all_.push_back(d.get());
	const int kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (kmsg < 0 || lseek(kmsg, 0, SEEK_END) < 0) {
		std::printf("cannot read /dev/kmsg: %s\n", std::strerror(errno));
		return 1;
	}
	std::thread logger = start("the kernel log", [&] { log_loop(kmsg); });
	std::vector<std::string> before, after;
	std::vector<std::thread> threads;
	try {
		if (const int ret = backend_.insmod())
			throw scenario::backend_error("the driver does not load: " +
						      scenario::error_text(ret));
		loaded_ = true;
		for (device *d : all_)
			settle(*d, true, "load");
		load_demo();
		before = snapshot();

		deadline_ = steady::now() + std::chrono::seconds(plan_.seconds);
		for (device *d : all_) {
			for (unsigned i = 0; i < kReadersPerDevice; i++)
				threads.push_back(
					start(d->name + " reader", [this, d] { read_loop(*d); }));
			threads.push_back(
				start(d->name + " writer", [this, d] { write_loop(*d); }));
			threads.push_back(
				start(d->name + " checker", [this, d] { checker_loop(*d); }));
		}
		threads.push_back(start("the coprocessor", [this] { garbage_loop(); }));
		threads.push_back(
			start("unbind, bind, unload and load", [this] { topology_loop(); }));
		for (std::thread &t : threads)
			t.join();

		load_demo();
		after = snapshot();
	} catch (const std::exception &e) {
		problems_.add(e.what());
	}
	for (std::thread &t : threads)
		if (t.joinable())
			t.join();
	for (std::size_t i = 0; i < std::max(before.size(), after.size()); i++) {
		const std::string was = i < before.size() ? before[i] : "(nothing)";
		const std::string now = i < after.size() ? after[i] : "(nothing)";
		if (was != now)
			problems_.add("with the demo batteries again, " + now +
				      "; before the chaos, " + was);
	}

	// Every record logged so far is judged once the mark comes back.
	log_mark_ = "battct-krun: the chaos ends";
	log_end_ = log_end::mark;
	if (!write_kmsg(log_mark_)) {
		problems_.add(std::string("cannot write /dev/kmsg: ") + std::strerror(errno));
		log_end_ = log_end::now;
	}
	logger.join();
	close(kmsg);

	print_figures();
	for (const std::string &what : problems_.shown())
		std::printf("%s\n", what.c_str());
	if (problems_.count() > problems_.shown().size())
		std::printf("... and %zu more\n", problems_.count() - problems_.shown().size());
	return problems_.count() ? 1 : 0;
}

void chaos_run::print_figures() const
{
	const auto n = [](const std::atomic<uint64_t> &count) { return std::to_string(count); };
	std::string names;
	for (const device *d : all_)
		names += (names.empty() ? "" : ", ") + d->name;
	const std::string lines[] = {
		std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs, " +
			std::to_string(plan_.seconds) + " s: " + n(reads_) + " reads (" +
			n(pages_) + " pages, " + n(read_errors_) + " errors), " + n(writes_) +
			" writes, " + n(calls_) + " checker operations, " + n(registrations_) +
			" registrations (" + n(registered_) + " registered), " + n(unbinds_) +
			" unbind, " + n(binds_) + " bind, " + n(reloads_) + " unload/load (" +
			n(unload_retries_) + " refused unloads)",
		"the coprocessor: " + std::to_string(records_[0] + records_[1] + records_[2]) +
			" records (" + n(records_[0]) + " all zero, " + n(records_[1]) +
			" random, " + n(records_[2]) + " with status 0 and random fields), " +
			n(budgets_) + " failure budgets, " + n(latencies_) + " latencies",
		"the kernel log: " + n(log_records_) + " records, " + n(driver_lines_) +
			" of them the driver's lines (" + n(lost_records_) + " lost)",
		problems_.count()
			? std::to_string(problems_.count()) +
				  " answers or lines that the driver may not give:"
			: "every answer one the driver may give; with the demo batteries again, every file of " +
				  names + " and every checker answer as before the chaos",
	};
	for (const std::string &line : lines)
		std::printf("%s\n", line.c_str());
}

} // namespace

int run_chaos(const chaos_plan &plan)
{
	chaos_run run(plan);
	const int status = run.go();
	std::fflush(stdout);
	return status;
}
