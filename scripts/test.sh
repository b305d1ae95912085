#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
cd "${CORVANE_BUILD_DIR:-$here/build}"
status=0
ctest --output-on-failure --parallel "$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ]; then
    # A long run's log is often cut in the middle: the failed rows again, last.
    echo "Failed rows:"
    grep -h -A2 -E "^(FAIL!|XPASS)" Testing/Temporary/LastTest.log 2>/dev/null | head -n 200 || true
fi
exit "$status"
