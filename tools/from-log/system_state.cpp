// SPDX-License-Identifier: GPL-2.0
#include "system_state.h"

#include "script.h"

namespace from_log {

system_state::system_state()
{
	for (unsigned p = 0; p < prop_count; p++)
		for (entry &e : coproc[p])
			e.bytes.assign(kProps[p].bytes, 0);
}

void system_state::bind(node &n, bool files)
{
	n = node{n.role};
	n.bound = true;
	n.bound_at = ++binds;
	n.files = files;
}

void system_state::unbind(node &n)
{
	n = node{n.role};
}

namespace {

// A number that the lines leave out: the entry's, if the outcome holds for
// it, or else the outcome's fallback, said in why.
template <typename Number>
Number settle(Number now, const outcome &o, const std::string &what, std::vector<std::string> *why)
{
	if (o.holds(now))
		return now;
	why->push_back("The log does not show " + what + ": " + std::to_string(o.fallback) +
		       " stands in, as " + o.why + ".");
	return Number(o.fallback);
}

} // namespace

std::string system_state::set(const answer &a, std::vector<std::string> *why)
{
	const prop_info &info = kProps[a.prop];
	const std::string prop = info.name;
	entry &e = coproc[a.prop][a.role];
	if (a.fails) {
		std::string line =
			"coproc fail " + prop + " " + std::to_string(SH_BATTCT_GLINK_ATTEMPTS);
		if (a.fail_ret)
			line += " ret=" + std::to_string(*a.fail_ret);
		else
			why->push_back("Every attempt fails; the log does not give their result: "
				       "the default stands in.");
		return line;
	}
	std::string fields;
	int32_t status = a.status.value_or(e.status);
	if (!a.status && a.status_outcome)
		status = settle(e.status, *a.status_outcome, prop + "'s status", why);
	if (status != e.status) {
		fields += " status=" + std::to_string(status);
		e.status = status;
	}
	int64_t value = a.value.value_or(e.value);
	if (!a.value && a.value_outcome)
		value = settle(e.value, *a.value_outcome, prop + " " + info.field, why);
	if (!info.bytes && value != e.value) {
		fields += std::string(" ") + info.field + "=" + std::to_string(value);
		e.value = value;
	}
	if (a.bytes) {
		std::vector<uint8_t> padded = *a.bytes;
		padded.resize(info.bytes, 0);
		const bool counted = a.prop == uid;
		if (padded != e.bytes || (counted && e.value != int64_t(a.bytes->size()))) {
			std::vector<uint8_t> shown = *a.bytes;
			// A signature is zero-padded: its trailing zeros go without saying.
			while (a.prop == act_sign && !shown.empty() && !shown.back())
				shown.pop_back();
			fields += std::string(" ") + info.field + "=" +
				  scenario::hex_upper(shown.data(), shown.size());
			e.bytes = padded;
			if (counted)
				e.value = int64_t(a.bytes->size());
		}
	}
	if (a.uid_too_long && e.value <= int64_t(BATT_CT_UID_LEN)) {
		fields += " len=" + std::to_string(BATT_CT_UID_LEN + 1);
		e.value = BATT_CT_UID_LEN + 1;
		why->push_back("The log shows only that the unique id is longer than " +
			       std::to_string(BATT_CT_UID_LEN) + " bytes.");
	}
	return fields.empty() ? "" : "coproc " + prop + " " + std::to_string(a.role) + fields;
}

} // namespace from_log
