// SPDX-License-Identifier: GPL-2.0
#include "search.h"

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "battct/battct_errno.h"
#include "system_state.h"
#include "writer.h"

namespace from_log {

unsigned choices::pick(unsigned n)
{
	if (at_ == picks_.size()) {
		picks_.push_back(0);
		sizes_.push_back(n);
	}
	return picks_[at_++];
}

bool choices::next()
{
	picks_.resize(at_);
	sizes_.resize(at_);
	at_ = 0;
	while (!picks_.empty() && picks_.back() + 1 == sizes_.back()) {
		picks_.pop_back();
		sizes_.pop_back();
	}
	if (picks_.empty())
		return false;
	picks_.back()++;
	return true;
}

namespace {

// How far past its first line a command's lines may lie.
constexpr std::size_t kWindow = 256;

// How many of its lines a command may miss in a log that lacks lines.
constexpr unsigned kMayLack = 2;

// Collects the lines that a command says, as if the log showed none of them.
class collector : public driver_lines {
public:
	collector(choices &c, known_lines *lines) : choices_(c), lines_(lines) {}

	const message *line(std::initializer_list<msg> ids, const char *name,
			    const std::vector<arg> &) override
	{
		for (msg id : ids)
			lines_->emplace(id, name);
		return nullptr;
	}
	using driver_lines::line;

	unsigned choose(unsigned n) override { return choices_.pick(n); }

private:
	choices &choices_;
	known_lines *lines_;
};

// Every line that run may log, each path once.
known_lines lines_logged(const std::function<void(driver_lines &)> &run)
{
	known_lines lines;
	choices c;
	do {
		collector t(c, &lines);
		run(t);
	} while (c.next());
	return lines;
}

known_lines lines_logged(const command_kind &kind)
{
	return lines_logged([&](driver_lines &t) {
		device n;
		n.role = 0;
		command cmd;
		kind.run(t, n, cmd);
	});
}

} // namespace

const known_lines &lines_of(const command_kind &kind)
{
	static const std::vector<known_lines> each = [] {
		std::vector<known_lines> lines;
		for (const command_kind &k : command_kinds())
			lines.push_back(lines_logged(k));
		return lines;
	}();
	return each[&kind - command_kinds().data()];
}

const known_lines &every_known_line()
{
	static const known_lines known = [] {
		known_lines lines;
		for (const command_kind &kind : command_kinds())
			lines.insert(lines_of(kind).begin(), lines_of(kind).end());
		lines.merge(lines_logged([](driver_lines &t) {
			probe_result r;
			probe_lines(t, r);
		}));
		lines.merge(lines_logged(remove_lines));
		return lines;
	}();
	return known;
}

trace::trace(const where &at, std::optional<int32_t> device_role, unsigned mask, bool strict,
	     choices &c, unsigned may_lack, const known_lines *own)
	: role(device_role), at_(at), pos_(at.first), mask_(mask), strict_(strict), choices_(c),
	  may_lack_(may_lack), own_(own)
{
}

const message *trace::line(std::initializer_list<msg> ids, const char *name,
			   const std::vector<arg> &args)
{
	if (!(mask_ & level_of(*ids.begin())))
		return nullptr;
	const known_lines &known = every_known_line();
	for (std::size_t i = pos_; i < at_.log.size() && i < at_.first + kWindow; i++) {
		if (at_.used[i])
			continue;
		const message &m = at_.log[i];
		std::map<std::string, std::string> bound;
		if (fits(m, ids, name, args, &bound)) {
			vars_.merge(bound);
			if (!role)
				role = m.role;
			taken.push_back(i);
			pos_ = i + 1;
			return &m;
		}
		// The command's first line is the first not explained; where the log
		// may lack lines, the lines of the command's own kind are its own.
		if (strict_ || taken.empty() ||
		    (may_lack_ && own_ && own_->count({m.id, m.name})) ||
		    (m.role && role && *m.role == *role && known.count({m.id, m.name})))
			break;
	}
	if (lacks.size() == may_lack_)
		throw mismatch();
	lacks.push_back({ids, name, role});
	return nullptr;
}

bool trace::took(std::size_t i) const
{
	return std::find(taken.begin(), taken.end(), i) != taken.end();
}

std::vector<lacking> trace::lacked() const
{
	std::vector<lacking> lines = lacks;
	for (lacking &l : lines)
		l.role = l.role ? l.role : role;
	return lines;
}

bool trace::fits(const message &m, std::initializer_list<msg> ids, const char *name,
		 const std::vector<arg> &args, std::map<std::string, std::string> *bound) const
{
	if (std::find(ids.begin(), ids.end(), m.id) == ids.end() || m.name != name)
		return false;
	if (m.role && role && *m.role != *role)
		return false;
	for (std::size_t k = 0; k < args.size(); k++) {
		if (k >= m.args.size())
			return m.cut;
		const std::string &value = m.args[k];
		if (args[k].kind == arg::equal && value != args[k].text)
			return false;
		if (args[k].kind != arg::bind)
			continue;
		auto known = vars_.find(args[k].text);
		const std::string *was = known != vars_.end() ? &known->second : nullptr;
		if (!was && bound->count(args[k].text))
			was = &bound->at(args[k].text);
		if (was && *was != value)
			return false;
		(*bound)[args[k].text] = value;
	}
	return true;
}

namespace {

// The lines of one probe, as the log shows them.
struct probe_match : probe_result {
	std::optional<int32_t> role;
	unsigned mask = LOG_LEVEL_DEFAULT;
	std::vector<std::size_t> taken;
	std::vector<lacking> lacks;
	std::string note; // on what the lines do not tell
};

// Whether the fault of the probe at k of a module load's probes, set before
// the load, hits that probe: every probe allocates its record first, only a
// probe that binds creates its files.
bool fault_hits(const std::vector<probe_match> &run, std::size_t k)
{
	if (run[k].outcome == probe_result::no_memory)
		return k == 0;
	return std::none_of(run.begin(), run.begin() + k,
			    [](const probe_match &r) { return r.binds(); });
}

// What a command needs that the log does not show.
enum class prereq { none, registration, probe };

struct candidate {
	std::size_t node;
	prereq needs;
	bool registers; // the command needs the checker's table, and the prerequisite gives it
	unsigned mask;
	system_state after;
	command cmd;
	std::vector<std::size_t> taken;
	std::vector<answer> answers;
	std::vector<std::string> notes;
	std::vector<lacking> lacks;
};

std::string mask_words(unsigned mask)
{
	if (mask == LOG_LEVEL_ERR)
		return "error lines only";
	if (mask == LOG_LEVEL_INFO)
		return "information lines only";
	return "lines of both levels";
}

class reconstruction {
public:
	explicit reconstruction(const std::vector<message> &log) : log_(log), used_(log.size()) {}

