#!/usr/bin/env bash
# Runs inside xvfb-run: starts the real window, waits for the page's first line ("js") in the log
# file, takes a screenshot of the screen, records the window list, and closes the program with
# SIGTERM. Usage: window_smoke.sh <selvane> <out dir>; HOME and XDG_* point at a fresh folder.
set -u
selvane=$1
out=$2
"$selvane" >"$out/stdout.txt" 2>"$out/stderr.txt" &
pid=$!
logs="$XDG_DATA_HOME/org.selvane.desktop/logs"
seen=no
for _ in $(seq 1 120); do
  if grep -qsE '^[^ ]+ +[A-Z]+ js: ' "$logs"/selvane-*.log; then
    seen=yes
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
echo "$seen" >"$out/js-line.txt"
# Let the page finish drawing after its first line.
sleep 2
import -window root "$out/screen.png"
xwininfo -root -tree >"$out/windows.txt" 2>&1
kill -TERM "$pid" 2>/dev/null
wait "$pid"
echo $? >"$out/exit-status.txt"
