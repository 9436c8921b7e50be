/*
 * Pins down what a host and the group coordinator see of a processor: parameters, buses, track
 * properties, capture progress and recommendations. The tests set parameters or instance-state
 * fields directly, let the change through with syncGroupSettings, a coordinator call or a run of
 * the message loop, and then read parameters, state or recorded host notifications. The timer
 * tests need the message loop, because the processor's periodic work happens there. The
 * coordinator is one instance for the whole process, so group tests must first put their
 * processors into the group they address.
 */
#include "MessageLoop.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{
// One row of expectations. Ranges and defaults are in the parameter's own unit, not normalised to
// 0..1.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float interval;
    float defaultValue;
    const char* label;
    bool automatable;
    juce::StringArray choices; // empty for bool and float parameters
    bool isBool;
};

const std::vector<ExpectedParameter>& parameterTable()
{
    // Row order is part of the check, since rows are matched to the host's list by index; a
    // parameter added, removed or moved in the processor needs the same change here. A choice row
    // ends at its number of entries minus one: eight groups give 0 to 7, five window sizes 0 to 4.
    static const std::vector<ExpectedParameter> table {
        { "groupId", "Group", 0, 7, 1, 0, "", true,
          { "Group 1", "Group 2", "Group 3", "Group 4", "Group 5", "Group 6", "Group 7", "Group 8" }, false },
        { "pluginBypassed", "Bypass", 0, 1, 1, 0, "", true, {}, true },
        { "phaseReference", "Phase Reference", 0, 1, 1, 0, "", true, {}, true },
        { "autoCorrectionEnabled", "Automatic Group Correction", 0, 1, 1, 0, "", false, {}, true },
        { "applyAnalysisRecommendation", "Apply Polarity Recommendation", 0, 1, 1, 0, "", true, {}, true },
        { "coherenceEnabled", "Phase Coherence", 0, 1, 1, 1, "", true, {}, true },
        { "polarityInverted", "Invert Polarity", 0, 1, 1, 0, "", true, {}, true },
        { "timeAlignmentEnabled", "Time Alignment", 0, 1, 1, 0, "", true, {}, true },
        { "applyAnalysisTimeAlignment", "Apply Analysis Time Alignment", 0, 1, 1, 0, "", true, {}, true },
        { "delayMilliseconds", "Delay", 0, 50, 0.01f, 0, "ms", true, {}, false },
        { "captureLengthSeconds", "Capture Length", 15, 30, 1, 20, "s", false, {}, false },
        { "alignTime", "Time Alignment Result", 0, 1, 1, 1, "", true, {}, true },
        { "polarityMode", "Polarity Mode", 0, 2, 1, 0, "", true, { "Auto", "Normal", "Invert" }, false },
        { "uiScale", "Window Size", 0, 4, 1, 0, "", false, { "Auto", "80%", "90%", "100%", "115%" }, false },
    };
    return table;
}

// Writing through this reference skips the parameter object, so nothing is clamped, snapped or
// announced to the host; that is how 7.6 or 12 can reach the reading code. The id must exist, as
// the pointer is dereferenced unchecked.
std::atomic<float>& rawValue (PhasewellProcessor& processor, const char* id)
{
    return *processor.parameters.getRawParameterValue (id);
}
} // namespace

TEST (ProcessorParameters, TableOfIdsNamesRangesDefaultsAndFlagsInHostOrder)
{
    PhasewellProcessor processor;
    const auto& hostParameters = processor.getParameters();
    const auto& table = parameterTable();
    // Must stop the test on a mismatch, because the loop indexes the host's list by table row.
    ASSERT_EQ (hostParameters.size(), (int) table.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& expected = table[i];
        SCOPED_TRACE (expected.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (hostParameters[(int) i]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), expected.label);
        EXPECT_EQ (parameter->isAutomatable(), expected.automatable);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.minimum);
        EXPECT_FLOAT_EQ (range.end, expected.maximum);
        EXPECT_FLOAT_EQ (range.interval, expected.interval);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // getDefaultValue is normalised, so it is converted back first: the capture length's 20 s
        // is held as (20 - 15) / 15, about 0.333.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
        EXPECT_FLOAT_EQ (rawValue (processor, expected.id).load(), expected.defaultValue);

        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, expected.isBool);
        // A parameter that isn't a choice must have an empty list in its row, so a choice turned
        // into another type fails here.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            EXPECT_EQ (choice->choices, expected.choices);
        else
            EXPECT_TRUE (expected.choices.isEmpty());
    }

    // Compares pointers: the host's bypass control has to be this very parameter, not a second one
    // with equal values.
    EXPECT_EQ (processor.getBypassParameter(), processor.parameters.getParameter ("pluginBypassed"));
}

