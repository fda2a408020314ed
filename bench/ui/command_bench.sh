#!/usr/bin/env bash
# Command reply times while many tabs stream, in the real window under Xvfb. Uses the
# program scripts/build.sh built.
set -euo pipefail
cd "$(dirname "$0")/../.."
export MORVALEN_BIN=${MORVALEN_BIN:-$PWD/build/morvalen}
[[ -x $MORVALEN_BIN ]] || { echo "bench: $MORVALEN_BIN is missing; build first" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1400x900x24" node bench/ui/command_bench.mjs
