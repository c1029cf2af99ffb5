#!/bin/bash
# One intake run: the daemon on cores 2-5 (4 workers) in a network namespace
# of its own, a million keys reserved, then probe_intake.py on core 14.
# usage (root): unshare -n bench/intake/run_intake.sh DAEMON BENCH OFFSET
set -eu
daemon=$1 bench=$2 offset=$3
here=$(dirname "$0")
ip link set lo up
taskset -c 2-5 "$daemon" 2>/dev/null &
pid=$!
for _ in $(seq 100); do ss -ltn | grep -q ':56789 ' && break; sleep 0.05; done
taskset -c 8-11 "$bench" -t reserve -c 48 -P 16 -n 1000000 --threads 4 --keep > /dev/null
taskset -c 14 python3 "$here/probe_intake.py" "$bench" "$offset" 8
kill -INT "$pid"
wait "$pid" || true