TEST (ProcessorParameters, IdentityAndSimpleOverrides)
{
    PhasewellProcessor processor;
    EXPECT_EQ (processor.getName(), "Phasewell");
    // Equals the 50 ms upper end of the delay parameter.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.05);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // VST3 hosts list the one program by name; an empty name fails validation.
    EXPECT_EQ (processor.getProgramName (0), "Default");

    // Both counts are asserted because the bus pointers are dereferenced below.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());

    // createEditor hands ownership to the caller. Declared after the processor, the editor is
    // destroyed before it, as an editor must be.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_NE (editor, nullptr);
}

// These tests build with the plug-in's own compile definitions. A plug-in runs inside
// the host's message loop and must never start one of its own.
TEST (ProcessorParameters, PluginIsBuiltWithoutModalLoops)
{
    EXPECT_EQ (JUCE_MODAL_LOOPS_PERMITTED, 0);
}

TEST (ProcessorParameters, GroupAndReferenceFollowRawValuesByTheReadingRules)
{
    struct Case { float rawGroup; int expectedGroup; };
    // The raw value is rounded, then limited to 0..7: 7.6 rounds to 8 and comes back to 7. 2.5
    // must give 3, which rounding halves to even would miss by giving 2.
    const Case cases[] { { 7.6f, 7 }, { -0.3f, 0 }, { 2.49f, 2 }, { 2.5f, 3 }, { 12.0f, 7 } };

    PhasewellProcessor processor;
    for (const auto& c : cases)
    {
        rawValue (processor, "groupId") = c.rawGroup;
        processor.syncGroupSettings();
        EXPECT_EQ (stateOf (processor).groupId.load(), c.expectedGroup) << "raw " << c.rawGroup;
    }

    // The threshold is strict: exactly 0.5 still reads as off. The last row goes from 1 back to 0,
    // so the flag must also clear.
    for (const auto& [raw, expected] : { std::pair { 0.5f, false }, { 0.51f, true }, { 1.0f, true }, { 0.0f, false } })
    {
        rawValue (processor, "phaseReference") = raw;
        processor.syncGroupSettings();
        EXPECT_EQ (stateOf (processor).isReference.load(), expected) << "raw " << raw;
    }
}

TEST (ProcessorParameters, AutoModeIsReadFromTheParameterOnlyAtConstruction)
{
    PhasewellProcessor processor;
    EXPECT_FALSE (stateOf (processor).autoCorrection.load());

    setParameter (processor, "autoCorrectionEnabled", 1.0f);
    // The sync that carries group and reference into the state must leave this flag alone,
    // although the parameter is now on.
    processor.syncGroupSettings();
    EXPECT_FALSE (stateOf (processor).autoCorrection.load());
}

