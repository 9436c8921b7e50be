#pragma once

// Shared pieces of the editor tests, the editor benchmark and the screenshot tool: real
// processors held as a host holds them, their windows, a clock the tests step, and
// analysis results written into members' states the way the worker publishes them.

#include "editor/EditorClock.h"
#include "editor/PhasewellEditor.h"
#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"
#include "plugin/ProcessorTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Reaches the window's private state: the tests drive the tick and read what it decided.
struct PhasewellEditorProbe
{
    static void tick (PhasewellEditor& e) { e.timerCallback(); }
    static void updateGuide (PhasewellEditor& e) { e.updateGuide(); }
    static void refreshGroupOverview (PhasewellEditor& e) { e.refreshGroupOverview(); }
    static void startAnalysis (PhasewellEditor& e) { e.startAnalysis(); }
    static void showGroupEditor (PhasewellEditor& e) { e.showGroupEditor(); }
    static juce::PopupMenu groupMenu (PhasewellEditor& e) { return e.buildGroupMenu(); }
    static juce::PopupMenu polarityMenu (PhasewellEditor& e) { return e.buildPolarityMenu(); }
    static void groupMenuChosen (PhasewellEditor& e, int id) { e.groupMenuChosen (id); }
    static void polarityMenuChosen (PhasewellEditor& e, int id) { e.polarityMenuChosen (id); }
    static void applyGroupEdit (int group, const juce::String& text, juce::Colour colour) { PhasewellEditor::applyGroupEdit (group, text, colour); }
    static const juce::String& guideText (const PhasewellEditor& e) { return e.guideText; }
    static int guideLevel (const PhasewellEditor& e) { return e.guideLevel; }
    static float guideProgress (const PhasewellEditor& e) { return e.guideProgress; }
    static bool canAnalyze (const PhasewellEditor& e) { return e.canAnalyze; }
    static const juce::String& errorMessage (const PhasewellEditor& e) { return e.errorMessage; }
    static std::uint32_t messageUntilMs (const PhasewellEditor& e) { return e.messageUntilMs; }
    static std::uint32_t alignedHoldUntilMs (const PhasewellEditor& e) { return e.alignedHoldUntilMs; }
    static std::uint32_t resetConfirmUntilMs (const PhasewellEditor& e) { return e.resetConfirmUntilMs; }
    static const std::vector<phasewell::PhaseGroupMemberSnapshot>& members (const PhasewellEditor& e) { return e.groupMembers; }
    static std::uint32_t compareTrackId (const PhasewellEditor& e) { return e.compareTrackId; }
    static float listScroll (const PhasewellEditor& e) { return e.listScroll; }
    static void setListScroll (PhasewellEditor& e, float scroll) { e.listScroll = scroll; }
    static int listHeight (const PhasewellEditor& e) { return e.listHeight; }
    static phasewell::GroupChip& groupChip (PhasewellEditor& e) { return e.groupChip; }
    static phasewell::SegmentButton& timeButton (PhasewellEditor& e) { return e.timeButton; }
    static phasewell::SegmentButton& polarityButton (PhasewellEditor& e) { return e.polarityButton; }
    static phasewell::IconButton& trimButton (PhasewellEditor& e) { return e.trimButton; }
    static phasewell::IconButton& settingsButton (PhasewellEditor& e) { return e.settingsButton; }
    static juce::Label& sessionLabel (PhasewellEditor& e) { return e.sessionLabel; }
    static phasewell::CompareSwitch& compareSwitch (PhasewellEditor& e) { return e.compareSwitch; }
    static phasewell::PrimaryActionButton& analyzeButton (PhasewellEditor& e) { return e.analyzeButton; }
    static phasewell::IconButton& helpButton (PhasewellEditor& e) { return e.helpButton; }
    static juce::TextButton& resetButton (PhasewellEditor& e) { return e.resetButton; }
    static juce::Component& helpOverlay (PhasewellEditor& e) { return e.helpOverlay; }
    static float scale (const PhasewellEditor& e) { return e.getTransform().mat00; }
};

namespace phasewell::testing
{
// The editor clock is JUCE's millisecond counter, which wraps every 2^32 ms.
constexpr double counterWrap = 4294967296.0;

// Half the counter, 2^31 ms (24.9 days): a deadline compared by the signed difference
// reads as ahead again this long after it has passed.
constexpr double halfCounter = counterWrap / 2.0;

// Replaces the editor's clock while it lives; time moves only when the test says so.
class ScopedEditorClock
{
public:
    explicit ScopedEditorClock (double startMs = 1.0e6) : now (startMs)
    {
        editorclock::setSourceForTesting ([this] { return now; });
    }
    ~ScopedEditorClock() { editorclock::setSourceForTesting ({}); }

    void advance (double ms) { now += ms; }
    void set (double ms) { now = ms; }

