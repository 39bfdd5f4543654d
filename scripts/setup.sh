#!/usr/bin/env bash
# Installs the system packages and the Python environment (.venv) that building and testing need.
set -euo pipefail
cd "$(dirname "$0")/.."

# g++ brings the sanitizer runtimes (libasan, libubsan, libtsan) that scripts/test_sanitized.sh uses.
SYSTEM_PACKAGES="g++ cmake ninja-build pkg-config libicu-dev libgtest-dev python3-venv python3-dev"
missing=""
for p in $SYSTEM_PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

PY=${PYTHON:-python3}
[ -x .venv/bin/python ] || "$PY" -m venv .venv
if [ ! -f .venv/.deps-installed ] || [ requirements-dev.txt -nt .venv/.deps-installed ]; then
  .venv/bin/pip install -q --upgrade pip
  .venv/bin/pip install -q -r requirements-dev.txt
  touch .venv/.deps-installed
fi
