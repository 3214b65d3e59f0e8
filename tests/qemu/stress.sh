#!/bin/sh
# The kernel stress stage, run by the guest's /init with the stand-ins
# loaded: for SECONDS seconds, concurrent readers of every file of both
# devices, writers of odd and page-sized text, the checker's operations,
# coprocessor failures that make reads sleep in retries, unbind/bind and
# unload/load of the driver; then an unload of the driver while readers
# still sleep in retries. Prints "@@stress NAME COUNT" per loop and
# "@@stress-unload OK|FAILED: why"; the kernel log is checked by the caller.
#
#   stress.sh MODULE.ko SECONDS
module=$1
seconds=$2
name=pavex_sh366003_battct
drv=/sys/bus/platform/drivers/sinowealth,sh366003
ctl=/sys/kernel/debug/pavex_batt_aut_checker/ctl
glink=/sys/kernel/debug/tolvane_oem_glink
counts=/tmp/stress-counts
krun="battct-krun --node sh0 --node sh1 $module"
: >"$counts"

# Both batteries answer; registration and every operation succeed.
answers() {
	$krun - >/dev/null <<EOF
coproc ic_type 0 status=0 type=7
coproc ic_type 1 status=0 type=8
coproc sn 0 status=0 sn=303132333435363778941bcdef
coproc sn 1 status=0 sn=53414d504c453123a584b5c6
coproc uid 0 status=0 uid=00112233445566778899aabbccddeeff00112233
coproc uid 1 status=0 uid=0102030405060708
coproc act_sign 0 status=0 sig=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c
coproc original_mark 0 status=0 mark=0
coproc original_mark 1 status=0 mark=1
coproc auth 0 status=0 auth=1
coproc auth 1 status=0 auth=0
coproc act_lock 0 status=0 lock=1
coproc act_lock 1 status=0 lock=0
EOF
}

# One request to the checker stand-in; the answer is read and dropped.
checker() {
	printf '%s' "$*" | (exec 3<>"$ctl" && cat >&3 && cat <&3) >/dev/null 2>&1
}

register() {
	checker register sh0
	checker register sh1
}

# Runs a step until the deadline, then records how often it ran.
loop() { # NAME STEP...
	local what=$1 n=0
	shift
	while [ "$(date +%s)" -lt "$deadline" ]; do
		"$@" >/dev/null 2>&1
		n=$((n + 1))
	done
	echo "$what $n" >>"$counts"
}

read_all() { # DEVICE
	for f in ic_type uid batt_type sn auth actsig org_spar actsig_lock; do
		cat "/sys/devices/platform/$1/$f"
	done
}

write_odd() { # DEVICE
	local d=/sys/devices/platform/$1
	printf '0123456789ABCDEF\n' >"$d/sn"
	printf 'x' >"$d/sn"
	printf '64\n' >"$d/actsig"
	printf -- '-1' >"$d/org_spar"
	printf '1' >"$d/actsig_lock"
	printf '0\n' >"$d/org_spar"
}

write_page() { # DEVICE
	local d=/sys/devices/platform/$1
	head -c 4096 /dev/zero | tr '\0' 'A' >"$d/actsig"
	head -c 4096 /dev/urandom >"$d/sn"
}

operations() { # DEVICE
	for op in get_ic_type get_ic_uuid get_batt_type get_batt_sn certification set_act_signature; do
		checker "$op $1"
	done
	checker "prepare $1 0"
	checker "prepare $1 2"
	checker "get_batt_safe_info $1 2"
	checker "set_batt_safe_info $1 3 1"
}

rebind() { # DEVICE
	echo "$1" >"$drv/unbind"
	echo "$1" >"$drv/bind"
	checker register "$1"
}

reload() {
	rmmod "$name"
	insmod "$module"
	register
}

# Retries sleep 500 ms after each failed attempt.
fail_some() {
	echo 3 >"$glink/fail"
	sleep 1
}

insmod "$module" || { echo "@@stress-unload FAILED: insmod"; exit 1; }
answers
register
deadline=$(($(date +%s) + seconds))
for dev in sh0 sh1; do
	loop "read-$dev-a" read_all $dev &
	loop "read-$dev-b" read_all $dev &
	loop "write-odd-$dev" write_odd $dev &
	loop "write-page-$dev" write_page $dev &
	loop "operations-$dev" operations $dev &
done
loop rebind-sh1 rebind sh1 &
loop reload reload &
loop failures fail_some &
wait
insmod "$module" 2>/dev/null
register

# Every read now sleeps in retries; the unload must wait for them and succeed.
echo 1000000 >"$glink/fail"
for dev in sh0 sh1; do
	for f in ic_type uid sn actsig; do
		cat "/sys/devices/platform/$dev/$f" >/dev/null 2>&1 &
	done
done
sleep 1
if why=$(rmmod "$name" 2>&1); then
	echo "@@stress-unload OK"
else
	echo "@@stress-unload FAILED: $why"
fi
wait
echo 0 >"$glink/fail"
while read -r what n; do
	echo "@@stress $what $n"
done <"$counts"
