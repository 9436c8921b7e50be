// The whole ANALYZE & ALIGN road as the user sees it: three tracks of one source, each
// with its window open, play on a host timeline; the button is pressed in one window,
// the worker thread analyses, and every window follows through to the corrected group.

#include "EditorTestSupport.h"
#include "MessageLoop.h"

#include "editor/TracksListModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace phasewell;
using namespace phasewell::testing;
using Probe = PhasewellEditorProbe;
using ButtonState = PrimaryActionButton::State;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int blocksPerTick = 12; // about 66 ms of audio between two ticks of the windows
constexpr double tickMs = 66.0;
constexpr int group = 6;
constexpr size_t signalLength = (size_t) (26 * sampleRate);

// `x` arriving `delay` samples later, scaled by `gain` (negative: inverted wiring).
std::vector<float> delayed (const std::vector<float>& x, size_t delay, float gain)
{
    std::vector<float> out (x.size(), 0.0f);
    for (size_t n = delay; n < x.size(); ++n)
        out[n] = gain * x[n - delay];
    return out;
}

// Each track plays its own microphone's signal at the shared play head.
class SourcePlayer
{
public:
    SourcePlayer (std::vector<TestTrack*> playedTracks, std::vector<std::vector<float>> trackSignals)
        : tracks (std::move (playedTracks)), signals (std::move (trackSignals))
    {
        for (auto* track : tracks)
            track->processor->setPlayHead (&head);
    }

    ~SourcePlayer()
    {
        for (auto* track : tracks)
            track->processor->setPlayHead (nullptr);
    }

    void play (int numBlocks)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (1, blockSize);
        for (int b = 0; b < numBlocks; ++b)
        {
            for (size_t t = 0; t < tracks.size(); ++t)
            {
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (0, i, signals[t][(size_t) (head.time + i) % signalLength]);
                tracks[t]->processor->processBlock (buffer, midi);
            }
            head.advance (blockSize);
        }
    }

    TestPlayHead head;

private:
    std::vector<TestTrack*> tracks;
    std::vector<std::vector<float>> signals;
};

// Waits, at most 20 s, until the instance's status is no longer `status`.
AnalysisStatus waitWhile (PhaseInstanceState& state, AnalysisStatus status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (state.status.load() == status && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return state.status.load();
}

struct Frame
{
    ButtonState state;
    juce::String progressText;
};

// The states one window went through, each once, in order.
std::vector<ButtonState> distinct (const std::vector<Frame>& frames)
{
    std::vector<ButtonState> states;
    for (const auto& f : frames)
        if (states.empty() || states.back() != f.state)
            states.push_back (f.state);
    return states;
}
} // namespace

