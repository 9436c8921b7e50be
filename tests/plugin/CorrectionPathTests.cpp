/*
 * Checks the audio output of the processor sample by sample against a reference computed from the
 * input. Most tests set parameters or write analysis results straight into the shared state, play
 * noise through a block runner, and compare each channel with a delayed, inverted or crossfaded
 * copy. At rest the output is the input delayed by a latency of 5 ms; changes of delay, polarity
 * or bypass fade in linearly over 20 ms, so checks either follow that ramp or start after it.
 * Group settings live in a coordinator shared by the whole process, and tests that change them put
 * them back. The last tests cover the stereo comparison flags and the ring buffer read on its own.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{
// Allows for float rounding in interpolation and ramps. Where a whole-sample delay at full gain is
// expected, the tests compare with exactly 0 instead.
constexpr float tolerance = 1.0e-5f;

// Largest deviation of out[from, to) from expected(n).
template <typename Expected>
float maxDeviation (const std::vector<float>& out, long from, long to, Expected expected)
{
    // Gives 0 for an empty range, so from must lie below to for a check to mean anything. The
    // index n is passed on as a position in the whole signal, not relative to from, which lets the
    // callbacks look up the input directly.
    float worst = 0.0f;
    for (long n = from; n < to; ++n)
        worst = std::max (worst, std::abs (out[(size_t) n] - expected (n)));
    return worst;
}

// The two seeds differ, so mixed-up channels show as errors. They are also fixed, so calls with
// the same length give the same signal.
std::vector<std::vector<float>> stereoNoise (size_t length)
{
    return { bandLimitedNoise (length, 11), bandLimitedNoise (length, 12) };
}

// Plays `input` on every channel in 64-sample blocks; a block starting at `start` goes
// through processBlockBypassed where hostBypassed (start) holds, else through
// processBlock. Returns the last channel's output.
template <typename HostBypassed>
std::vector<float> playWithHostBypass (PhasewellProcessor& processor, const std::vector<float>& input,
                                       int numChannels, HostBypassed hostBypassed)
{
    juce::AudioBuffer<float> buffer (numChannels, 64);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (size_t start = 0; start < input.size(); start += 64)
    {
        const int n = (int) std::min<size_t> (64, input.size() - start);
        // Shrinks the buffer for a short last block without giving up its memory: 3000 samples are
        // 46 full blocks and one of 56.
        buffer.setSize (numChannels, n, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, input.data() + start, n);
        if (hostBypassed (start))
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
        // With two channels this is the second one, so a path that handles just the first channel
        // would be noticed.
        const auto* last = buffer.getReadPointer (numChannels - 1);
        out.insert (out.end(), last, last + n);
    }
    return out;
}
} // namespace

TEST (CorrectionPath, LatencyAndRestingOutputPerSampleRate)
{
    struct Case { double rate; int latency; };
    // The latency is 5 ms rounded to whole samples: 44100 * 0.005 = 220.5 gives 221, and at 50 Hz
    // 0.25 rounds to 0, so the path must also work with no delay at all.
    const Case cases[] { { 48000.0, 240 }, { 44100.0, 221 }, { 88200.0, 441 }, { 96000.0, 480 }, { 50.0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        PhasewellProcessor processor;
        prepare (processor, c.rate, 64);
        EXPECT_EQ (processor.latencySamples, c.latency);
        EXPECT_EQ (processor.getLatencySamples(), c.latency);
        EXPECT_EQ (stateOf (processor).numChannels.load(), 2);
        EXPECT_DOUBLE_EQ (stateOf (processor).sampleRate.load(), c.rate);
        EXPECT_TRUE (stateOf (processor).captureReady.load());
        // The capture storage is sized for 30 seconds at the prepared rate, 1440000 samples at 48
        // kHz, whatever target is armed later.
        EXPECT_EQ (stateOf (processor).captures[1].samples.size(), (size_t) std::ceil (c.rate * 30.0));

        BlockRunner runner (processor, stereoNoise (4000), 64);
        runner.runToEnd();
        // Exact equality is possible because a whole-sample delay needs no interpolation and the
        // resting gain is 1.
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (maxDeviation (runner.outputs[ch], 0, 4000,
                                     [&] (long n) { return delayedSample (runner.inputs[ch], n, c.latency); }),
                       0.0f);
    }
}

TEST (CorrectionPath, HostIsToldOfALatencyChangeOnlyWhenTheRateChangesIt)
{
    PhasewellProcessor processor;
    HostNotifications host;
    // The listener is attached before the first prepare, so the step from no latency to 240 is the
    // first of the changes counted.
    processor.addListener (&host);

    prepare (processor, 48000.0, 64);
    // Only the block size differs here, so the latency stays at 240 and the host must not be told
    // again.
    prepare (processor, 48000.0, 128);
    EXPECT_EQ (host.latencyChanges, 1);
    prepare (processor, 44100.0, 128);
    EXPECT_EQ (host.latencyChanges, 2);
    // The listener is destroyed before the processor, being declared after it, so it has to be
    // taken off first.
    processor.removeListener (&host);
}

TEST (CorrectionPath, ManualDelayCrossfadesLinearlyOverTwentyMilliseconds)
{
    struct Case { double rate; int latency; double manualMs; };
    // The manual maximum of 50 ms on top of the latency reaches deep into the delay lines.
    const Case cases[] { { 48000.0, 240, 10.0 }, { 44100.0, 221, 3.3 }, { 48000.0, 240, 50.0 }, { 44100.0, 221, 50.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        PhasewellProcessor processor;
        prepare (processor, c.rate, 64);
        BlockRunner runner (processor, stereoNoise (8000), 64);
        runner.run (2048);

        setParameter (processor, "delayMilliseconds", (float) c.manualMs);
        // Both parameters change between two blocks, so the next block sees a single move from the
        // latency to the new delay.
        setParameter (processor, "timeAlignmentEnabled", 1.0f);
        const long start = (long) runner.position;
        runner.runToEnd();

        const double oldDelay = c.latency;
        // The parameter is stored as a float, so 3.3 comes back slightly off. Working out the
        // expected delay from the value actually held keeps that difference out of the comparison.
        const double manualMs = processor.parameters.getRawParameterValue ("delayMilliseconds")->load();
        EXPECT_NEAR (manualMs, c.manualMs, 1.0e-5);
        const double newDelay = c.latency + manualMs * c.rate * 0.001;
        const long rampLength = (long) std::floor (c.rate * 0.02);
        EXPECT_EQ (rampLength, c.rate == 48000.0 ? 960 : 882);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& x = runner.inputs[ch];
            const auto& y = runner.outputs[ch];
            EXPECT_LT (maxDeviation (y, start, start + rampLength, [&] (long n) {
                           const float a = fractionallyDelayedSample (x, n, oldDelay);
                           const float b = fractionallyDelayedSample (x, n, newDelay);
                           // The first sample of the ramp already carries a weight of 1 /
                           // rampLength and the last one a weight of 1. Sample start + rampLength
                           // is therefore the first one after the ramp, where the second check
                           // begins.
                           return a + (b - a) * (float) (n - start + 1) / (float) rampLength;
                       }), tolerance);
            EXPECT_LT (maxDeviation (y, start + rampLength, 8000,
                                     [&] (long n) { return fractionallyDelayedSample (x, n, newDelay); }),
                       tolerance);
        }
    }
}

// Crossfades to and from taps of every reach: none (the sample just written), within one
// block, just beyond it, and nearly the whole delay line, which the audio path reads while the
// block is still being stored. Every output sample is checked against the crossfade worked
// out sample by sample.
TEST (CorrectionPath, CrossfadesToShortAndLongTapsMatchTheSampleBySampleCrossfade)
{
    struct Case { double rate; double delay; };
    // The line is sized as 65 ms rounded up plus 4 samples: 2867 + 4 at 44.1 kHz and 3120 + 4 at
    // 48 kHz. The longest delays are one less, 2870 and 3123, since a delay of 0 already takes one
    // place.
    const double longest44 = std::ceil (44100.0 * 0.065) + 4 - 1; // the last sample the line holds
    const double longest48 = std::ceil (48000.0 * 0.065) + 4 - 1;
    const Case cases[] { { 48000.0, 0.0 },          { 48000.0, 0.5 },          { 48000.0, 17.25 },
                         { 48000.0, 63.5 },         { 48000.0, 100.75 },       { 48000.0, longest48 - 39.5 },
                         { 48000.0, longest48 },    { 44100.0, 0.25 },         { 44100.0, 30.5 },
                         { 44100.0, 64.75 },        { 44100.0, longest44 - 20.25 }, { 44100.0, longest44 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, delay " + juce::String (c.delay));
        PhasewellProcessor processor;
        prepare (processor, c.rate, 64);
        auto& state = stateOf (processor);
        // Lets the delay in the state take effect as soon as it is marked available, so the test
        // can move the tap by writing the state alone.
        setParameter (processor, "applyAnalysisTimeAlignment", 1.0f);
        for (int ch = 0; ch < 2; ++ch)
        {
            state.delayAvailable[ch] = false;
            // Both signs are set to 1 so that the gain stays the same whether or not the analysed
            // delay is in use; only the delay moves.
            state.polarity[ch] = 1;
            state.polarityNoTime[ch] = 1;
        }

        const double latency = (double) std::lround (5.0 * c.rate * 0.001);
        const long rampLength = (long) std::floor (c.rate * 0.02);
        BlockRunner runner (processor, stereoNoise (9000), 64);
        // 3200 samples exceed the longest tap of 3123, so the delay line is filled with real
        // signal before any crossfade starts.
        runner.run (3200);

        // Out to the tested tap, then back to the latency.
        const long there = (long) runner.position;
        for (int ch = 0; ch < 2; ++ch)
        {
            state.delay[ch] = c.delay;
            state.delayAvailable[ch] = true;
        }
        // 25 blocks are longer than the ramp of 960 or 882 samples, so the first crossfade has
        // ended before the second one starts.
        runner.run (1600);
        const long back = (long) runner.position;
        // Withdrawing the availability is enough to go back: the target becomes the base delay
        // again, which is the plain latency here.
        for (int ch = 0; ch < 2; ++ch)
            state.delayAvailable[ch] = false;
        runner.runToEnd();

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& x = runner.inputs[ch];
            // Builds the expected signal for one stretch. The returned function outlives this
            // call, so it copies start, from and to, while x lives as long as the loop body. The
            // weight rises to 1 and is held there: with a ramp of 960, sample start + 479 has
            // weight 0.5.
            const auto crossfade = [&] (long start, double from, double to) {
                return [&x, start, from, to, rampLength] (long n) {
                    const float a = fractionallyDelayedSample (x, n, from);
                    const float b = fractionallyDelayedSample (x, n, to);
                    const float m = n - start + 1 >= rampLength ? 1.0f : (float) (n - start + 1) / (float) rampLength;
                    return a + (b - a) * m;
                };
            };
            // With equal ends the crossfade reduces to the plain latency, so the stretch before
            // the first move is checked by the same formula.
            EXPECT_LT (maxDeviation (runner.outputs[ch], 0, there, crossfade (0, latency, latency)), tolerance);
            EXPECT_LT (maxDeviation (runner.outputs[ch], there, back, crossfade (there, latency, c.delay)), tolerance);
            EXPECT_LT (maxDeviation (runner.outputs[ch], back, 9000, crossfade (back, c.delay, latency)), tolerance);
        }
    }
}

TEST (CorrectionPath, DelayTransitionRetargetRules)
{
    FractionalDelayTransition transition;
    transition.reset (48000.0, 0.02);
    transition.from = transition.to = 240.0;

    transition.retarget (240.009);
    EXPECT_FALSE (transition.active) << "a move below 0.01 samples starts nothing";

    // A fresh transition, so that the small step here does not disturb the one whose larger moves
    // are followed below.
    FractionalDelayTransition fineStep;
    fineStep.reset (48000.0, 0.02);
    fineStep.from = fineStep.to = 240.0;
    fineStep.retarget (240.25);
    EXPECT_TRUE (fineStep.active) << "a quarter-sample move is a real change of alignment";
    EXPECT_EQ (fineStep.to, 240.25);

    transition.retarget (720.0);
    EXPECT_TRUE (transition.active);
    EXPECT_EQ (transition.from, 240.0);
    // The ramp is 48000 * 0.02 = 960 steps, so 480 steps bring the mix to one half.
    for (int i = 0; i < 480; ++i)
        transition.mix.getNextValue();

    // Halfway to 720, a new target restarts from the position reached so far.
    transition.retarget (100.0);
    // 240 + (720 - 240) * 0.5 = 480. The tolerance is there because the mix is a sum of many small
    // float steps.
    EXPECT_NEAR (transition.from, 480.0, 0.01);
    EXPECT_EQ (transition.to, 100.0);
    // The mix starts again from 0 together with the new starting point. Were it left at one half,
    // the delay would leap towards the new target at once.
    EXPECT_EQ (transition.mix.getCurrentValue(), 0.0f);

    transition.retarget (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (transition.to, 100.0) << "a delay that is not a number is ignored";

    FractionalDelayTransition instant;
    // 40 * 0.02 = 0.8 rounds down to no steps, and the mix then stands at its end value right
    // after the retarget instead of waiting for a ramp that never advances.
    instant.reset (40.0, 0.02); // ramp of 0 samples
    instant.retarget (3.0);
    EXPECT_EQ (instant.mix.getCurrentValue(), 1.0f);
}

TEST (CorrectionPath, PolarityFollowsCoherenceModeInversionAndAnalysis)
{
    // The rows below fill these fields by position, so their order must not change, and a new
    // field belongs at the end with a default.
    struct Case
    {
        const char* what;
        float expectedGain;
        bool coherence = true;
        float mode = 0.0f; // raw polarityMode
        bool manualInvert = false;
        bool applyRecommendation = false;
        bool applyAnalysisTime = false;
        bool alignTime = true;
        bool autoMode = false;
        bool trackBypass = false;
        bool autoPolarity = false;
        int polarity = 0;       // with time correction
        int polarityNoTime = 0; // without
        bool delayAvailable = false;
    };

    // The rows together spell out the order of precedence. Coherence off gives +1 whatever else is
    // set, then modes Normal and Invert fix the sign, and in the default mode the manual inversion
    // multiplies with the recommended sign, so two inversions give +1. The recommendation counts
    // if applied by parameter, or by auto mode with autoPolarity on a track that is not bypassed.
    const Case cases[] {
        { "defaults", 1.0f },
        { "manual inversion", -1.0f, true, 0.0f, true },
        { "mode Normal beats the inversion", 1.0f, true, 1.0f, true },
        { "mode Invert", -1.0f, true, 2.0f },
        { "coherence off beats mode Invert", 1.0f, false, 2.0f, true },
        { "raw mode 1.49 reads Normal", 1.0f, true, 1.49f, true },
        { "raw mode 1.5 reads Invert", -1.0f, true, 1.5f },
        { "recommended inversion", -1.0f, true, 0.0f, false, true, false, true, false, false, false, 0, -1 },
        { "recommendation and inversion cancel", 1.0f, true, 0.0f, true, true, false, true, false, false, false, 0, -1 },
        { "auto mode applies the recommendation", -1.0f, true, 0.0f, false, false, false, true, true, false, true, 0, -1 },
        { "track bypass stops auto mode", 1.0f, true, 0.0f, false, false, false, true, true, true, true, 0, -1 },
        { "analysed delay in use: sign with time", -1.0f, true, 0.0f, false, true, true, true, false, false, false, -1, 1, true },
        { "alignTime off: sign without time", 1.0f, true, 0.0f, false, true, true, false, false, false, false, -1, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PhasewellProcessor processor;
        prepare (processor, 48000.0, 64);
        auto& state = stateOf (processor);

        setParameter (processor, "coherenceEnabled", c.coherence ? 1.0f : 0.0f);
        *processor.parameters.getRawParameterValue ("polarityMode") = c.mode;
        setParameter (processor, "polarityInverted", c.manualInvert ? 1.0f : 0.0f);
        setParameter (processor, "applyAnalysisRecommendation", c.applyRecommendation ? 1.0f : 0.0f);
        setParameter (processor, "applyAnalysisTimeAlignment", c.applyAnalysisTime ? 1.0f : 0.0f);
        setParameter (processor, "alignTime", c.alignTime ? 1.0f : 0.0f);
        state.autoCorrection = c.autoMode;
        state.correctionBypass = c.trackBypass;
        for (int ch = 0; ch < 2; ++ch)
        {
            state.autoPolarity[ch] = c.autoPolarity;
            state.polarity[ch] = c.polarity;
            // Of the two signs, the one with time correction is used when the analysed delay is in
            // use. The last two rows give them opposite values and differ only in alignTime, so
            // picking the wrong one flips the output.
            state.polarityNoTime[ch] = c.polarityNoTime;
            state.delayAvailable[ch] = c.delayAvailable;
            state.delay[ch] = 240.0; // no shift, so only the sign is seen
        }

        BlockRunner runner (processor, stereoNoise (3000), 64);
        runner.runToEnd();
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LT (maxDeviation (runner.outputs[ch], 1200, 3000,
                                     [&] (long n) { return c.expectedGain * delayedSample (runner.inputs[ch], n, 240); }),
                       tolerance);
    }
}

TEST (CorrectionPath, PolarityChangesRampLinearlyOverTwentyMilliseconds)
{
    // A flip asked for by the user, and one published by an analysis while auto mode is on.
    enum class Route { manualInversion, publishedResult };
    for (const auto route : { Route::manualInversion, Route::publishedResult })
    {
        SCOPED_TRACE (route == Route::manualInversion ? "manual inversion" : "published result");
        PhasewellProcessor processor;
        prepare (processor, 48000.0, 64);
        auto& state = stateOf (processor);
        // Set in both routes. In the manual one no result is published, so auto mode has nothing
        // to apply and the flip comes from the parameter alone.
        state.autoCorrection = true;

        BlockRunner runner (processor, stereoNoise (5000), 64);
        runner.run (2048);
        if (route == Route::manualInversion)
        {
            setParameter (processor, "polarityInverted", 1.0f);
        }
        else
        {
            // No analysed delay is offered here, so the sign without time correction applies; both
            // are set to -1 so the flip does not hinge on that choice.
            for (int ch = 0; ch < 2; ++ch)
            {
                state.polarity[ch] = -1;
                state.polarityNoTime[ch] = -1;
                state.autoPolarity[ch] = true;
            }
        }
        const long start = (long) runner.position;
        runner.runToEnd();

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& x = runner.inputs[ch];
            // A gain that jumps instead of ramping would be off by up to twice the signal.
            EXPECT_LT (maxDeviation (runner.outputs[ch], start, start + 960, [&] (long n) {
                           // The gain falls from 1 to -1 in 960 equal steps: it is 0 at sample
                           // start + 479 and reaches -1 at start + 959.
                           const float gain = 1.0f - 2.0f * (float) (n - start + 1) / 960.0f;
                           return gain * delayedSample (x, n, 240);
                       }), 1.0e-4f);
            EXPECT_LT (maxDeviation (runner.outputs[ch], start + 960, 5000,
                                     [&] (long n) { return -delayedSample (x, n, 240); }),
                       tolerance);
        }
    }
}

TEST (CorrectionPath, AnalysedDelayReplacesTheBaseDelayWhenItMayBeUsed)
{
    // The analysed delay is taken if alignTime is on and a delay is available, and either the
    // parameter asks for it or auto mode does with autoTime on a track that is not excluded.
    // Otherwise the base delay applies: the latency of 240 plus 10 ms, or 480 samples, if the
    // manual delay is on.
    struct Case
    {
        const char* what;
        bool autoMode;
        bool autoTime;
        bool applyTime;
        bool alignTime;
        bool available;
        double expected;
        bool trackBypass = false;
        bool manualDelayOn = true;
    };
    const Case cases[] {
        { "auto mode with autoTime", true, true, false, true, true, 139.7 },
        { "applied by parameter", false, false, true, true, true, 139.7 },
        { "alignTime off", true, true, true, false, true, 240.0 + 480.0 },
        { "no delay available", true, true, true, true, false, 240.0 + 480.0 },
        { "auto mode without autoTime", true, false, false, true, true, 240.0 + 480.0 },
        { "track excluded from auto mode", true, true, false, true, true, 240.0 + 480.0, true },
        { "excluded track still takes it by parameter", true, true, true, true, true, 139.7, true },
        { "manual delay switched off keeps only the latency", false, false, false, true, false, 240.0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PhasewellProcessor processor;
        prepare (processor, 48000.0, 64);
        auto& state = stateOf (processor);
        // The manual delay applies only to the base delay, never on top of the analysed one.
        setParameter (processor, "timeAlignmentEnabled", c.manualDelayOn ? 1.0f : 0.0f);
        setParameter (processor, "delayMilliseconds", 10.0f);
        setParameter (processor, "applyAnalysisTimeAlignment", c.applyTime ? 1.0f : 0.0f);
        setParameter (processor, "alignTime", c.alignTime ? 1.0f : 0.0f);
        state.autoCorrection = c.autoMode;
        state.correctionBypass = c.trackBypass;
        for (int ch = 0; ch < 2; ++ch)
        {
            state.autoTime[ch] = c.autoTime;
            state.delayAvailable[ch] = c.available;
            state.delay[ch] = 139.7;
            // Keeps the gain at +1 whichever sign is picked, so that a deviation can come from the
            // delay alone.
            state.polarity[ch] = 1;
            state.polarityNoTime[ch] = 1;
        }

        BlockRunner runner (processor, stereoNoise (4000), 64);
        runner.runToEnd();
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LT (maxDeviation (runner.outputs[ch], 1100, 4000,
                                     [&] (long n) { return fractionallyDelayedSample (runner.inputs[ch], n, c.expected); }),
                       tolerance);
    }
}

TEST (CorrectionPath, BypassAndListenOriginalFadeToTheLatencyCompensatedDrySignal)
{
    // The last route: automation moves the track into a group that listens to ORIGINAL; the
    // very next block follows the new group.
    enum class Route { hostBypass, listenOriginal, intoListeningGroup };
    for (const auto route : { Route::hostBypass, Route::listenOriginal, Route::intoListeningGroup })
    {
        SCOPED_TRACE ((int) route);
        auto& coordinator = PhaseSessionCoordinator::instance();
        PhasewellProcessor processor;
        setParameter (processor, "groupId", 4.0f);
        prepare (processor, 48000.0, 64);
        setParameter (processor, "timeAlignmentEnabled", 1.0f);
        setParameter (processor, "delayMilliseconds", 10.0f);
        setParameter (processor, "polarityInverted", 1.0f);

        BlockRunner runner (processor, stereoNoise (6000), 64);
        // Group 5 listens to the original from the start while the track is still in group 4, so
        // nothing may change until the track itself moves over.
        if (route == Route::intoListeningGroup)
            coordinator.setGroupListenOriginal (5, true);
        // 2048 samples give the ramps to the manual delay and the inversion time to finish, so the
        // fade below starts from a settled processed signal.
        runner.run (2048);
        if (route == Route::hostBypass)
            setParameter (processor, "pluginBypassed", 1.0f);
        else if (route == Route::listenOriginal)
            coordinator.setGroupListenOriginal (4, true);
        else
            setParameter (processor, "groupId", 5.0f);
        const long start = (long) runner.position;
        runner.runToEnd();
        // The coordinator outlives this test, so both groups are switched back whichever route
        // ran; otherwise later tests using these groups would play the dry signal.
        coordinator.setGroupListenOriginal (4, false);
        coordinator.setGroupListenOriginal (5, false);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& x = runner.inputs[ch];
            EXPECT_LT (maxDeviation (runner.outputs[ch], start, start + 960, [&] (long n) {
                           // The processed side is inverted and delayed by 240 + 480 = 720
                           // samples, the dry side by the latency alone. The two are blended with
                           // the same 960-step ramp.
                           const float processed = -delayedSample (x, n, 720);
                           const float dry = delayedSample (x, n, 240);
                           const float m = (float) (n - start + 1) / 960.0f;
                           return processed * (1.0f - m) + dry * m;
                       }), tolerance);
            // Once the fade is over the output must be the dry signal exactly, with no remainder
            // of the processed one.
            EXPECT_EQ (maxDeviation (runner.outputs[ch], start + 960, 6000,
                                     [&] (long n) { return delayedSample (x, n, 240); }),
                       0.0f);
        }
    }
}

TEST (CorrectionPath, PreparingWhileBypassedStartsFullyDry)
{
    PhasewellProcessor processor;
    // Both parameters are set before prepare, so the bypass is already in force when the ramps are
    // set up. The inversion makes the processed signal differ from the dry one, and any fade at
    // the start would break the exact comparison from sample 0.
    setParameter (processor, "pluginBypassed", 1.0f);
    setParameter (processor, "polarityInverted", 1.0f);
    prepare (processor, 48000.0, 64);

    BlockRunner runner (processor, stereoNoise (2000), 64);
    runner.runToEnd();
    EXPECT_EQ (maxDeviation (runner.outputs[0], 0, 2000, [&] (long n) { return delayedSample (runner.inputs[0], n, 240); }),
               0.0f);
}

TEST (CorrectionPath, PreparingAgainStartsAtTheCorrectionInForce)
{
    // Hosts prepare again on rate or block-size changes, some at every start of playback;
    // the first block after that plays the correction in force, with no 20 ms sweep.
    struct Case
    {
        const char* what;
        bool preparedBefore;
        double rate;
        bool results;
        bool manualDelay;
        bool listen;
        double expectedDelay;
        float expectedGain;
    };
    const Case cases[] {
        { "analysed delay and polarity, new block size", true, 48000.0, true, false, false, 173.25, -1.0f },
        { "new rate: the delay rescaled to it", true, 96000.0, true, false, false, 346.5, -1.0f },
        { "new rate 44.1 kHz: the delay rescaled to a 221-sample range", true, 44100.0, true, false, false,
          221.0 - (240.0 - 173.25) * 44100.0 / 48000.0, -1.0f },
        { "results restored before the first prepare", false, 48000.0, true, false, false, 173.25, -1.0f },
        { "manual delay and inversion", true, 48000.0, false, true, false, 240.0 + 480.0, -1.0f },
        { "group listening to the original", true, 48000.0, true, false, true, 240.0, 1.0f },
    };

    constexpr int group = 6;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PhasewellProcessor processor;
        setParameter (processor, "groupId", (float) group);
        auto& state = stateOf (processor);
        if (c.results)
        {
            state.autoCorrection = true;
            // Names the rate the offsets were measured at, which is what they have to be scaled
            // from when the processor is prepared at another one.
            state.resultSampleRate = 48000.0;
            for (int ch = 0; ch < 2; ++ch)
            {
                // The offset is the latency minus the delay, so the two fields have to agree with
                // each other.
                state.offset[ch] = 240.0 - 173.25;
                state.delay[ch] = 173.25;
                state.delayAvailable[ch] = true;
                state.autoTime[ch] = true;
                state.autoPolarity[ch] = true;
                state.polarity[ch] = -1;
                state.polarityNoTime[ch] = -1;
            }
        }
        if (c.manualDelay)
        {
            setParameter (processor, "timeAlignmentEnabled", 1.0f);
            setParameter (processor, "delayMilliseconds", 10.0f);
            setParameter (processor, "polarityInverted", 1.0f);
        }
        PhaseSessionCoordinator::instance().setGroupListenOriginal (group, c.listen);

        // Brings the processor to rest with the correction applied and audio in its delay lines.
        // Without this step, the results are already in the state when the first prepare happens.
        if (c.preparedBefore)
        {
            prepare (processor, 48000.0, 64);
            BlockRunner settle (processor, stereoNoise (3000), 64);
            settle.runToEnd();
        }

        prepare (processor, c.rate, 128);
        // Other seeds than in the settling run, so audio left over in the delay lines from before
        // the second prepare would not match the expected output.
        BlockRunner runner (processor, { bandLimitedNoise (4000, 31), bandLimitedNoise (4000, 32) }, 128);
        runner.runToEnd();
        PhaseSessionCoordinator::instance().setGroupListenOriginal (group, false);

        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LT (maxDeviation (runner.outputs[ch], 0, 4000, [&] (long n) {
                           // The comparison starts at sample 0: a ramp from the plain latency or
                           // from gain 1 would show within the first 960 samples.
                           return c.expectedGain * fractionallyDelayedSample (runner.inputs[ch], n, c.expectedDelay);
                       }), tolerance);
    }
}

TEST (CorrectionPath, HostBypassedProcessingDelaysByTheLatency)
{
    for (const int numChannels : { 1, 2 })
    {
        PhasewellProcessor processor;
        prepare (processor, 44100.0, 64, numChannels);
        // The inversion makes it visible if the host-bypassed path applied the correction after
        // all.
        setParameter (processor, "polarityInverted", 1.0f);

        auto input = bandLimitedNoise (3000, 5);
        const auto out = playWithHostBypass (processor, input, numChannels, [] (size_t) { return true; });
        EXPECT_EQ (maxDeviation (out, 0, 3000, [&] (long n) { return delayedSample (input, n, 221); }), 0.0f);
    }
}

TEST (CorrectionPath, LeavingHostBypassContinuesWithoutReplayingOldAudio)
{
    PhasewellProcessor processor;
    prepare (processor, 44100.0, 64, 1);

    const auto input = bandLimitedNoise (3200, 6);
    const auto out = playWithHostBypass (processor, input, 1,
                                         [] (size_t start) { return start >= 1024 && start < 2048; });
    EXPECT_EQ (maxDeviation (out, 0, 3200, [&] (long n) { return delayedSample (input, n, 221); }), 0.0f);
}

TEST (CorrectionPath, ProcessingAfterReleasePassesAudioThroughUntilPreparedAgain)
{
    PhasewellProcessor processor;
    prepare (processor, 48000.0, 64);
    processor.releaseResources();
    EXPECT_FALSE (stateOf (processor).captureReady.load());

    BlockRunner released (processor, stereoNoise (1000), 64);
    released.runToEnd();
    // Without prepared delay lines there is no latency either, so the output equals the input
    // sample for sample.
    EXPECT_EQ (released.outputs[0], released.inputs[0]);

    prepare (processor, 48000.0, 64);
    // After the new prepare the delay of 240 is back, and the comparison from sample 0 shows that
    // it starts from a fresh state.
    BlockRunner prepared (processor, stereoNoise (1000), 64);
    prepared.runToEnd();
    EXPECT_EQ (maxDeviation (prepared.outputs[1], 0, 1000, [&] (long n) { return delayedSample (prepared.inputs[1], n, 240); }),
               0.0f);
}

TEST (CorrectionPath, BlocksLongerThanPreparedSoundAsPreparedSizeBlocks)
{
    // Hosts may send more samples than they announced. The same audio and the same
    // changes (bypass and compare switched on and off, a delay change, host-bypassed
    // callbacks) in 2x and 3x blocks must give the output of 64-sample blocks.
    enum class Change { bypassOn, bypassOff, listenOn, listenOff, newDelay, hostBypassOn, hostBypassOff };
    // Each position must be a multiple of 384, the smallest common multiple of 64, 128 and 192,
    // because an event fires only when a block starts exactly there; 1152 = 3 * 384 is the first.
    // An event elsewhere would be skipped for some block sizes and the runs would no longer match.
    struct Event { size_t at; Change change; };
    const Event events[] {
        { 1152, Change::bypassOn }, { 2688, Change::bypassOff }, { 3840, Change::listenOn },
        { 4224, Change::listenOff }, { 4608, Change::listenOn }, { 5376, Change::newDelay },
        { 6528, Change::listenOff }, { 7296, Change::hostBypassOn }, { 8064, Change::hostBypassOff },
    };
    constexpr int group = 5;
    // 25 * 384, so the whole length divides evenly into blocks of all three sizes and no short
    // block is needed at the end.
    constexpr size_t length = 9600;
    const auto input = stereoNoise (length);
    auto& coordinator = PhaseSessionCoordinator::instance();

    // Results go out through references because ASSERT_TRUE needs a function that returns nothing.
    // If arming fails it leaves this lambda early, not the test.
    auto play = [&] (int blockSize, std::vector<std::vector<float>>& out, PhaseCaptureBuffer::State& captureState,
                     std::vector<float>& captured, int64_t& captureBlockSize)
    {
        PhasewellProcessor processor;
        TestPlayHead playHead;
        playHead.time = 96000;
        processor.setPlayHead (&playHead);
        setParameter (processor, "groupId", (float) group);
        // Always prepared for 64 samples, whatever blockSize is; that is what makes the 128 and
        // 192 runs send more than was announced.
        prepare (processor, 48000.0, 64);
        setParameter (processor, "timeAlignmentEnabled", 1.0f);
        setParameter (processor, "delayMilliseconds", 10.0f);
        setParameter (processor, "polarityInverted", 1.0f);
        ASSERT_TRUE (stateOf (processor).captures[0].arm (length));

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        bool hostBypass = false;
        out.assign (2, std::vector<float> (length));
        for (size_t start = 0; start < length; start += (size_t) blockSize)
        {
            for (const auto& event : events)
            {
                if (event.at != start)
                    continue;
                switch (event.change)
                {
                    case Change::bypassOn: setParameter (processor, "pluginBypassed", 1.0f); break;
                    case Change::bypassOff: setParameter (processor, "pluginBypassed", 0.0f); break;
                    case Change::listenOn: coordinator.setGroupListenOriginal (group, true); break;
                    case Change::listenOff: coordinator.setGroupListenOriginal (group, false); break;
                    case Change::newDelay: setParameter (processor, "delayMilliseconds", 3.3f); break;
                    case Change::hostBypassOn: hostBypass = true; break;
                    case Change::hostBypassOff: hostBypass = false; break;
                }
            }

            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input[(size_t) ch].data() + start, blockSize);
            if (hostBypass)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            // Moves on after host-bypassed blocks too, so the timeline keeps running through that
            // stretch and the capture finds a gap when processing resumes.
            playHead.advance (blockSize);
            for (size_t ch = 0; ch < 2; ++ch)
                std::copy (buffer.getReadPointer ((int) ch), buffer.getReadPointer ((int) ch) + blockSize,
                           out[ch].begin() + (long) start);
        }

        auto& capture = stateOf (processor).captures[0];
        captureState = capture.currentState();
        // Copied out before cancel and before the processor goes away at the end of this lambda.
        // Only the samples written count, not the whole storage.
        captured.assign (capture.samples.begin(), capture.samples.begin() + (long) capture.samplesWritten.load());
        captureBlockSize = capture.blockSize;
        capture.cancel();
        coordinator.setGroupListenOriginal (group, false);
        processor.setPlayHead (nullptr);
    };

    std::vector<std::vector<float>> expected;
    PhaseCaptureBuffer::State state {};
    std::vector<float> captured;
    int64_t captureBlockSize = 0;
    // The reference run. It also fills the capture results, but those are overwritten by the runs
    // below; only its audio is compared.
    play (64, expected, state, captured, captureBlockSize);

    for (const int blockSize : { 128, 192 })
    {
        SCOPED_TRACE (blockSize);
        std::vector<std::vector<float>> out;
        play (blockSize, out, state, captured, captureBlockSize);
        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (maxDeviation (out[ch], 0, (long) length, [&] (long n) { return expected[ch][(size_t) n]; }), 0.0f);

        // The capture takes each block whole, at the host's position of its first sample;
        // it restarted where the host-bypassed stretch ended.
        EXPECT_EQ (state, PhaseCaptureBuffer::State::capturing);
        // The host-bypassed stretch from 7296 to 8064 is 768 samples long, more than the latency
        // of 240, so the capture restarts at 8064 and holds the last 1536 input samples.
        EXPECT_EQ (captured, std::vector<float> (input[0].begin() + 8064, input[0].end()));
        // The capture records the host's block length, not the prepared 64 the correction was made
        // for.
        EXPECT_EQ (captureBlockSize, blockSize);
    }
}

TEST (CorrectionPath, NonFiniteInputIsReadAsSilenceAndLeavesNoTrace)
{
    PhasewellProcessor processor;
    prepare (processor, 48000.0, 64);
    // Set after prepare, so the first 960 samples fade from processed to dry. With a delay of 240
    // the first three bad positions come out at 340, 341 and 940, within the fade, and the last at
    // 1740, when the output is fully dry.
    setParameter (processor, "pluginBypassed", 1.0f); // exercises the dry path too
    auto signals = stereoNoise (3000);
    for (const long n : { 100L, 101L, 700L, 1500L })
    {
        signals[0][(size_t) n] = std::numeric_limits<float>::quiet_NaN();
        // The right channel gets positive infinity at the even positions and negative infinity at
        // 101, while the left one gets NaN throughout, so each kind is covered.
        signals[1][(size_t) n] = n % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }

    BlockRunner runner (processor, signals, 64);
    runner.runToEnd();

    // The expected signal is the same input with the bad samples replaced by zero, so their
    // neighbours must come through unchanged.
    auto clean = signals;
    for (auto& channel : clean)
        for (auto& sample : channel)
            if (! std::isfinite (sample))
                sample = 0.0f;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        // Checked on its own because std::max keeps its first argument when the second is NaN, so
        // a NaN in the output would not show in maxDeviation.
        for (const float y : runner.outputs[ch])
            ASSERT_TRUE (std::isfinite (y));
        EXPECT_LT (maxDeviation (runner.outputs[ch], 0, 3000, [&] (long n) {
                       const float processed = delayedSample (clean[ch], n, 240);
                       return processed; // processed and dry agree at rest
                   }), tolerance);
    }
}

TEST (CorrectionPath, MonoLayoutHasOneLaneAndStaysInTime)
{
    PhasewellProcessor processor;
    prepare (processor, 48000.0, 64, 1);
    EXPECT_EQ (stateOf (processor).numChannels.load(), 1);
    setParameter (processor, "polarityInverted", 1.0f);

    BlockRunner runner (processor, { bandLimitedNoise (3000, 3) }, 64);
    runner.runToEnd();
    // The inversion is set after prepare, so the check begins at 1000, past the 960-sample ramp.
    EXPECT_LT (maxDeviation (runner.outputs[0], 1000, 3000, [&] (long n) { return -delayedSample (runner.inputs[0], n, 240); }),
               tolerance);
}

TEST (StereoIdentity, FlagsFollowTheChannelsUntilTheNextPrepare)
{
    struct Case { const char* what; float rightScale; float level; bool identical; bool differ; };
    // The silent row sets neither flag: channels that match at a level of 0.00001 say nothing
    // about whether the track is really mono.
    const Case cases[] {
        { "identical with signal", 1.0f, 0.3f, true, false },
        { "different channels", 0.5f, 0.3f, false, true },
        { "identical but silent", 1.0f, 1.0e-5f, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PhasewellProcessor processor;
        prepare (processor, 48000.0, 64);
        auto left = bandLimitedNoise (640, 9, c.level);
        auto right = left;
        for (auto& sample : right)
            sample *= c.rightScale;

        BlockRunner runner (processor, { left, right }, 64);
        runner.runToEnd();
        EXPECT_EQ (stateOf (processor).identicalSeen.load(), c.identical);
        EXPECT_EQ (stateOf (processor).channelsDiffer.load(), c.differ);

        // Nothing changes in the settings here, yet this prepare must still clear both flags.
        prepare (processor, 48000.0, 64);
        EXPECT_FALSE (stateOf (processor).identicalSeen.load());
        EXPECT_FALSE (stateOf (processor).channelsDiffer.load());
    }

    // Once the channels differed, identical blocks no longer count.
    PhasewellProcessor processor;
    prepare (processor, 48000.0, 64);
    auto left = bandLimitedNoise (1280, 10);
    auto right = left;
    // One sample in the first of 20 blocks differs. The other 19 blocks are identical and carry
    // signal, but must not set identicalSeen any more.
    right[3] += 0.01f;
    BlockRunner runner (processor, { left, right }, 64);
    runner.runToEnd();
    EXPECT_TRUE (stateOf (processor).channelsDiffer.load());
    EXPECT_FALSE (stateOf (processor).identicalSeen.load());
}

TEST (CorrectionPath, FractionalReadInterpolatesBackwardsAroundTheRing)
{
    // Written in order 0..7; the write position 2 holds the newest sample (value 10).
    const std::vector<float> line { 8.0f, 9.0f, 10.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    struct Case { double delay; float expected; };
    // A read goes back from the write position and blends the two nearest samples. Delay 0.25
    // gives 0.75 * 10 + 0.25 * 9 = 9.75; delay 2.5 lands between index 0 and index 7, so (8 + 7) /
    // 2 = 7.5. Delays outside the ring wrap by its length of 8: 10 reads like 2, and -1 like 7.
    // NaN gives 0 rather than an invalid index.
    const Case cases[] {
        { 0.0, 10.0f },   // the sample just written
        { 1.0, 9.0f },
        { 0.25, 9.75f },
        { 2.5, 7.5f },    // across the start of the ring
        { 7.0, 3.0f },    // the oldest sample
        { 10.0, 8.0f },   // beyond the ring: folded back in
        { -1.0, 3.0f },
        { std::numeric_limits<double>::quiet_NaN(), 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (PhasewellProcessor::readFractional (line, c.delay, 2), c.expected) << "delay " << c.delay;
}
