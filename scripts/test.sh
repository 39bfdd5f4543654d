#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ unit tests (ctest); both suites against a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the C++ tests with ThreadSanitizer; the Python
# suite (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
(cd build/cpp && ctest --output-on-failure -j"$(nproc)" --no-tests=error)
scripts/test_sanitized.sh
scripts/test_sanitized.sh thread
# Run from tests/ so that the installed package, not the source folder, is imported.
.venv/bin/python -m pytest -q tests/python "$@"
