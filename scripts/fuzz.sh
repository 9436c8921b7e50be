#!/usr/bin/env bash
# Builds the saved-state fuzzer (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole plug-in, JUCE included, with JUCE's
# assertions on) in its own build folder and runs it for a bounded time, seeded with
# states saved by real processors, among them every member of real analyses.
# Any crash, leak, hang, excessive memory use, sanitizer report or JUCE assertion fails
# the run.
#   PHASEWELL_FUZZ_SECONDS  run time in seconds (default 90)
#   PHASEWELL_FUZZ_BUILD    build folder (default build-fuzz)
#   PHASEWELL_FUZZ_SEED     libFuzzer seed (default 1, so runs are repeatable)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PHASEWELL_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${PHASEWELL_FUZZ_SECONDS:-90}"

CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target phasewell_state_fuzzer phasewell_state_seeds

seeds="$build/seeds"
corpus="$build/corpus"
findings="$build/findings"
rm -rf "$seeds" "$findings"
mkdir -p "$corpus" "$findings"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

"$build/phasewell_state_seeds" "$seeds"

# A state after an analysis at 96 kHz is about 160 kB (the transient excerpts grow with
# the rate); the length limit leaves room above it, and mutations work on whole states
# from the start instead of on their first few kilobytes.
echo "Fuzzing setStateInformation for ${seconds} s (findings go to $findings)"
"$build/phasewell_state_fuzzer" "$corpus" "$seeds" \
    -dict="$root/fuzz/state.dict" \
    -seed="${PHASEWELL_FUZZ_SEED:-1}" \
    -max_total_time="$seconds" \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 \
    -max_len=262144 \
    -len_control=0 \
    -artifact_prefix="$findings/" \
    -print_final_stats=1