	plan run()
	{
		for (first_ = 0; first_ < log_.size(); first_++)
			step();
		note_interleaving();
		plan_.lines = unsigned(log_.size());
		for (const node &n : model_.nodes)
			plan_.roles.push_back(n.role);
		return std::move(plan_);
	}

private:
	// The command of the message at first_, if it is not explained yet.
	void step()
	{
		if (used_[first_])
			return;
		const message &m = log_[first_];
		if (m.id == msg::unknown) {
			unexplained("not understood", m);
			return;
		}
		if (is_probe_line(m.id))
			probes();
		else if (is_remove_line(m.id))
			removes();
		else
			explain();
		if (!used_[first_])
			unexplained("not reconstructable", m);
	}

	// Commands whose lines lie among those of others ran at the same time.
	void note_interleaving()
	{
		std::vector<const item *> owner(log_.size());
		for (const item &i : plan_.items)
			for (std::size_t line : i.explains)
				owner[line] = &i;
		for (item &i : plan_.items) {
			if (i.explains.empty())
				continue;
			const auto [first, last] =
				std::minmax_element(i.explains.begin(), i.explains.end());
			if (std::any_of(owner.begin() + *first, owner.begin() + *last,
					[&](auto o) { return o && o != &i; }))
				i.comments.push_back(
					"Its lines interleave in the log with those of "
					"commands that ran at the same time; the replay "
					"runs one after the other.");
		}
	}

	item &add(std::string verb, std::optional<std::size_t> node = {}, std::string args = {},
		  std::vector<std::string> comments = {})
	{
		item i;
		i.comments = std::move(comments);
		i.verb = std::move(verb);
		i.node = node;
		i.args = std::move(args);
		plan_.items.push_back(std::move(i));
		return plan_.items.back();
	}

