// The plug-in window's work on the message thread with a full group: 16 stereo tracks
// holding the results of one analysis. One refresh tick (snapshot, controls, guide,
// buttons), and one paint of the whole window at 100 % with the software renderer.

#include "EditorTestSupport.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{
constexpr int group = 0;
constexpr int memberCount = 16;

// Sixteen stereo tracks of one group with published results; the window is opened on
// the second one, as on any track but the reference.
struct FullGroup
{
    FullGroup()
    {
        for (int i = 0; i < memberCount; ++i)
        {
            TestTrack::Options options;
            options.group = group;
            options.name = "Mic " + juce::String (i + 1);
            options.reference = i == 0;
            tracks.push_back (std::make_unique<TestTrack> (options));
        }

        std::vector<TestTrack*> all;
        std::vector<double> offsets;
        for (auto& t : tracks)
        {
            all.push_back (t.get());
            offsets.push_back (7.5 * (double) offsets.size());
        }
        publishGroup (all, 0x5151, offsets);
        tick (tracks[1]->openEditor());
    }

    PhasewellEditor& editor() { return *tracks[1]->editor; }

    std::vector<std::unique_ptr<TestTrack>> tracks;
};

void editorTick (benchmark::State& state)
{
    FullGroup full;
    auto& editor = full.editor();
    for (auto _ : state)
        tick (editor);
}

void wholeWindowPaint (benchmark::State& state)
{
    FullGroup full;
    auto& editor = full.editor();
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (editorTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (wholeWindowPaint)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