TEST (EditorRoad, AnalyzeAndAlignFromOneWindowCorrectsTheGroupInEveryWindow)
{
    ScopedEditorClock clock;

    // An overhead (reference), a snare microphone 37 samples later and a kick
    // microphone 92 samples later whose cable swaps the polarity.
    auto source = bandLimitedNoise (signalLength, 601, 0.15f);
    const auto hits = decayingBursts (signalLength, (size_t) (0.37 * sampleRate), sampleRate, 602);
    for (size_t i = 0; i < signalLength; ++i)
        source[i] += hits[i];

    const auto options = [] (const char* name, bool reference)
    {
        TestTrack::Options o;
        o.group = group;
        o.name = name;
        o.reference = reference;
        o.channels = 1;
        o.blockSize = blockSize;
        return o;
    };
    TestTrack overhead (options ("Overhead", true)), snare (options ("Snare", false)), kick (options ("Kick", false));
    std::vector<TestTrack*> tracks { &overhead, &snare, &kick };
    SourcePlayer player (tracks, { source, delayed (source, 37, 0.8f), delayed (source, 92, -0.7f) });
    player.head.time = (int64_t) sampleRate;

    snare.set ("captureLengthSeconds", 15.0f);
    std::vector<PhasewellEditor*> windows;
    for (auto* t : tracks)
        windows.push_back (&t->openEditor());

    std::vector<std::vector<Frame>> frames (windows.size());
    const auto tickAll = [&]
    {
        clock.advance (tickMs);
        for (size_t w = 0; w < windows.size(); ++w)
        {
            const auto before = tracks[w]->state().status.load();
            tick (*windows[w]);
            const auto after = tracks[w]->state().status.load();
            auto& button = Probe::analyzeButton (*windows[w]);
            frames[w].push_back ({ button.getDisplayState(), button.getProgressText() });

            if (before == after && after == AnalysisStatus::analyzing)
            {
                EXPECT_EQ (button.getDisplayState(), PrimaryActionButton::analyzing) << "window " << w;
            }
            if (before == after && after == AnalysisStatus::capturing)
            {
                EXPECT_EQ (button.getDisplayState(), PrimaryActionButton::capturing) << "window " << w;
            }
        }
    };

    player.play (blocksPerTick);
    tickAll();
    for (auto* w : windows)
        ASSERT_EQ (Probe::analyzeButton (*w).getDisplayState(), PrimaryActionButton::analyze);

    Probe::analyzeButton (*windows[1]).triggerClick();
    phasewell::testing::runMessageLoopFor (20);
    ASSERT_NE (overhead.state().status.load(), AnalysisStatus::ready) << Probe::guideText (*windows[1]);

    // The windows tick at the pace the audio plays; while the worker holds the status
    // the test waits on the engine, not on a window's timer.
    const auto allAnalyzeAgain = [&]
    {
        return std::all_of (windows.begin(), windows.end(), [] (PhasewellEditor* w)
                            { return Probe::analyzeButton (*w).getDisplayState() == PrimaryActionButton::analyzeAgain; });
    };
    // The host plays four times faster than real time: the worker, which looks at the
    // captures every 25 ms, sees each of them several times per second of audio.
    auto nextBlocks = std::chrono::steady_clock::now();
    for (int cycle = 0; cycle < 2000 && ! allAnalyzeAgain(); ++cycle)
    {
        nextBlocks += std::chrono::microseconds ((int) (tickMs * 1000.0 / 4.0));
        std::this_thread::sleep_until (nextBlocks);
        player.play (blocksPerTick);

        auto& state = overhead.state();
        double seconds = 0.0;
        if (state.status.load() == AnalysisStatus::capturing && overhead.processor->captureProgress (seconds) >= 1.0f)
            waitWhile (state, AnalysisStatus::capturing);
        else if (state.status.load() == AnalysisStatus::analyzing)
            waitWhile (state, AnalysisStatus::analyzing);

        tickAll();
    }

    const auto analyzing = PrimaryActionButton::analyzing;
    for (size_t w = 0; w < windows.size(); ++w)
    {
        SCOPED_TRACE ("window " + std::to_string (w));
        auto states = distinct (frames[w]);

        // Optional steps: PRESS PLAY when a tick fell before the first played block, and
        // ANALYZING when the worker finished between two ticks.
        std::erase (states, PrimaryActionButton::pressPlay);
        const bool sawAnalyzing = std::find (states.begin(), states.end(), analyzing) != states.end();
        std::erase (states, analyzing);
        EXPECT_EQ (states, (std::vector<ButtonState> { PrimaryActionButton::analyze, PrimaryActionButton::capturing,
                                                       PrimaryActionButton::aligned, PrimaryActionButton::analyzeAgain }));
        if (sawAnalyzing)
        {
            const auto all = distinct (frames[w]);
            const auto at = std::find (all.begin(), all.end(), analyzing);
            EXPECT_EQ (at[-1], PrimaryActionButton::capturing);
            EXPECT_EQ (at[1], PrimaryActionButton::aligned);
        }

        // The counter runs up through the capture.
        std::vector<juce::String> counts;
        for (const auto& f : frames[w])
            if (f.state == PrimaryActionButton::capturing && (counts.empty() || counts.back() != f.progressText))
                counts.push_back (f.progressText);
        ASSERT_GE (counts.size(), 10u);
        EXPECT_TRUE (counts.front() == "0 / 15 S" || counts.front() == "1 / 15 S") << counts.front();
        EXPECT_TRUE (counts.back() == "14 / 15 S" || counts.back() == "15 / 15 S") << counts.back();
        for (size_t i = 1; i < counts.size(); ++i)
            EXPECT_LT (counts[i - 1].getIntValue(), counts[i].getIntValue());

        // The rows show the measured lags and the inverted kick microphone.
        auto& window = *windows[w];
        const auto& members = Probe::members (window);
        ASSERT_EQ (members.size(), 3u);
        const auto context = trackslist::rowContextFor (members, true);
        const auto rowOf = [&] (const TestTrack& t)
        {
            for (const auto& m : members)
                if (m.instanceId == t.id())
                    return trackslist::describeRow (m, context);
            return trackslist::RowView {};
        };
        EXPECT_EQ (rowOf (overhead).offset.text, "0.00 ms");
        EXPECT_EQ (rowOf (snare).offset.text, "0.77 ms");
        EXPECT_EQ (rowOf (snare).polarity.text, "NORMAL");
        EXPECT_EQ (rowOf (kick).offset.text, "1.92 ms");
        EXPECT_EQ (rowOf (kick).polarity.text, "INVERT");
        EXPECT_EQ (trackslist::countLine (members, context), "3 TRACKS  /  2 CORRECTED");

        EXPECT_EQ (Probe::guideLevel (window), guide::success);
        EXPECT_TRUE (Probe::guideText (window).startsWith ("Done. 2 of 2 tracks corrected")) << Probe::guideText (window);
        EXPECT_TRUE (Probe::guideText (window).endsWith (". Switch to ORIGINAL to compare.")) << Probe::guideText (window);
    }

    for (auto* t : tracks)
        t->closeEditor();
    PhaseSessionCoordinator::instance().clearGroupHistory (group);
}