	// The last command logs these lines of the log, after those it has, and
	// those that the log lacks.
	void explains(const std::vector<std::size_t> &taken, const std::vector<lacking> &lacks = {})
	{
		item &i = plan_.items.back();
		i.explains.insert(i.explains.end(), taken.begin(), taken.end());
		for (std::size_t line : taken)
			if (!log_[line].reading.empty())
				i.comments.push_back(log_[line].reading);
		if (lacks.empty())
			return;
		i.lacks.insert(i.lacks.end(), lacks.begin(), lacks.end());
		lacked_ += unsigned(lacks.size());
		std::string lines;
		for (const lacking &l : lacks)
			lines += std::string(lines.empty() ? "" : "; ") + "\"" +
				 line_of(l.ids[0], l.name, l.role) + "\"";
		guess(i, "The log lacks " + std::string(lacks.size() == 1 ? "a line" : "lines") +
				 " that this command logs here (lost, or the log starts or is cut "
				 "there): " +
				 lines + ".");
	}

	static void guess(item &i, const std::string &what)
	{
		if (!what.empty())
			i.guessed += (i.guessed.empty() ? "" : " ") + what;
	}

	void declare(std::size_t node, std::vector<std::string> comments = {})
	{
		add("node", node, {}, std::move(comments)).declare = true;
	}

	void unexplained(const char *why, const message &m)
	{
		used_[first_] = true;
		(m.id == msg::unknown ? plan_.not_understood : plan_.not_reconstructable)++;
		item i;
		if (!m.reading.empty())
			i.comments.push_back(m.reading);
		i.quotes = {{"Line " + std::to_string(m.line) + " of the log, " + why + ":",
			     as_logged(m)}};
		plan_.items.push_back(i);
	}

	void take(const std::vector<std::size_t> &taken)
	{
		for (std::size_t i : taken)
			used_[i] = true;
	}

	std::size_t next_unused(std::size_t i) const
	{
		while (i < log_.size() && used_[i])
			i++;
		return i;
	}

	trace::where at(std::size_t first) const { return {log_, used_, first}; }

	std::vector<unsigned> masks() const
	{
		std::vector<unsigned> order{model_.mask};
		for (unsigned mask : {LOG_LEVEL_DEFAULT, LOG_LEVEL_ERR, LOG_LEVEL_INFO})
			if (mask != model_.mask)
				order.push_back(mask);
		return order;
	}

	static std::string mask_change(unsigned mask)
	{
		if (mask == LOG_LEVEL_ERR)
			return "The log shows no information lines from here: masked.";
		if (mask == LOG_LEVEL_INFO)
			return "The log shows no error lines from here: masked.";
		return "The log shows lines of both levels from here.";
	}

	void set_mask(unsigned mask)
	{
		if (mask == model_.mask)
			return;
		add("logmask " + std::to_string(mask), {}, {}, {mask_change(mask)});
		model_.mask = mask;
	}

	// ---- probes and removes ------------------------------------------------------

	// What a strict trace takes of one probe or remove, and the outcome of
	// the path it took.
	template <typename Outcome> struct strict_match {
		Outcome outcome;
		unsigned mask;
		std::optional<int32_t> role;
		std::vector<std::size_t> taken;
		std::vector<lacking> lacks;
	};

	// The lines of one probe or remove at at, as lines() says them and
	// returns its outcome: in the first mask and on the first path that
	// gives them all; failing that, on the path that takes the most of them
	// with the fewest lacking, if it takes more.
	template <typename Lines>
	auto match_strict(std::size_t at, std::optional<int32_t> role,
			  const std::vector<unsigned> &masks, Lines lines)
		-> std::optional<strict_match<decltype(lines(std::declval<driver_lines &>()))>>
	{
		using match = strict_match<decltype(lines(std::declval<driver_lines &>()))>;
		std::optional<match> best;
		for (unsigned may_lack : {0U, kMayLack}) {
			for (unsigned m : masks) {
				choices c;
				do {
					trace t(this->at(at), role, m, true, c, may_lack);
					std::optional<decltype(match::outcome)> outcome;
					try {
						outcome = lines(t);
					} catch (const mismatch &) {
						continue;
					}
					// More lines, fewer assumed (lacking, another mask).
					auto rank = [&](std::size_t taken, std::size_t lacks,
							unsigned mask) {
						return std::make_pair(taken,
								      -int64_t(lacks) -
									      (mask != masks[0]));
					};
					if (!t.took(at) ||
					    (best && rank(best->taken.size(), best->lacks.size(),
							  best->mask) >= rank(t.taken.size(),
									      t.lacks.size(), m)))
						continue;
					best = match{*outcome, m, t.role, t.taken, t.lacked()};
					if (!may_lack)
						break;
				} while (c.next());
				if (best && !may_lack)
					break;
			}
		}
		return best;
	}

