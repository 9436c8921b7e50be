#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in (Release) and installs the VST3
# bundle where Linux hosts look for it (~/.vst3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target Phasewell_VST3

bundle="$build/Phasewell_artefacts/Release/VST3/Phasewell.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Phasewell.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Phasewell.vst3"
