#!/usr/bin/env bash
# The real window under Xvfb, driven through WebKitWebDriver. Uses the program
# that scripts/build.sh built; builds nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=${MORVALEN_BIN:-$PWD/build/morvalen}
[[ -x $BIN ]] || { echo "window: $BIN is missing; build first" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "window: WebKitWebDriver is missing (webkit2gtk-driver)" >&2; exit 1; }
export MORVALEN_BIN=$BIN
exec xvfb-run -a -s "-screen 0 1400x900x24" node --test --test-concurrency=1 tests/window/
