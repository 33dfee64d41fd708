#!/usr/bin/env bash
# Sets the machine up and builds the release preset; both README commands
# start with this.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
