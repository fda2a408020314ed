#!/usr/bin/env bash
# Installs what is missing, builds, and starts Morvalen. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/morvalen "$@"
