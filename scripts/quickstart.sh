#!/usr/bin/env bash
# Sets up, builds the extension and runs the quickstart example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
.venv/bin/pip install -q --no-build-isolation --no-deps .
.venv/bin/python examples/quickstart.py