    double now;
};

// One plug-in instance as a host holds it, with its window when opened. The window goes
// before the processor, as in a host.
class TestTrack
{
public:
    struct Options
    {
        int group = 0;
        juce::String name;
        bool reference = false;
        int channels = 2;
        double sampleRate = 48000.0;
        int blockSize = 256;
        bool prepared = true;
    };

    explicit TestTrack (const Options& options) : processor (std::make_unique<PhasewellProcessor>())
    {
        setParameter (*processor, "groupId", (float) options.group);
        setParameter (*processor, "phaseReference", options.reference ? 1.0f : 0.0f);
        setParameter (*processor, "uiScale", 3.0f); // "100%": Auto depends on the display
        if (options.prepared)
            phasewell::testing::prepare (*processor, options.sampleRate, options.blockSize, options.channels);
        if (options.name.isNotEmpty())
            setName (options.name);
        processor->syncGroupSettings();
    }

    ~TestTrack() { closeEditor(); }

    TestTrack (const TestTrack&) = delete;
    TestTrack& operator= (const TestTrack&) = delete;

    PhasewellEditor& openEditor()
    {
        if (editor == nullptr)
            editor.reset (dynamic_cast<PhasewellEditor*> (processor->createEditorIfNeeded()));
        return *editor;
    }

    // As a host's wrapper does: the processor hears of it before the window goes.
    void closeEditor()
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    void setName (const juce::String& name, juce::Colour colour = {})
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = name;
        properties.colour = colour;
        processor->updateTrackProperties (properties);
    }

    void set (const char* parameterId, float rawValue)
    {
        setParameter (*processor, parameterId, rawValue);
        processor->syncGroupSettings();
    }

    PhaseInstanceState& state() { return *processor->instanceState; }
    std::uint32_t id() const { return processor->instanceState->instanceId; }

    std::unique_ptr<PhasewellProcessor> processor;
    std::unique_ptr<PhasewellEditor> editor;
};

inline void tick (PhasewellEditor& editor) { PhasewellEditorProbe::tick (editor); }

// One channel's published values; the defaults are a well-fitting, applied correction.
struct PublishedChannel
{
    double offsetSamples = 0.0;
    double match = 0.9;
    int polarity = 1;
    int polarityNoTime = 1;
    double fitBefore = 0.4;
    double fitAfter = 0.9;
    double groupGain = 0.0;
    double groupGainNoTime = 0.0;
    double fittedSeconds = 0.0;
    bool delayAvailable = true;
    bool autoPolarity = false;
    bool autoTime = true;
    bool wave = true;
};

struct PublishedResults
{
    std::uint32_t token = 0x1234;
    bool wasReference = false;
    int members = 2;
    bool autoCorrection = true;
    bool analysedStereoSplit = false;
    AnalysisStatus status = AnalysisStatus::complete;
    std::array<PublishedChannel, 2> channels {};
};

// Writes results into a member's state in the worker's order: the values first, the
// status last.
inline void publish (PhaseInstanceState& state, const PublishedResults& results)
{
    const double rate = state.sampleRate.load() > 0.0 ? state.sampleRate.load() : 48000.0;
    const double latency = (double) std::lround (0.005 * rate); // the largest correction delay
    const int channels = std::clamp (state.numChannels.load(), 1, 2);

    {
        std::lock_guard<std::mutex> lock (state.resultsMutex);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < PhaseInstanceState::overviewSlices; ++k)
            {
                const float envelope = (float) std::exp (-0.03 * (k % 48)) * (0.6f + 0.3f * (float) c);
                state.waveMax[(size_t) c][(size_t) k] = envelope * (float) (0.5 + 0.5 * std::abs (std::sin (k * 0.7)));
                state.waveMin[(size_t) c][(size_t) k] = -envelope * (float) (0.4 + 0.6 * std::abs (std::cos (k * 0.9)));
            }
    }

    for (int c = 0; c < channels; ++c)
    {
        const auto& ch = results.channels[(size_t) c];
        state.waveAvailable[(size_t) c].store (ch.wave);
        state.offset[(size_t) c].store (ch.offsetSamples);
        state.match[(size_t) c].store (ch.match);
        state.polarityNoTime[(size_t) c].store (ch.polarityNoTime);
        state.fitBefore[(size_t) c].store (ch.fitBefore);
        state.fitAfter[(size_t) c].store (ch.fitAfter);
        state.groupGain[(size_t) c].store (ch.groupGain);
        state.groupGainNoTime[(size_t) c].store (ch.groupGainNoTime);
        state.fittedSeconds[(size_t) c].store (ch.fittedSeconds);
        state.autoPolarity[(size_t) c].store (ch.autoPolarity);
        state.delayAvailable[(size_t) c].store (ch.delayAvailable);
        state.delay[(size_t) c].store (ch.delayAvailable ? std::clamp (latency - ch.offsetSamples, 0.0, 2.0 * latency) : latency);
        state.autoTime[(size_t) c].store (ch.autoTime);
        state.polarity[(size_t) c].store (ch.polarity);
    }

    state.members.store (results.members);
    state.key.store (0x1001u + 2u * state.instanceId);
    state.analysedStereoSplit.store (results.analysedStereoSplit);
    state.wasReference.store (results.wasReference);
    state.resultSampleRate.store (rate);
    state.token.store (results.token);
    state.autoCorrection.store (results.autoCorrection);
    state.failureReason.store (FailureReason::none);
    state.status.store (results.status);
}

