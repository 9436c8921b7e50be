#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test suite:
# the Release build (unit, integration and VST3 host tests), the JUCE-free libraries
# under ThreadSanitizer and under Address/UndefinedBehaviorSanitizer, the plug-in's and
# the editor's tests under ThreadSanitizer and as a Debug build under
# Address/UndefinedBehaviorSanitizer, and a bounded fuzz run of the saved-state loader.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

jobs="$(nproc)"

with_display() {
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a "$@"
    else
        "$@"
    fi
}

run_ctest() {
    with_display ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

# Runs a test program whose JUCE assertions and leak reports only print: any of them
# fails the step as a failed test would.
run_checked() {
    local log
    log="$(mktemp)"
    if ! with_display "$@" 2>&1 | tee "$log"; then
        rm -f "$log"
        return 1
    fi
    if grep -E "JUCE Assertion failure|Leaked objects detected" "$log"; then
        rm -f "$log"
        echo "JUCE reported assertions or leaks in $1" >&2
        return 1
    fi
    rm -f "$log"
}

echo "=== Release build and tests ==="
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build"
run_ctest "$root/build"

for sanitizer in thread address,undefined; do
    dir="$root/build-san-${sanitizer//,/-}"
    echo "=== JUCE-free libraries under sanitizer: $sanitizer ==="
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPHASEWELL_WITH_JUCE=OFF -DPHASEWELL_BENCHMARKS=OFF -DPHASEWELL_SANITIZE="$sanitizer"
    cmake --build "$dir"
    run_ctest "$dir"
done

# The plug-in's own tests (processor, coordinator, worker, state, editor) under
# ThreadSanitizer: there the audio, worker and message threads meet through JUCE. The
# allocation-counting realtime tests are left out: they replace the global operator new,
# which the sanitizer's runtime provides itself.
echo "=== Plug-in and editor tests under sanitizer: thread ==="
tsan_dir="$root/build-san-thread-plugin"
cmake -S "$root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPHASEWELL_BENCHMARKS=OFF -DPHASEWELL_SANITIZE=thread
cmake --build "$tsan_dir" --target phasewell_plugin_tests phasewell_editor_tests
for tests in plugin/phasewell_plugin_tests editor/phasewell_editor_tests; do
    TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" with_display "$tsan_dir/tests/$tests" --gtest_brief=1
done

# Processors and windows made, used and destroyed as hosts do, with JUCE's assertions
# and leak detector on (Debug). The allocation-counting realtime tests replace the
# global operator new, which the address sanitizer owns, so they are left out here.
dir="$root/build-debug-asan"
echo "=== Plug-in and editor tests, Debug, under sanitizer: address,undefined ==="
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPHASEWELL_BENCHMARKS=OFF \
    -DPHASEWELL_SANITIZE=address,undefined
cmake --build "$dir" --target phasewell_plugin_tests phasewell_editor_tests
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
run_checked "$dir/tests/plugin/phasewell_plugin_tests"
# One look-and-feel test edits a label that is on no screen, and JUCE asserts when the
# label's text editor takes the keyboard focus; it runs in the Release suite above.
run_checked "$dir/tests/editor/phasewell_editor_tests" \
    --gtest_filter=-LookAndFeelTest.LabelsWithABackgroundAreMonoValueBoxes

if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "=== Saved-state fuzzing ==="
    "$root/scripts/fuzz.sh"
fi
echo "=== All test suites passed ==="