	std::optional<probe_match> match_probe(std::size_t at, std::optional<int32_t> role,
					       const std::vector<unsigned> &masks)
	{
		auto found = match_strict(at, role, masks, [](driver_lines &t) {
			probe_result r;
			probe_lines(t, r);
			return r;
		});
		if (!found)
			return std::nullopt;
		probe_match p;
		static_cast<probe_result &>(p) = found->outcome;
		p.mask = found->mask;
		p.role = found->role;
		p.taken = found->taken;
		p.lacks = found->lacks;
		if (p.outcome == probe_result::bad_role && !p.role) {
			p.role = BATT_CT_ROLE_NUM;
			p.note = "Its role is masked: " + std::to_string(BATT_CT_ROLE_NUM) +
				 ", which probe refuses too, stands in.";
		}
		return p;
	}

	void fault(const probe_match &r)
	{
		if (r.outcome == probe_result::no_memory) {
			guess(add("fault kzalloc"),
			      "The probe stops after its first line: the allocation of its record "
			      "failed, which this fault stands for, or the log lacks the probe's "
			      "further lines.");
			return;
		}
		add("fault sysfs_create_group -" + std::to_string(BATTCT_ENOMEM), {}, {},
		    {"The probe cannot create the files; the error is not logged: -" +
		     std::to_string(BATTCT_ENOMEM) + " stands in."});
	}

	// The board's first module load: a node per device that probes.
	void first_load()
	{
		std::vector<probe_match> run;
		for (std::size_t at = first_; at < log_.size() && is_probe_line(log_[at].id);
		     at = next_unused(at)) {
			std::optional<probe_match> r =
				match_probe(at, std::nullopt,
					    run.empty() ? masks()
							: std::vector<unsigned>{run[0].mask});
			if (!r)
				break;
			// A device of this load that did not bind may be bound again after
			// it: with the fault of this probe, or to fail as it did.
			if (std::any_of(run.begin(), run.end(), [&](const probe_match &p) {
				    return !p.binds() &&
					   ((r->needs_fault() && (!p.role || p.role == r->role)) ||
					    (!r->binds() && r->role && p.role == r->role));
			    }))
				break;
			take(r->taken);
			run.push_back(*r);
		}
		if (run.empty())
			return;
		set_mask(run[0].mask);
		// The lines of the probes of insmod, and those they lack.
		std::vector<std::size_t> at_load;
		std::vector<lacking> lacking;
		bool loaded = false;
		for (const probe_match &r : run) {
			model_.nodes.push_back(node{r.role});
			if (r.binds())
				model_.bind(model_.nodes.back(), r.outcome == probe_result::bound);
			if (r.needs_fault() && !loaded && !fault_hits(run, &r - run.data())) {
				add("insmod");
				explains(at_load, lacking);
				loaded = true;
			}
			if (r.needs_fault())
				fault(r);
			std::vector<std::string> why;
			if (loaded)
				why.push_back(
					"Declared after insmod, to probe at once: the fault above "
					"hits its probe.");
			if (!r.note.empty())
				why.push_back(r.note);
			last_role_ = r.role;
			declare(model_.nodes.size() - 1, why);
			if (loaded) {
				explains(r.taken, r.lacks);
			} else {
				at_load.insert(at_load.end(), r.taken.begin(), r.taken.end());
				lacking.insert(lacking.end(), r.lacks.begin(), r.lacks.end());
			}
		}
		if (!loaded) {
			add("insmod");
			explains(at_load, lacking);
		}
		model_.loaded = true;
	}

