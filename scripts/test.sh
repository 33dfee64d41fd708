#!/usr/bin/env bash
# Sets the machine up, builds the release preset and runs every test; the exit
# status is ctest's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/build.sh
exec ctest --preset release
