#!/bin/sh
# The fault-injection stage, run in the guest of a kernel with failslab, on
# the demo board (sh0 of role 0, sh1 of role 1), with the stand-ins loaded
# and the driver not. It fails the N-th slab allocation of one bind of sh0,
# for N = 1, 2, 3, ... until a bind has none left to fail; then the same for
# one load of the module (which probes both devices). After each step the
# call must have failed cleanly or succeeded, with no bad kernel line; a
# bound device may lack its files only where the driver logged "sysfs
# create fail"; and both devices must be bound with every file readable, or
# be made so by a normal bind or load. Last, kmemleak must find nothing.
# Prints KTAP version 1: one test per path, with the number of allocations
# it walked.
#
#   faults.sh MODULE.ko BAD-LINES
# BAD-LINES: an extended regular expression of the kernel lines that fail a
# step. failnth (tests/qemu/guest/failnth.c) must be on the PATH.
module=$1
bad=$2
name=pavex_sh366003_battct
drv=/sys/bus/platform/drivers/sinowealth,sh366003
files="ic_type uid batt_type sn auth actsig org_spar actsig_lock"
# A path with more allocations than this is taken for one that never ends.
limit=5000
log=/tmp/faults.log

# fail-nth alone picks the failure; GFP_KERNEL allocations are failed too.
# Each failure is logged with the stack that met it.
echo N >/sys/kernel/debug/failslab/ignore-gfp-wait
echo 2 >/sys/kernel/debug/failslab/verbose

# Each check below sets $why to what is wrong, or empties it: no subshell
# per check, since a fork costs much in the kernels that run this stage.

bound() { # DEVICE
	[ -e "/sys/devices/platform/$1/driver" ]
}

check_reads() { # DEVICE
	local f line
	why=
	for f in $files; do
		# A failed show fails the read; a text without a newline still read.
		{ read -r line || [ -n "$line" ]; } <"/sys/devices/platform/$1/$f" 2>/dev/null ||
			{ why="$1/$f does not read"; return; }
	done
}

# The step's kernel log, less what a load with a failed allocation may print
# about the symbol it was resolving.
check_log() {
	local line
	why=
	line=$(grep -v -E 'Unknown symbol [^ ]+ \(err -12\)' "$log" | grep -E -m1 "$bad") &&
		why="kernel log: $line"
}

# After a faulted call, a device is unbound, or bound with all its files,
# or bound with none where probe logged that it could not create them.
check_files() { # DEVICE ROLE
	why=
	bound "$1" || return 0
	if [ -e "/sys/devices/platform/$1/ic_type" ]; then
		check_reads "$1"
	elif ! grep -q "sh_battct_probe sysfs create fail role=$2" "$log"; then
		why="$1 is bound without files and the driver did not log it"
	fi
}

# Makes one call (failnth's arguments) with its N-th allocation failed:
# sets $result and $injected, and leaves the call's kernel log in $log.
faulted() { # N write FILE TEXT | N load MODULE.ko
	local out
	dmesg -c >/dev/null
	out=$(failnth "$@" 2>&1)
	dmesg -c >"$log"
	set -- $out
	result=$2
	injected=$4
	if [ "$1 $3" != "result injected" ]; then
		why="failnth: $out"
		return
	fi
	check_log
	[ -z "$why" ] || return
	check_files sh0 0
	[ -z "$why" ] || return
	check_files sh1 1
}

# The normal state: both devices bound with every file readable.
check_normal() {
	local dev
	why=
	for dev in sh0 sh1; do
		bound $dev || { why="$dev is not bound"; return; }
		[ -e "/sys/devices/platform/$dev/ic_type" ] || { why="$dev has no files"; return; }
		check_reads $dev
		[ -z "$why" ] || return
	done
}

# Where the faulted call did not leave the normal state, a normal call
# (a command line) must bring it back, with a clean log.
recover() { # WHAT COMMAND...
	local what=$1
	shift
	check_normal
	[ -n "$why" ] || return 0
	"$@" 2>/dev/null || { why="a normal $what after it failed"; return; }
	dmesg -c >"$log"
	check_normal
	[ -n "$why" ] || check_log
	[ -z "$why" ] || why="after a normal $what: $why"
}

# ---- one bind of sh0 --------------------------------------------------------
bind_step() { # N
	faulted "$1" write "$drv/bind" sh0
	[ -z "$why" ] || return
	if [ "$result" -ge 0 ]; then
		bound sh0 || { why="bind answered $result and sh0 is not bound"; return; }
	elif bound sh0; then
		why="bind answered $result and sh0 is bound"
		return
	fi
	# Linux's bind file answers a failed probe's own result.
	if grep -q 'sh_battct_probe probe begin' "$log" && ! grep -q 'sh_battct_probe probe end' "$log" &&
		[ "$result" != -12 ]; then
		why="probe failed and bind answered $result, not -12"
		return
	fi
	recover bind rebind
	[ -z "$why" ] || return
	echo sh0 >"$drv/unbind"
}

rebind() {
	! bound sh0 || echo sh0 >"$drv/unbind"
	echo sh0 >"$drv/bind"
}

# ---- one load of the module -------------------------------------------------
load_step() { # N
	faulted "$1" load "$module"
	[ -z "$why" ] || return
	if [ "$result" -eq 0 ]; then
		[ -d /sys/module/$name ] || { why="the load answered 0 and the module is not there"; return; }
	elif [ -d /sys/module/$name ]; then
		why="the load answered $result and the module is there"
		return
	fi
	recover load reload
	[ -z "$why" ] || return
	rmmod $name 2>/dev/null || why="the module does not unload"
}

reload() {
	[ ! -d /sys/module/$name ] || rmmod $name
	insmod "$module"
}

# Runs STEP for N = 1, 2, ... until a call has nothing left to fail.
walk() { # NUMBER NAME STEP
	local n=1
	while [ $n -le $limit ]; do
		$3 $n
		if [ -n "$why" ]; then
			echo "# $2 with allocation $n failed: $why"
			sed 's/^/# /' "$log"
			echo "not ok $1 $2"
			return 1
		elif [ "$injected" = no ]; then
			echo "# $2: $((n - 1)) slab allocations walked"
			echo "ok $1 $2"
			return
		fi
		n=$((n + 1))
	done
	echo "# $2: still failing allocations after $limit"
	echo "not ok $1 $2"
	return 1
}

echo "KTAP version 1"
echo "1..3"
if insmod "$module"; then
	echo sh0 >"$drv/unbind"
	walk 1 bind bind_step
	rmmod $name
else
	echo "# the module does not load"
	echo "not ok 1 bind"
fi
walk 2 load load_step

leaks=/sys/kernel/debug/kmemleak
if [ ! -e $leaks ]; then
	echo "ok 3 leaks # SKIP no kmemleak in this kernel"
else
	# An object is reported only by a scan that starts 5 s after its
	# allocation: the second starts that long after the last step.
	sleep 5 &
	echo scan >$leaks
	wait $!
	echo scan >$leaks
	cat $leaks >"$log"
	if [ -s "$log" ]; then
		sed 's/^/# /' "$log"
		echo "not ok 3 leaks"
	else
		echo "ok 3 leaks"
	fi
fi