	// A module load again: every device of the board probes, in its order.
	void load()
	{
		std::vector<probe_match> run;
		std::size_t at = first_;
		for (const node &n : model_.nodes) {
			if (at >= log_.size() || !is_probe_line(log_[at].id))
				break;
			std::optional<probe_match> r =
				match_probe(at, n.role,
					    run.empty() ? masks()
							: std::vector<unsigned>{run[0].mask});
			if (!r)
				break;
			take(r->taken);
			run.push_back(*r);
			at = next_unused(at);
		}
		if (run.empty())
			return;
		set_mask(run[0].mask);
		for (std::size_t k = 0; k < run.size(); k++)
			if (run[k].needs_fault() && fault_hits(run, k))
				fault(run[k]);
		add("insmod");
		for (std::size_t k = 0; k < run.size(); k++) {
			last_role_ = run[k].role;
			explains(run[k].taken, run[k].lacks);
			node &n = model_.nodes[k];
			if (!n.role)
				n.role = run[k].role;
			if (run[k].binds())
				model_.bind(n, run[k].outcome == probe_result::bound);
		}
		model_.loaded = true;
	}

	// One device probes while the module is loaded: a bind, or a node that
	// is declared only now.
	void bind()
	{
		std::optional<probe_match> r = match_probe(first_, std::nullopt, masks());
		if (!r)
			return;
		take(r->taken);
		set_mask(r->mask);
		std::optional<std::size_t> pick;
		for (std::size_t k = 0; k < model_.nodes.size() && !pick; k++)
			if (!model_.nodes[k].bound && r->role && model_.nodes[k].role == r->role)
				pick = k;
		// A probe that stops before reading the role may be any unbound device's.
		for (std::size_t k = 0; k < model_.nodes.size() && !pick; k++)
			if (!model_.nodes[k].bound &&
			    (!model_.nodes[k].role || r->outcome == probe_result::no_memory))
				pick = k;
		if (r->needs_fault())
			fault(*r);
		last_role_ = r->role;
		if (pick) {
			if (!model_.nodes[*pick].role)
				model_.nodes[*pick].role = r->role;
			add("bind", *pick);
		} else {
			pick = model_.nodes.size();
			model_.nodes.push_back(node{r->role});
			std::vector<std::string> why = {"A device that first probes here: declared "
							"after insmod, it probes at once."};
			if (!r->note.empty())
				why.push_back(r->note);
			declare(*pick, why);
		}
		explains(r->taken, r->lacks);
		if (r->binds())
			model_.bind(model_.nodes[*pick], r->outcome == probe_result::bound);
	}

	void probes()
	{
		if (model_.loaded)
			bind();
		else if (model_.nodes.empty())
			first_load();
		else
			load();
	}

	// The probes that follow the message at at, before any other line: the
	// number of their devices and their roles.
	std::vector<std::optional<int32_t>> probe_run(std::size_t at) const
	{
		std::vector<std::optional<int32_t>> roles;
		for (at = next_unused(at); at < log_.size() && is_probe_line(log_[at].id);
		     at = next_unused(at + 1)) {
			if (log_[at].id == msg::PROBE_BEGIN)
				roles.push_back(std::nullopt);
			if (log_[at].id == msg::ROLE && !roles.empty())
				roles.back() = log_[at].role;
		}
		return roles;
	}

	// What a stretch of the log costs the script: lines left unexplained,
	// commands it does not show, lines it lacks.
	unsigned cost() const
	{
		return plan_.not_understood + plan_.not_reconstructable + implied_ + lacked_;
	}

