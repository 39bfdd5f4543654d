#!/usr/bin/env bash
# Tests against a build with sanitizers, where any report fails the run.
#   scripts/test_sanitized.sh          AddressSanitizer and UndefinedBehaviorSanitizer (build/asan): the
#                                      C++ unit tests, with leak checks, and the Python suite
#   scripts/test_sanitized.sh thread   ThreadSanitizer (build/tsan): the C++ unit tests
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

if [ "${1:-address}" = thread ]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIRN_SANITIZE=thread -DLIRN_BUILD_PYTHON=OFF >/dev/null
  cmake --build build/tsan -j"$jobs"
  # The pool's fork test starts threads in a forked child, which the sanitizer refuses unless told.
  cd build/tsan
  TSAN_OPTIONS=halt_on_error=1:die_after_fork=0:second_deadlock_stack=1 \
    ctest --output-on-failure -j"$(nproc)" --no-tests=error --timeout 600
  exit
fi

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIRN_SANITIZE=address,undefined,float-cast-overflow \
  -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
cmake --build build/asan -j"$jobs"

checks=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:$checks ctest --output-on-failure -j"$(nproc)" --no-tests=error --timeout 600)

# The Python suite imports the checked extension from a package folder of its own, ahead of the one
# installed in .venv. Python is not built with the sanitizer, so its runtime is preloaded, together
# with the C++ runtime whose exception functions it wraps (Python itself does not load that). Leak
# checks are off: the interpreter keeps its objects alive at exit by design. pytest captures the
# standard error of the process, so reports go to files, shown here when there are any.
package=build/asan/python/lirn_factor_rs
reports=build/asan/python-reports
rm -rf "$package" "$reports"
mkdir -p "$package" "$reports"
cp python/lirn_factor_rs/*.py "$package"/
cp build/asan/_lirn_factor_rs*.so "$package"/
export PYTHONPATH="$root/build/asan/python${PYTHONPATH:+:$PYTHONPATH}"
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)"
export ASAN_OPTIONS="detect_leaks=0:$checks:log_path=$root/$reports/report"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$root/$reports/report"
.venv/bin/python -c "import lirn_factor_rs._lirn_factor_rs as m, sys; sys.exit(not m.__file__.startswith('$root/$package'))" ||
  { echo "the checked extension is not the one imported"; exit 1; }
status=0
.venv/bin/python -m pytest -q -p no:cacheprovider tests/python || status=$?
if compgen -G "$reports/report*" >/dev/null; then
  cat "$reports"/report*
  echo "sanitizer reports while running the Python suite"
  exit 1
fi
exit "$status"