// A 150 ms excerpt around the reference's loudest moment, as the worker publishes it: a
// decaying tone burst that starts `lagSamples` after the anchor, with the given sign.
inline void writeTransient (PhaseInstanceState& state, double lagSamples, float sign = 1.0f, std::int64_t anchor = 480000)
{
    const double rate = state.sampleRate.load() > 0.0 ? state.sampleRate.load() : 48000.0;
    const auto half = (std::int64_t) (0.075 * rate);
    std::vector<float> excerpt ((size_t) (2 * half), 0.0f);
    for (size_t i = 0; i < excerpt.size(); ++i)
    {
        const double t = ((double) i - (double) half - lagSamples) / rate;
        if (t >= 0.0)
            excerpt[i] = sign * (float) (std::exp (-t / 0.004) * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * t + 1.2));
    }

    std::lock_guard<std::mutex> lock (state.resultsMutex);
    state.transient[0] = excerpt;
    state.transient[1] = state.numChannels.load() >= 2 ? excerpt : std::vector<float>();
    state.transientStart = anchor - half;
    state.transientAnchor = anchor;
}

// What an analysis measures of the group sum as a whole. The worker stores the same values
// into every member, once per channel; all stay 0 when the group could not be solved.
struct GroupGains
{
    double lowEnd = 0.0;       // dB, with the time and polarity correction
    double lowEndNoTime = 0.0; // dB, with the polarity correction alone
    double fittedSeconds = 0.0;
};

// Results of one analysis of the whole group: the reference (first track) and the others
// with the given offsets in samples.
inline void publishGroup (const std::vector<TestTrack*>& tracks, std::uint32_t token, const std::vector<double>& offsets = {},
                          const GroupGains& gains = {})
{
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        PublishedResults results;
        results.token = token;
        results.members = (int) tracks.size();
        results.wasReference = i == 0;
        const double offset = i < offsets.size() ? offsets[i] : 0.0;
        for (auto& ch : results.channels)
        {
            ch.offsetSamples = i == 0 ? 0.0 : offset;
            ch.fitAfter = i == 0 ? 1.0 : 0.88;
            ch.autoTime = i != 0;
            ch.delayAvailable = i != 0;
            ch.groupGain = gains.lowEnd;
            ch.groupGainNoTime = gains.lowEndNoTime;
            ch.fittedSeconds = gains.fittedSeconds;
        }
        writeTransient (tracks[i]->state(), i == 0 ? 0.0 : offset);
        publish (tracks[i]->state(), results);
    }
}
} // namespace phasewell::testing

namespace phasewell::testing
{
// A shared host timeline that plays noise through every track in blocks, as a host plays
// a song through the tracks of a session.
class TimelinePlayer
{
public:
    explicit TimelinePlayer (std::vector<TestTrack*> playedTracks, int hostBlockSize = 256)
        : tracks (std::move (playedTracks)), blockSize (hostBlockSize), noise (bandLimitedNoise (48000, 7, 0.3f))
    {
        for (auto* track : tracks)
            track->processor->setPlayHead (&head);
    }

    ~TimelinePlayer()
    {
        for (auto* track : tracks)
            track->processor->setPlayHead (nullptr);
    }

    // Plays `numBlocks` blocks through every track.
    void play (int numBlocks)
    {
        juce::MidiBuffer midi;
        for (int b = 0; b < numBlocks; ++b)
        {
            for (auto* track : tracks)
            {
                const int channels = track->processor->getTotalNumOutputChannels();
                buffer.setSize (channels, blockSize, false, false, true);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, noise[(size_t) ((head.time + i) % (int64_t) noise.size())]);
                track->processor->processBlock (buffer, midi);
            }
            head.advance (blockSize);
        }
    }

    void playSeconds (double seconds, double sampleRate = 48000.0)
    {
        play ((int) std::ceil (seconds * sampleRate / blockSize));
    }

    TestPlayHead head;

private:
    std::vector<TestTrack*> tracks;
    int blockSize;
    std::vector<float> noise;
    juce::AudioBuffer<float> buffer;
};
} // namespace phasewell::testing