	// The device that an unbind removed: the one whose removal leaves the
	// lines after it, up to the next remove, best explained (worked out
	// ahead on a copy), with the fewest commands that they do not show; of
	// those, best one that probes in the next probes, else the last bound.
	// Sets *alike to the others that the lines tell no worse.
	std::size_t unbound_device(std::size_t after, std::vector<std::size_t> *alike)
	{
		std::size_t next_probe = next_unused(after);
		while (next_probe < log_.size() && !is_probe_line(log_[next_probe].id) &&
		       !is_remove_line(log_[next_probe].id))
			next_probe = next_unused(next_probe + 1);
		const std::vector<std::optional<int32_t>> again = probe_run(next_probe);
		// Fewest lines left unexplained, then probing again.
		auto rank = [&](std::size_t k, unsigned left) {
			const node &n = model_.nodes[k];
			return std::make_tuple(-int64_t(left), std::find(again.begin(), again.end(),
									 n.role) != again.end());
		};
		std::vector<std::pair<decltype(rank(0, 0)), std::size_t>> ranked;
		std::vector<item> items = std::move(plan_.items);
		for (std::size_t k = 0; k < model_.nodes.size(); k++) {
			if (!model_.nodes[k].bound)
				continue;
			reconstruction ahead = *this;
			ahead.model_.unbind(ahead.model_.nodes[k]);
			ranked.emplace_back(rank(k, ahead.cost_until_remove(after)), k);
		}
		plan_.items = std::move(items);
		std::size_t best = 0;
		for (std::size_t r = 1; r < ranked.size(); r++)
			if (ranked[r].first > ranked[best].first ||
			    (ranked[r].first == ranked[best].first &&
			     model_.nodes[ranked[r].second].bound_at >
				     model_.nodes[ranked[best].second].bound_at))
				best = r;
		for (std::size_t r = 0; r < ranked.size(); r++)
			if (r != best && ranked[r].first == ranked[best].first)
				alike->push_back(ranked[r].second);
		return ranked[best].second;
	}

	// Works out the commands from at up to the next remove; what the
	// stretch costs.
	unsigned cost_until_remove(std::size_t at)
	{
		const unsigned before = cost();
		for (first_ = at; first_ < log_.size() && first_ < at + kWindow &&
				  (used_[first_] || log_[first_].id != msg::REMOVE_BEGIN);
		     first_++)
			step();
		return cost() - before;
	}

	std::string role_words(std::size_t k) const
	{
		const std::optional<int32_t> role = model_.nodes[k].role;
		return "the device of role " + (role ? std::to_string(*role) : "unknown");
	}

	void removes()
	{
		unsigned mask = model_.mask;
		std::size_t count = 0, at = first_;
		const std::size_t bound = std::count_if(model_.nodes.begin(), model_.nodes.end(),
							[](const node &n) { return n.bound; });
		std::vector<strict_match<bool>> pairs; // the lines of each remove
		while (count < bound && at < log_.size() && is_remove_line(log_[at].id)) {
			auto r = match_strict(at, std::nullopt, masks(), [](driver_lines &t) {
				remove_lines(t);
				return true;
			});
			if (!r)
				break;
			mask = r->mask;
			take(r->taken);
			pairs.push_back(*r);
			count++;
			at = next_unused(at);
		}
		if (!count)
			return;
		set_mask(mask);
		// The module's exit, unless the devices come back otherwise than as
		// a load of the board probes them: in its order, each in its role.
		const std::vector<std::optional<int32_t>> again = probe_run(at);
		bool reload = again.size() >= model_.nodes.size();
		for (std::size_t k = 0; reload && k < model_.nodes.size(); k++)
			reload = !again[k] || !model_.nodes[k].role ||
				 again[k] == model_.nodes[k].role;
		if (count == bound && (again.empty() || reload)) {
			add("rmmod");
			for (const strict_match<bool> &lines : pairs)
				explains(lines.taken, lines.lacks);
			for (node &n : model_.nodes)
				model_.unbind(n);
			model_.loaded = false;
			return;
		}
		for (std::size_t k = 0; k < count; k++) {
			std::vector<std::size_t> alike;
			const std::size_t gone = unbound_device(at, &alike);
			item &i = add("unbind", gone);
			if (!alike.empty()) {
				std::string others;
				for (std::size_t other : alike)
					others +=
						(others.empty() ? "" : " or ") + role_words(other);
				guess(i,
				      "A remove does not name its device, and the lines after it "
				      "tell no better: " +
					      role_words(gone) + ", bound last, stands for it; " +
					      others + " would log the same.");
			}
			last_role_ = model_.nodes[gone].role;
			explains(pairs[k].taken, pairs[k].lacks);
			model_.unbind(model_.nodes[gone]);
		}
	}

	// ---- the other commands --------------------------------------------------------

