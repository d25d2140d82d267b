#!/bin/sh
# with-xvfb.sh PROGRAM [ARGS...]
#
# Runs PROGRAM with DISPLAY set to an Xvfb of its own. Xvfb picks a free
# display number itself (-displayfd) and names it once it accepts clients, so
# tests that start at the same moment never race for one number. Xvfb is
# stopped before this script returns, with PROGRAM's exit status.
set -u
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvik-xvfb-XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$tmp/display" >"$tmp/log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT INT TERM
# The number arrives with its line end once the server is ready (bounded: a
# loaded machine may take seconds).
tries=0
until grep -q '^[0-9][0-9]*$' "$tmp/display" 2>/dev/null; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ $tries -ge 600 ]; then
        echo "Xvfb did not start:" >&2
        cat "$tmp/log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done
DISPLAY=":$(cat "$tmp/display")"
export DISPLAY
"$@"
status=$?
exit $status
