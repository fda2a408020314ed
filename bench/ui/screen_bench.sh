#!/usr/bin/env bash
# On-screen figures of the real window beside xterm and the same terminal engine in a plain
# Chromium page, all in one Xvfb screen. Uses the program scripts/build.sh built.
# BENCH_ONLY=Morvalen,xterm,page picks terminals; BENCH_PARTS=keys,flood,cpu,memory,payloads (the
# default; memory1 for one tab alone, phases for where a key's time goes, through --automation)
# picks figures; BENCH_KEYS sets the keys of each latency round.
set -euo pipefail
cd "$(dirname "$0")/../.."
export MORVALEN_BIN=${MORVALEN_BIN:-$PWD/build/morvalen}
[[ -x $MORVALEN_BIN ]] || { echo "bench: $MORVALEN_BIN is missing; build first" >&2; exit 1; }
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "bench: python3-xlib is missing (scripts/setup.sh)" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1400x1100x24" /usr/bin/python3 bench/ui/screen_bench.py
