#!/usr/bin/env bash
# From a workspace hotkey pressed through XTest to the last window's configure event, both
# ways, on its own Xvfb with a Release build; a benchmark, not part of CI.
#   bench/hotkey.sh [ROUNDS [COUNT...]]   (default: 20 rounds; 50 and 300 windows)
# Targets: under 5 ms median both ways with 50 windows; 300 windows within 6x of 50.
# Also prints the processor time pallwick and the X server spend on one round trip.
# PALLWICK_TRACE=1 keeps pallwick's log of the runs at trace level: each placement pass and
# each apply with its timings.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
rounds=${1:-20}
shift || true
counts=("${@:-50}")
[ $# -eq 0 ] && counts=(50 300)
build=$PWD/build/rel
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALLWICK_TESTS=OFF -DPALLWICK_BENCH=ON >/dev/null
cmake --build "$build" -j "${PALLWICK_JOBS:-2}" --target pallwick pallwickd pallwick-x11 \
  x_test_client hotkey_driver >/dev/null
pallwick=$build/programs/pallwick
client=$build/tests/x_test_client
driver=$build/bench/hotkey_driver

tmp=$(mktemp -d)
wm='' client_pid='' xvfb=''
stop() { # PID...
  local p
  for p in "$@"; do
    [ -n "$p" ] || continue
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}
trap 'stop "$wm" "$client_pid" "$xvfb"; rm -rf "$tmp"' EXIT
export HOME=$tmp/home PALLWICK_DATA=$tmp/data PALLWICK_CONFIG=$tmp/pallwick.toml PALLWICK_NO_BAR=1

. bench/xvfb.sh
start_xvfb

wait_until() { local i; for ((i = 0; i < 100; i++)); do "$@" >/dev/null 2>&1 && return; sleep 0.1; done; return 1; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Milliseconds of processor time per round trip from two tick counts.
per_round() { awk -v t=$(($2 - $1)) -v hz="$(getconf CLK_TCK)" -v n="$rounds" 'BEGIN { printf "%.1f", t / hz * 1000 / (n + 1) }'; }
verdict() { awk "BEGIN { print (($1) ? \"ok\" : \"MISSED\") }"; }

declare -A park back
for count in "${counts[@]}"; do
  args=()
  for ((i = 0; i < count; i++)); do args+=(--window --title "w$i" --geometry 300x200+$((i % 60 * 20))+$((i % 40 * 10))); done
  rm -f "$tmp/in" "$tmp/out"; mkfifo "$tmp/in" "$tmp/out"
  exec {hold}<>"$tmp/in" {ids}<>"$tmp/out"
  "$client" "${args[@]:1}" <"$tmp/in" >"$tmp/out" &
  client_pid=$!
  windows=()
  for ((i = 0; i < count; i++)); do read -r -t 20 -u "$ids" id; windows+=("$id"); done
  log=$tmp/pallwick-$count.log
  if [ -n "${PALLWICK_TRACE:-}" ]; then
    PALLWICK_LOG=trace "$pallwick" run >"$log" 2>&1 &
  else
    "$pallwick" run >"$log" 2>&1 &
  fi
  wm=$!
  wait_until "$pallwick" ping || { echo "pallwick did not answer"; tail "$log"; exit 1; }
  # Every window managed before the clock starts.
  wait_until bash -c "[ \$('$pallwick' windows 2>/dev/null | grep -c x_test_client) -ge $count ]"
  wm_before=$(ticks "$wm") x_before=$(ticks "$xvfb")
  read -r _ p_med p_max _ b_med b_max < <("$driver" "$rounds" "${windows[@]}" | paste -sd' ')
  wm_after=$(ticks "$wm") x_after=$(ticks "$xvfb")
  park[$count]=$p_med back[$count]=$b_med
  echo "$count windows: park median $p_med ms, worst $p_max ms; back median $b_med ms, worst $b_max ms"
  echo "  processor per round trip: pallwick $(per_round "$wm_before" "$wm_after") ms, X server $(per_round "$x_before" "$x_after") ms"
  "$pallwick" stop >/dev/null
  wait "$wm" || true
  wm=''
  if [ -n "${PALLWICK_TRACE:-}" ]; then
    cp "$log" "/tmp/pallwick-hotkey-$count.log"
    echo "  log: /tmp/pallwick-hotkey-$count.log"
  fi
  exec {hold}>&- {ids}>&-
  stop "$client_pid"
  client_pid=''
done

if [ -n "${park[50]:-}" ]; then
  echo "50 windows under 5 ms median both ways: $(verdict "${park[50]} < 5 && ${back[50]} < 5")"
fi
if [ -n "${park[50]:-}" ] && [ -n "${park[300]:-}" ]; then
  echo "300 windows within 6x of 50: park $(verdict "${park[300]} <= 6 * ${park[50]}"), back $(verdict "${back[300]} <= 6 * ${back[50]}")"
fi