TEST (ProcessorParameters, CallbacksSetParametersAndNotifyOnlyOnRealChanges)
{
    PhasewellProcessor processor;
    HostNotifications host;
    processor.addListener (&host);
    auto& state = stateOf (processor);
    // Listeners are told the parameter's index rather than its id, so the indices are looked up
    // for counting.
    const int autoIndex = processor.parameters.getParameter ("autoCorrectionEnabled")->getParameterIndex();
    const int alignIndex = processor.parameters.getParameter ("alignTime")->getParameterIndex();

    {
        // The state's callbacks are called with callbackMutex held; the scope ends before the
        // results are read.
        std::lock_guard<std::mutex> lock (state.callbackMutex);
        state.applyAutoCorrection (true);
        state.applyAutoCorrection (true); // every call notifies
        state.applyReference (true);
        state.applyParameter ("alignTime", 1.0f);            // already on: no change, no notification
        state.applyParameter ("alignTime", 1.0f - 5.0e-7f);  // within 1e-6: ignored
        // An unknown id must be ignored without touching another parameter.
        state.applyParameter ("noSuchParameter", 1.0f);
        // The one real change, from 1 to 0, and so the single alignTime notification counted
        // below.
        state.applyParameter ("alignTime", 0.0f);
    }

    EXPECT_GT (rawValue (processor, "autoCorrectionEnabled").load(), 0.5f);
    EXPECT_GT (rawValue (processor, "phaseReference").load(), 0.5f);
    EXPECT_TRUE (state.isReference.load()); // applyReference synchronises at once
    EXPECT_LT (rawValue (processor, "alignTime").load(), 0.5f);

    EXPECT_EQ (std::count (host.parameterChanges.begin(), host.parameterChanges.end(), autoIndex), 2);
    EXPECT_EQ (std::count (host.parameterChanges.begin(), host.parameterChanges.end(), alignIndex), 1);
    // The listener is declared after the processor and destroyed first, so it must be removed or
    // the processor would keep a dangling pointer.
    processor.removeListener (&host);
}

TEST (ProcessorParameters, CoordinatorReachesMembersThroughTheirCallbacks)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    PhasewellProcessor first, second;
    for (auto* p : { &first, &second })
        setParameter (*p, "groupId", 5.0f);
    // Brings the group in the state into step with the parameter, so that the coordinator finds
    // both processors in group 5.
    first.syncGroupSettings();
    second.syncGroupSettings();

    // Naming one member by its instance id must also take the role away from the other.
    coordinator.setGroupReference (5, stateOf (second).instanceId);
    EXPECT_LT (rawValue (first, "phaseReference").load(), 0.5f);
    EXPECT_GT (rawValue (second, "phaseReference").load(), 0.5f);

    coordinator.setGroupAutoCorrection (5, true);
    EXPECT_GT (rawValue (first, "autoCorrectionEnabled").load(), 0.5f);
    EXPECT_TRUE (stateOf (second).autoCorrection.load());

    coordinator.setGroupParameter (5, "alignTime", 0.0f);
    EXPECT_LT (rawValue (first, "alignTime").load(), 0.5f);
    EXPECT_LT (rawValue (second, "alignTime").load(), 0.5f);
}

// Relies on the first processor, constructed earlier, holding the smaller id.
TEST (ProcessorTimer, DuplicateReferencesResolveToTheSmallerIdWithinOneTick)
{
    PhasewellProcessor first, second;
    for (auto* p : { &first, &second })
    {
        setParameter (*p, "groupId", 6.0f);
        setParameter (*p, "phaseReference", 1.0f);
    }

    // No explicit sync here: the timer alone has to read both parameters and settle the clash, so
    // the wait must span at least one tick.
    runMessageLoopFor (700);

    EXPECT_GT (rawValue (first, "phaseReference").load(), 0.5f);
    EXPECT_LT (rawValue (second, "phaseReference").load(), 0.5f);
    EXPECT_FALSE (stateOf (second).isReference.load());
}

