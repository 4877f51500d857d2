#!/usr/bin/env bash
# Installs what is missing, builds the Release tree and starts the server with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
echo "run: configuring build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "run: building"
cmake --build build/release --target halvodb-server tolva -- -l "$(nproc)"
exec ./build/release/host/halvodb-server "$@"