	// The devices that may have logged the message at first_.
	std::vector<std::size_t> devices(prereq needs) const
	{
		const std::optional<int32_t> role = log_[first_].role;
		std::vector<std::size_t> found;
		for (std::size_t k = 0; k < model_.nodes.size(); k++) {
			const node &n = model_.nodes[k];
			if (n.role && (!role || *n.role == *role) &&
			    n.bound == (needs != prereq::probe))
				found.push_back(k);
		}
		if (needs == prereq::probe) {
			if (!good_role(role))
				return {};
			if (found.empty())
				found.push_back(model_.nodes.size());
		}
		return found;
	}

	// The command of kind on device k, by the path of its lines that
	// explains most of the log's with the fewest lacking (the first of those).
	std::optional<candidate> attempt(const command_kind &kind, std::size_t k, prereq needs,
					 unsigned mask, unsigned may_lack) const
	{
		std::optional<candidate> best;
		choices c;
		do {
			system_state m = model_;
			if (k == m.nodes.size())
				m.nodes.push_back(node{log_[first_].role});
			node &n = m.nodes[k];
			if (needs == prereq::probe && !m.loaded) {
				m.loaded = true;
				for (node &other : m.nodes)
					if (!other.bound && good_role(other.role))
						m.bind(other);
			} else if (needs == prereq::probe) {
				m.bind(n);
			}
			if (kind.needs_table)
				n.table = true;
			trace t(at(first_), n.role, mask, false, c, may_lack, &lines_of(kind));
			command cmd;
			try {
				kind.run(t, n, cmd);
			} catch (const mismatch &) {
				continue;
			}
			if (!t.took(first_) ||
			    (best && std::make_pair(best->taken.size(), t.lacks.size()) >=
					     std::make_pair(t.taken.size(), best->lacks.size())))
				continue;
			best = candidate{
				k,         needs,        kind.needs_table && needs != prereq::none,
				mask,      std::move(m), cmd,
				t.taken,   t.answers,    t.notes,
				t.lacked()};
		} while (c.next());
		return best;
	}

	// More lines explained, fewer things assumed (lines that the log lacks,
	// a prerequisite, another mask), fewer lines lacking, then the device of
	// the lines just before: the greater, the better.
	auto rank(const candidate &c) const
	{
		const bool recent =
			c.node < model_.nodes.size() && model_.nodes[c.node].role == last_role_;
		const int64_t lacks = int64_t(c.lacks.size());
		return std::make_tuple(c.taken.size(),
				       -lacks - (c.needs != prereq::none) - (c.mask != model_.mask),
				       -lacks, recent);
	}

	// The commands that may explain the message at first_, best first: as
	// the log shows them, or else with what they need that the log does not
	// show (a prerequisite, another mask, up to kMayLack lines that it lacks).
	std::vector<candidate> candidates(bool assume) const
	{
		std::vector<candidate> found;
		const std::vector<prereq> needed =
			assume ? std::vector<prereq>{prereq::none, prereq::registration,
						     prereq::probe}
			       : std::vector<prereq>{prereq::none};
		for (prereq needs : needed) {
			for (unsigned mask :
			     assume ? masks() : std::vector<unsigned>{model_.mask}) {
				for (std::size_t k : devices(needs)) {
					const bool table =
						k < model_.nodes.size() && model_.nodes[k].table;
					for (const command_kind &kind : command_kinds()) {
						if (needs == prereq::none && kind.needs_table &&
						    !table)
							continue;
						if (kind.needs_files && k < model_.nodes.size() &&
						    !model_.nodes[k].files)
							continue;
						if (needs == prereq::registration &&
						    (!kind.needs_table || table))
							continue;
						std::optional<candidate> c =
							attempt(kind, k, needs, mask,
								assume ? kMayLack : 0);
						if (c)
							found.push_back(std::move(*c));
					}
				}
			}
		}
		std::stable_sort(found.begin(), found.end(),
				 [&](const candidate &a, const candidate &b) {
					 return rank(a) > rank(b);
				 });
		return found;
	}

