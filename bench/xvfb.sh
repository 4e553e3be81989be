# Sourced by the benchmark scripts: start_xvfb starts an Xvfb of its own on a free display
# (its fifo and log in $tmp), sets `xvfb` to its pid and exports DISPLAY.
start_xvfb() {
  local n
  mkfifo "$tmp/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension RANDR -noreset -nolisten tcp \
    3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  read -r -t 20 n <"$tmp/display" || { cat "$tmp/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$n"
}
