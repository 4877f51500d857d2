#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them with ctest. Arguments go to ctest, e.g. `./test.sh -R transport`.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
echo "test: configuring build/test"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DHALVO_TESTS=ON -DHALVO_SANITIZE=ON -DHALVO_WERROR=ON >/dev/null
echo "test: building"
# -l keeps ninja from starting jobs while the machine is already busy (several trees built at once).
cmake --build build/test -- -l "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)" "$@"
