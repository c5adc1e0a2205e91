#!/usr/bin/env bash
# Runs inside xvfb-run: starts the real window, waits for the page's first line ("js") in the log
# file and then for a painted frame (a screenshot of more than 16 colours), records the window list,
# and closes the program with SIGTERM. Waits stretch with the machine's load (load average per core).
# Usage: window_smoke.sh <selvane> <out dir>; HOME and XDG_* point at a fresh folder.
set -u
selvane=$1
out=$2
"$selvane" >"$out/stdout.txt" 2>"$out/stderr.txt" &
pid=$!
logs="$XDG_DATA_HOME/org.selvane.desktop/logs"
# Half-second rounds to wait: 60 s on an idle machine, more on a busy one.
rounds=$(awk -v n="$(nproc)" '{ f = $1 / n; if (f < 1) f = 1; printf "%d", 120 * f }' /proc/loadavg)
seen=no
for _ in $(seq 1 "$rounds"); do
  if grep -qsE '^[^ ]+ +[A-Z]+ js: ' "$logs"/selvane-*.log; then
    seen=yes
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
echo "$seen" >"$out/js-line.txt"
# The page draws after its first line: take screenshots until one shows it (or the time is up).
for _ in $(seq 1 "$rounds"); do
  import -window root "$out/screen.png"
  colours=$(identify -format %k "$out/screen.png" 2>/dev/null || echo 0)
  ((colours > 16)) && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
xwininfo -root -tree >"$out/windows.txt" 2>&1
kill -TERM "$pid" 2>/dev/null
wait "$pid"
echo $? >"$out/exit-status.txt"
