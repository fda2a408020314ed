#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite. Exits non-zero when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
scripts/build.sh || exit 1

failed=()

echo "== C++ format (clang-format)"
scripts/check_format.sh || failed+=(format)

echo "== C++ tests (ctest)"
(cd build && ctest --output-on-failure -j"$(nproc)") || failed+=(ctest)

echo "== UI tests (vitest)"
(cd ui && NO_COLOR=1 npm test --silent) || failed+=(vitest)

echo "== UI lint"
(cd ui && NO_COLOR=1 npm run lint --silent) || failed+=(lint)

for suite in tests/suites/*.sh; do
  [[ -e $suite ]] || continue
  echo "== $(basename "$suite" .sh)"
  bash "$suite" || failed+=("$(basename "$suite" .sh)")
done

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
