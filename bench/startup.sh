#!/usr/bin/env bash
# Whole-process timings of pallwick on its own Xvfb; a benchmark, not part of CI.
#   bench/startup.sh [RUNS]      (RUNS: runs per timed command, default 200)
# Targets:
#   `pallwick ping`, `state`, `focus left` within 0.5 ms of a trivial C++ program, 50 windows
#   `pallwick workspace 2`, 50 windows     command sent to last window moved: under 16 ms
#   `pallwick version`                     within 0.5 ms of a trivial C++ program
#   idle window manager with 10 windows    under 0.1 % of a core over 60 s, under 30 MB resident
#   idle bar beside it                     the same
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
runs=${1:-200}
build=$PWD/build/rel
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALLWICK_TESTS=OFF >/dev/null
cmake --build "$build" -j "${PALLWICK_JOBS:-2}" --target pallwick pallwickd pallwick-bar pallwick-x11 \
  x_test_client >/dev/null
pallwick=$build/programs/pallwick
client=$build/tests/x_test_client

tmp=$(mktemp -d)
children=()
stop_children() {
  local i
  for ((i = ${#children[@]} - 1; i >= 0; i--)); do
    kill "${children[i]}" 2>/dev/null || true
    wait "${children[i]}" 2>/dev/null || true
  done
  children=()
}
xvfb=
trap 'stop_children; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
export HOME=$tmp/home PALLWICK_DATA=$tmp/data PALLWICK_CONFIG=$tmp/pallwick.toml PALLWICK_NO_BAR=1

. bench/xvfb.sh
start_xvfb

# Mean wall time of one whole run of a command, in milliseconds.
mean_ms() {
  local start=$EPOCHREALTIME i
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
  awk -v a="$start" -v b="$EPOCHREALTIME" -v n="$runs" 'BEGIN { printf "%.3f", (b - a) * 1000 / n }'
}
# "ok" or "MISSED" for an awk condition on numbers.
verdict() { awk "BEGIN { print (($1) ? \"ok\" : \"MISSED\") }"; }

# A test client with COUNT windows that reports what happens to them on fd $reports.
start_windows() {
  local count=$1 args=() i
  for ((i = 0; i < count; i++)); do args+=(--window --title "w$i" --geometry 300x200+$((i * 20))+$((i * 10))); done
  rm -f "$tmp/in" "$tmp/out"; mkfifo "$tmp/in" "$tmp/out"
  exec {hold}<>"$tmp/in" {reports}<>"$tmp/out"
  "$client" --report "${args[@]:1}" <"$tmp/in" >"$tmp/out" &
  children+=($!)
  for ((i = 0; i < count; i++)); do read -r -t 10 -u "$reports" _; done
}
# Reads reports until none comes for half a second.
drain() { while read -r -t 0.5 -u "$reports" _; do :; done; }
# Milliseconds from sending the command to the report of the last of COUNT windows changing;
# "none" when not all changed within 2 s.
switch_ms() {
  local count=$1 verb id
  shift
  drain
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  declare -A moved=()
  while [ ${#moved[@]} -lt "$count" ]; do
    read -r -t 2 -u "$reports" verb id _ || { echo none; return; }
    moved[$id]=1
  done
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", (b - a) * 1000 }'
}
wait_until() { local i; for ((i = 0; i < 100; i++)); do "$@" >/dev/null 2>&1 && return; sleep 0.1; done; return 1; }

echo "== pallwick version beside a trivial C++ program ($runs runs each)"
printf 'int main() { return 0; }\n' >"$tmp/trivial.cpp"
g++ -O2 -o "$tmp/trivial" "$tmp/trivial.cpp"
trivial=$(mean_ms "$tmp/trivial")
version=$(mean_ms "$pallwick" version)
echo "trivial $trivial ms, pallwick version $version ms: $(verdict "$version - $trivial <= 0.5")"

echo "== pallwick with 50 windows"
start_windows 50
"$pallwick" run >"$tmp/pallwick.log" 2>&1 &
wm=$!
children+=("$wm")
wait_until "$pallwick" ping || { echo "pallwick did not answer"; tail "$tmp/pallwick.log"; exit 1; }
ping=$(mean_ms "$pallwick" ping)
state=$(mean_ms "$pallwick" state)
command=$(mean_ms "$pallwick" focus left)
to2=$(switch_ms 50 "$pallwick" workspace 2)
to1=$(switch_ms 50 "$pallwick" workspace 1)
"$pallwick" stop >/dev/null
wait "$wm" || true
stop_children

echo "== idle pallwick and its bar with 10 windows, 60 s"
start_windows 10
env -u PALLWICK_NO_BAR "$pallwick" run >"$tmp/pallwick-idle.log" 2>&1 &
wm=$!
children+=("$wm")
wait_until "$pallwick" ping
bar=
for ((i = 0; i < 100; i++)); do
  bar=$(pgrep -P "$wm" -x pallwick-bar || true)
  [ -n "$bar" ] && break
  sleep 0.1
done
drain
sleep 2
# Nanoseconds on a processor, summed over the process's threads: the tick counts of
# /proc/PID/stat are 10 ms each, too coarse for 0.1 % of a minute. Idle, no thread comes or goes.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%d", s }'; }
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# Percent of a core from two readings over 60 s.
percent() { awk -v t=$(($2 - $1)) 'BEGIN { printf "%.3f", t / 60e9 * 100 }'; }
wm_before=$(cpu_ns "$wm") bar_before=${bar:+$(cpu_ns "$bar")}
sleep 60
idle=$(percent "$wm_before" "$(cpu_ns "$wm")")
wm_rss=$(rss_mb "$wm")
echo "idle pallwick: $idle % of a core, $wm_rss MB resident: $(verdict "$idle < 0.1 && $wm_rss < 30")"
if [ -n "$bar" ]; then
  bar_idle=$(percent "$bar_before" "$(cpu_ns "$bar")")
  bar_rss=$(rss_mb "$bar")
  echo "idle bar: $bar_idle % of a core, $bar_rss MB resident: $(verdict "$bar_idle < 0.1 && $bar_rss < 30")"
else
  echo "idle bar: pallwick-bar did not start"
fi
"$pallwick" stop >/dev/null
wait "$wm" || true
stop_children

echo "pallwick ping $ping ms, state $state ms, focus left $command ms (trivial $trivial ms):" \
  "$(verdict "$ping - $trivial <= 0.5 && $state - $trivial <= 0.5 && $command - $trivial <= 0.5")"
echo "workspace switch, last of 50 windows moved: pallwick $to2 / $to1 ms"
if [ "$to2" != none ] && [ "$to1" != none ]; then
  worst=$(awk -v a="$to2" -v b="$to1" 'BEGIN { print (a > b ? a : b) }')
  echo "under 16 ms: $(verdict "$worst < 16")"
fi
