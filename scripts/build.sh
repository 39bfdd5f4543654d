#!/usr/bin/env bash
# Builds the extension into .venv and the C++ unit tests into build/cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/pip install -q --no-build-isolation --no-deps .
cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIRN_BUILD_PYTHON=OFF >/dev/null
cmake --build build/cpp -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