	std::string describe(const candidate &c) const
	{
		std::string text = "\"" + c.cmd.verb + (c.cmd.args.empty() ? "" : " ") +
				   c.cmd.args + "\" on " +
				   (c.node < model_.nodes.size() ? "the" : "another") +
				   " device of role " + std::to_string(*c.after.nodes[c.node].role);
		if (c.needs == prereq::registration)
			text += " after a registration that the log does not show";
		if (c.needs == prereq::probe)
			text += " after a probe that the log does not show";
		if (c.mask != model_.mask)
			text += ", the log holding " + mask_words(c.mask);
		if (!c.lacks.empty())
			text += ", the log lacking " + std::to_string(c.lacks.size()) +
				" of its lines";
		return text;
	}

	void explain()
	{
		// What the log shows alone; else what it needs that it does not show.
		std::vector<candidate> found = candidates(false);
		if (!found.empty())
			return commit(found[0], nullptr);
		found = candidates(true);
		if (found.empty())
			return;
		// Another command, or the same on another device of the board.
		auto differs = [&](const candidate &c) {
			if (c.cmd.verb != found[0].cmd.verb || c.cmd.args != found[0].cmd.args)
				return true;
			return c.node != found[0].node && c.node < model_.nodes.size();
		};
		const auto other = std::find_if(found.begin() + 1, found.end(), differs);
		commit(found[0], other == found.end() ? nullptr : &*other);
	}

	// Where a guess stands, what else explains the lines.
	std::string otherwise(const candidate *other) const
	{
		return other ? "Else: " + describe(*other) + "." : "";
	}

	void commit(const candidate &c, const candidate *other)
	{
		const bool new_node = c.node == model_.nodes.size();
		const int32_t role = *c.after.nodes[c.node].role;
		last_role_ = role;
		if (c.needs != prereq::none) {
			implied_++;
			if (c.registers)
				answer_with(matching_ic_type(role));
			item &i = add("logmask 0");
			guess(i,
			      c.needs == prereq::registration
				      ? "The log shows an operation of the checker on the "
					"device of role " +
						std::to_string(role) +
						" with no registration of it before: it "
						"registered before the log starts, or the log "
						"lacks the registration's lines (masked or lost). "
						"It registers here with the log masked."
				      : "The log shows lines of the device of role " +
						std::to_string(role) +
						" with no probe of it before: it probed before the "
						"log starts, or the log lacks the probe's lines "
						"(masked or lost). It probes here" +
						(c.registers ? ", and registers," : "") +
						" with the log masked.");
			guess(i, otherwise(other));
			if (c.needs == prereq::probe) {
				if (new_node) {
					model_.nodes.push_back(c.after.nodes[c.node]);
					declare(c.node);
				}
				if (!model_.loaded)
					add("insmod");
				else if (!new_node)
					add("bind", c.node);
			}
			if (c.registers)
				add("checker register", c.node);
			add("logmask " + std::to_string(c.mask), {}, {},
			    {c.mask == model_.mask ? "Back to the levels that the log shows."
						   : mask_change(c.mask)});
			model_.mask = c.mask;
		}
		set_mask(c.mask);
		for (const answer &a : c.answers)
			answer_with(a);
		add(c.cmd.verb, c.node, c.cmd.args, c.notes);
		explains(c.taken, c.lacks);
		if (!c.lacks.empty())
			guess(plan_.items.back(),
			      other ? otherwise(other)
				    : "No other command logs these lines with " +
					      std::to_string(kMayLack) +
					      " or fewer of its own lacking.");
		const auto coproc = model_.coproc;
		const unsigned mask = model_.mask;
		model_ = c.after;
		model_.coproc = coproc;
		model_.mask = mask;
		take(c.taken);
	}

	// Brings an entry to what an answer needs, with a coproc line if it is
	// not there yet.
	void answer_with(const answer &a)
	{
		std::vector<std::string> why;
		std::string line = model_.set(a, &why);
		if (!line.empty())
			add(std::move(line), {}, {}, std::move(why));
	}

	const std::vector<message> &log_;
	std::vector<bool> used_;
	std::size_t first_ = 0;
	system_state model_;
	std::optional<int32_t> last_role_;
	plan plan_;
	unsigned implied_ = 0; // commands the log implies but does not show
	unsigned lacked_ = 0;  // lines the log lacks
};

} // namespace

plan reconstruct(const std::vector<message> &messages)
{
	return reconstruction(messages).run();
}

} // namespace from_log
