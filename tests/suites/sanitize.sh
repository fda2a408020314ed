#!/usr/bin/env bash
# The C++ tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer:
# any memory error, undefined behaviour or leak fails the test that caused it.
set -uo pipefail
cd "$(dirname "$0")/../.."
scripts/build-sanitize.sh >/dev/null || { echo "sanitizer build failed"; exit 1; }
source tests/sanitize/options.sh
cd build-asan && ctest --output-on-failure -j"$(nproc)" ${SANITIZE_CTEST_EXCLUDE:+-E "$SANITIZE_CTEST_EXCLUDE"}
