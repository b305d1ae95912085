#!/usr/bin/env bash
# Sets up, builds and starts the player: scripts/run.sh [folder-or-file]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "${CORVANE_BUILD_DIR:-$here/build}/corvane" "$@"
