#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test suite:
# the Release build (unit, integration and VST3 host tests), the JUCE-free libraries
# under ThreadSanitizer and under Address/UndefinedBehaviorSanitizer, the plug-in's and
# the editor's tests under ThreadSanitizer, and a bounded fuzz run of the saved-state loader.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

jobs="$(nproc)"

run_ctest() {
    local dir="$1"
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a ctest --test-dir "$dir" --output-on-failure -j "$jobs"
    else
        ctest --test-dir "$dir" --output-on-failure -j "$jobs"
    fi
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
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" xvfb-run -a "$tsan_dir/tests/$tests" --gtest_brief=1
    else
        TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$tsan_dir/tests/$tests" --gtest_brief=1
    fi
done

if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "=== Saved-state fuzzing ==="
    "$root/scripts/fuzz.sh"
fi
echo "=== All test suites passed ==="