TEST (ProcessorTimer, HostHearsOfEachNewCompleteResultOnce)
{
    PhasewellProcessor processor;
    HostNotifications host;
    processor.addListener (&host);
    auto& state = stateOf (processor);
    auto tick = [] { runMessageLoopFor (600); };

    // The same token is kept through the failed and the complete status, which shows that a
    // failure neither notifies the host nor uses the token up.
    state.token = 0x1234'0001u;
    state.status = AnalysisStatus::failed;
    tick();
    EXPECT_EQ (host.stateChanges, 0) << "a failed analysis is not reported";

    state.status = AnalysisStatus::complete;
    tick();
    tick();
    EXPECT_EQ (host.stateChanges, 1);
    EXPECT_EQ (processor.lastNotifiedToken, 0x1234'0001u);

    processor.lastNotifiedToken = 0x1234'0002u; // as a restored state sets it
    // Status is still complete, so the token alone decides whether the host is told.
    state.token = 0x1234'0002u;
    tick();
    EXPECT_EQ (host.stateChanges, 1) << "a restored token is not reported again";

    state.token = 0x1234'0003u;
    tick();
    EXPECT_EQ (host.stateChanges, 2);
    processor.removeListener (&host);
}

TEST (ProcessorTrackProperties, NameIsTrimmedAndMissingValuesGiveEmptyAndZero)
{
    PhasewellProcessor processor;
    auto& state = stateOf (processor);

    juce::AudioProcessor::TrackProperties named;
    named.name = juce::String ("  Kick In \t");
    named.colour = juce::Colour (0xff336699);
    processor.updateTrackProperties (named);
    EXPECT_EQ (state.trackName, "Kick In");
    EXPECT_EQ (state.trackColour.load(), 0xff336699u);

    // Properties without a name or colour must clear the earlier values, not leave them standing.
    processor.updateTrackProperties (juce::AudioProcessor::TrackProperties {});
    EXPECT_EQ (state.trackName, "");
    EXPECT_EQ (state.trackColour.load(), 0u);
}

TEST (ProcessorLayouts, OnlyEqualMonoOrStereoLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in; Set out; bool accepted; };
    // Equal layouts aren't enough: disabled, LCR and quadraphonic pairs match on both sides and
    // are still refused.
    const Case cases[] {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    PhasewellProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    EXPECT_FALSE (processor.isBusesLayoutSupported (juce::AudioProcessor::BusesLayout {}));
}

TEST (ProcessorCaptureProgress, TargetAndShareOfTheCapture)
{
    PhasewellProcessor processor;
    // Starts at -1 so that the 0.0 below proves the call wrote to it.
    double seconds = -1.0;
    EXPECT_EQ (processor.captureProgress (seconds), 0.0f);
    EXPECT_EQ (seconds, 0.0);

    // Prepared without the host's rate details: the target is read at 48 kHz.
    processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor.captureProgress (seconds), 0.0f);
    // 1323000 samples are 30 s at 44.1 kHz; divided by 48000 they read as 27.5625 s.
    EXPECT_DOUBLE_EQ (seconds, 1323000.0 / 48000.0);

    prepare (processor, 48000.0, 256);
    EXPECT_EQ (processor.captureProgress (seconds), 0.0f);
    // Before a capture is armed, the target is 30 s, the longest capture length, not the 20 s
    // default.
    EXPECT_DOUBLE_EQ (seconds, 30.0);

    auto& capture = stateOf (processor).captures[0];
    // 48000 samples make a target of 1 s at this rate. The written count is then set by hand,
    // without audio: 12000 / 48000 gives a share of 0.25.
    ASSERT_TRUE (capture.arm (48000));
    capture.samplesWritten = 12000;
    EXPECT_FLOAT_EQ (processor.captureProgress (seconds), 0.25f);
    EXPECT_DOUBLE_EQ (seconds, 1.0);
    capture.cancel();
}

TEST (ProcessorRecommendations, AutoTimingNeedsAutoModeAlignTimeAndAnAvailableDelay)
{
    PhasewellProcessor processor;
    auto& state = stateOf (processor);
    EXPECT_FALSE (processor.hasAutoRecommendation());

    // Sets index 1 alone, so a check that looked just at index 0 would fail.
    state.autoPolarity[1] = true;
    EXPECT_TRUE (processor.hasAutoRecommendation());
    state.autoPolarity[1] = false;

    state.autoTime[1] = true;
    state.delayAvailable[1] = true;
    EXPECT_TRUE (processor.hasAutoRecommendation());
    EXPECT_FALSE (processor.autoTimingActive()) << "auto mode off";

    state.autoCorrection = true;
    EXPECT_TRUE (processor.autoTimingActive());

    // From here one condition at a time is taken away and then restored, so a false result has a
    // single cause.
    state.correctionBypass = true;
    EXPECT_FALSE (processor.autoTimingActive());
    state.correctionBypass = false;

    setParameter (processor, "alignTime", 0.0f);
    EXPECT_FALSE (processor.autoTimingActive());
    setParameter (processor, "alignTime", 1.0f);

    // autoTime stays set, so the missing delay by itself must switch the timing off.
    state.delayAvailable[1] = false;
    EXPECT_FALSE (processor.autoTimingActive());
}
