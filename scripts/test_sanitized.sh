#!/usr/bin/env bash
# Builds the C++ unit tests with AddressSanitizer and UndefinedBehaviorSanitizer into build/asan and
# runs them: any memory error, leak or undefined behaviour fails the test that reaches it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIRN_BUILD_PYTHON=OFF \
  -DLIRN_SANITIZE=address,undefined,float-cast-overflow >/dev/null
cmake --build build/asan -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1
(cd build/asan && ctest --output-on-failure -j"$(nproc)" --no-tests=error)
