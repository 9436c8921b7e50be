/*
 * Loads the built VST3 bundle through JUCE's hosting classes and checks it as a host would see it:
 * description, parameters, bus layouts, latency, saved state, editor window and a group alignment
 * of three tracks. Tests that need a running plug-in create their own through loadPlugin, prepare
 * it, and push a repeatable noise signal through processBlock to compare output with input.
 * Notifications from the plug-in reach the host side through the JUCE message loop, so the tests
 * pump that loop wherever they wait for a latency, a window or a result. The last test adds a
 * movable transport and synthetic X11 mouse events, then reads results back from the state the
 * host would save.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef None

namespace
{

// The macro has to be defined by the build as something a juce::String can be made from.
const juce::String bundlePath { PHASEWELL_VST3_BUNDLE };

// Returns null unless the scan finds exactly one plug-in type, so an unreadable bundle and one
// holding several types both count as not found.
std::unique_ptr<juce::PluginDescription> findPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);

    if (types.size() != 1)
        return nullptr;

    // Copied because the array owns the scanned description and deletes it on return.
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

// Scans the bundle again on each call. Returns null when the description is not found or creation
// fails, so callers check the pointer before using it.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate = 48000.0, int blockSize = 512)
{
    const auto description = findPlugin();

    if (description == nullptr)
        return nullptr;

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    // A non-fatal check: it records the host's error text in the test log and still returns,
    // leaving the caller's null check to stop the test.
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The plug-in reports a new latency from its own message thread; the host hears of it
// when its message loop runs.
bool waitForLatency (juce::AudioPluginInstance& instance, int expected)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;

    // The latency is compared before the loop is pumped, so a value that is already right returns
    // at once. Otherwise messages are delivered in 10 ms slices for up to 3 s; sleeping instead
    // would keep the notification from arriving.
    while (instance.getLatencySamples() != expected && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return instance.getLatencySamples() == expected;
}

// Describes exactly one input bus and one output bus, with no sidechain or auxiliary buses.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Decaying band-limited noise bursts, one every 3000 samples, different per channel.
juce::AudioBuffer<float> drumLikeInput (int numChannels, int numSamples, int seed)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // A fixed seed makes the signal repeatable. The generator runs on from one channel to the
    // next, so the channels get different noise.
    juce::Random random (seed);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float lowPassed = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            // A one-pole low-pass: each step moves 30% of the way from the previous value to the
            // new random one. Its state restarts at zero for each channel.
            lowPassed += 0.3f * ((random.nextFloat() * 2.0f - 1.0f) - lowPassed);
            // The bursts are staggered by 700 samples per channel: channel 0 restarts its decay at
            // sample 3000, channel 1 at 2300, since 2300 + 700 wraps to 0. A burst falls to about
            // 37% after 400 samples.
            const auto sinceHit = (float) ((i + 700 * ch) % 3000);
            buffer.setSample (ch, i, lowPassed * std::exp (-sinceHit / 400.0f));
        }
    }

    return buffer;
}

// Runs the input through the instance block by block, as a host's audio callback does.
juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int blockSize)
{
    const auto numChannels = input.getNumChannels();
    juce::AudioBuffer<float> output (numChannels, input.getNumSamples());
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 12000 samples in blocks of 256 make 46 full blocks and a
        // final one of 224.
        const auto length = juce::jmin (blockSize, input.getNumSamples() - start);
        // Shrinks the block without reallocating and without keeping its content, which is
        // overwritten right below.
        block.setSize (numChannels, length, false, false, true);

        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, length);

        // Processing is in place: the block goes in holding input and comes back holding output,
        // so the input buffer itself stays intact for the later comparison.
        instance.processBlock (block, midi);

        for (int ch = 0; ch < numChannels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }

    return output;
}

// Largest difference between the output and the input delayed by `delay` samples, from
// sample `from` on; silence is expected before the delayed input arrives.
float deviationFromDelayedInput (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                                 int delay, int from = 0)
{
    float worst = 0.0f;

    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = from; i < input.getNumSamples(); ++i)
        {
            // With a delay of 240, output sample 239 is compared with silence and sample 240 with
            // input sample 0. A non-zero `from` skips a crossfade at the start without shifting
            // this mapping.
            const auto expected = i >= delay ? input.getSample (ch, i - delay) : 0.0f;
            worst = juce::jmax (worst, std::abs (output.getSample (ch, i) - expected));
        }

    return worst;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    // Matches the full name as the host sees it, cut at 64 characters, and returns the first hit.
    // Null means that no parameter has this name.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return parameter;

    return nullptr;
}

// The files this process has mapped whose name starts with `prefix`.
std::set<std::filesystem::path> mappedLibraries (const std::string& prefix)
{
    // A library is usually mapped in several segments, each with its own line; the set reduces
    // them to one path.
    std::set<std::filesystem::path> found;
    std::ifstream maps ("/proc/self/maps");
    std::string line;

    while (std::getline (maps, line))
    {
        // The path is the last field of a maps line and starts at its first slash. Lines without
        // one are anonymous or special mappings.
        const auto slash = line.find ('/');
        if (slash == std::string::npos)
            continue;
        const std::filesystem::path file = line.substr (slash);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test on the file name, not on the folder.
        if (file.filename().string().rfind (prefix, 0) == 0)
            found.insert (file);
    }

    return found;
}

} // namespace

TEST (Vst3Host, ModuleFindsFftwInsideItsBundle)
{
    // The instance has to stay alive while the mappings are read, since it keeps the module and
    // its libraries loaded.
    auto instance = loadPlugin();
    ASSERT_NE (instance, nullptr);

    // Symbolic links are resolved because the system lists mapped files under their real paths. A
    // missing folder throws and fails the test.
    const auto moduleFolder = std::filesystem::canonical (std::filesystem::path (bundlePath.toStdString())
                                                          / "Contents" / "x86_64-linux");
    const auto fftw = mappedLibraries ("libfftw3");
    // The whole set is compared, so a further FFTW copy mapped from a system folder fails the test
    // just as a missing one does.
    EXPECT_EQ (fftw, (std::set<std::filesystem::path> { moduleFolder / "libfftw3.so.3",
                                                         moduleFolder / "libfftw3_threads.so.3" }));
    EXPECT_TRUE (std::filesystem::is_regular_file (moduleFolder / "FFTW3-COPYRIGHT.txt"));
    EXPECT_TRUE (std::filesystem::is_regular_file (moduleFolder / "FFTW3-GPL-2.txt"));
}

TEST (Vst3Host, BundleDescribesThePlugin)
{
    const auto description = findPlugin();
    ASSERT_NE (description, nullptr) << "no single plug-in found in " << bundlePath;

    EXPECT_EQ (description->name, "Phasewell");
    EXPECT_EQ (description->manufacturerName, "Nolvane Audio");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    // Only a substring is required, because a VST3 category can list several subcategories in one
    // string.
    EXPECT_TRUE (description->category.contains ("Fx")) << description->category;
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
}

TEST (Vst3Host, HostSeesTheFourteenParameters)
{
    auto instance = loadPlugin();
    ASSERT_NE (instance, nullptr);

    struct Expected { const char* name; bool automatable; float defaultValue; };
    // The order matters: entries are compared by index with the host's list. Defaults are
    // normalised to 0..1, not in the parameter's own units.
    const Expected expected[] = {
        { "Group", true, 0.0f },
        { "Bypass", true, 0.0f },
        { "Phase Reference", true, 0.0f },
        { "Automatic Group Correction", false, 0.0f },
        { "Apply Polarity Recommendation", true, 0.0f },
        { "Phase Coherence", true, 1.0f },
        { "Invert Polarity", true, 0.0f },
        { "Time Alignment", true, 0.0f },
        { "Apply Analysis Time Alignment", true, 0.0f },
        { "Delay", true, 0.0f },
        { "Capture Length", false, 1.0f / 3.0f },
        { "Time Alignment Result", true, 1.0f },
        { "Polarity Mode", true, 0.0f },
        { "Window Size", false, 0.0f },
    };

    const auto& parameters = instance->getParameters();
    // Fatal on purpose: the loop below indexes the expected table by the host's parameter count.
    ASSERT_EQ (parameters.size(), (int) std::size (expected));

    for (int i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (parameters[i]->getName (64), expected[i].name);
        EXPECT_EQ (parameters[i]->isAutomatable(), expected[i].automatable);
        EXPECT_NEAR (parameters[i]->getDefaultValue(), expected[i].defaultValue, 1.0e-4);
    }

    // Index 9 is "Delay" and index 1, used below, is "Bypass", as the table above has just
    // confirmed.
    EXPECT_EQ (parameters[9]->getLabel(), "ms");
    EXPECT_EQ (instance->getBypassParameter(), parameters[1]) << "the plug-in's own bypass is the host's";
}

TEST (Vst3Host, AcceptsMatchingMonoOrStereoOnly)
{
    auto instance = loadPlugin();
    ASSERT_NE (instance, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (stereo, stereo)));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (mono, mono)));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (mono, stereo)));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (stereo, mono)));
    // Input and output match here as well, so this shows that equal channel sets are not enough:
    // the set must also be mono or stereo.
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (juce::AudioChannelSet::create5point1(),
                                                                 juce::AudioChannelSet::create5point1())));
}

TEST (Vst3Host, ReportsFiveMillisecondsAndDelaysTheInputByIt)
{
    // earlierRate: the host first played the open project at that rate, then changed it.
    struct Case { double sampleRate; juce::AudioChannelSet channels; int latency; double earlierRate = 0.0; };
    // Five milliseconds are 240 samples at 48 kHz and 220.5 at 44.1 kHz, which rounds to 221. The
    // third case reaches 221 only after the instance has reported 240 at its earlier rate.
    const Case cases[] = { { 48000.0, juce::AudioChannelSet::stereo(), 240 },
                           { 44100.0, juce::AudioChannelSet::mono(), 221 },
                           { 44100.0, juce::AudioChannelSet::stereo(), 221, 48000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        SCOPED_TRACE (c.earlierRate);
        // When there is an earlier rate the instance is also created at it, so the later
        // prepareToPlay is a real rate change.
        auto instance = loadPlugin (c.earlierRate > 0.0 ? c.earlierRate : c.sampleRate, 256);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->setBusesLayout (layoutOf (c.channels, c.channels)));

        if (c.earlierRate > 0.0)
        {
            instance->prepareToPlay (c.earlierRate, 256);
            EXPECT_TRUE (waitForLatency (*instance, (int) std::lround (c.earlierRate * 0.005)));
            // Audio is run at the earlier rate so that its buffers hold old signal; any of it
            // surviving the change would show up in the exact comparison below.
            process (*instance, drumLikeInput (c.channels.size(), 2048, 4), 256);
            instance->releaseResources();
        }

        instance->prepareToPlay (c.sampleRate, 256);
        EXPECT_TRUE (waitForLatency (*instance, c.latency)) << "latency " << instance->getLatencySamples();

        const auto input = drumLikeInput (c.channels.size(), 12000, 5);
        const auto output = process (*instance, input, 256);
        // Compared for exact equality from sample 0: the delay is a whole number of samples, so
        // the output must be silence followed by the unaltered input.
        EXPECT_EQ (deviationFromDelayedInput (input, output, c.latency), 0.0f);
        instance->releaseResources();
    }
}

TEST (Vst3Host, BypassKeepsTheTiming)
{
    auto instance = loadPlugin();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 480);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Set after prepareToPlay, so the switch happens on a prepared instance and the output may
    // start with a crossfade. The comparison below therefore starts at sample 960, which is 20 ms
    // at 48 kHz.
    bypass->setValueNotifyingHost (1.0f);

    // After the 20 ms crossfade the bypassed output is the input, still 240 samples late.
    const auto input = drumLikeInput (2, 9600, 9);
    const auto output = process (*instance, input, 480);
    EXPECT_LT (deviationFromDelayedInput (input, output, 240, 960), 1.0e-6f);
}

TEST (Vst3Host, StateMovesIntoAFreshInstance)
{
    juce::MemoryBlock saved;
    {
        // The original is destroyed at the end of this scope, before the next instance is loaded,
        // so the settings have to travel in the saved bytes.
        auto original = loadPlugin();
        ASSERT_NE (original, nullptr);

        // 1 ms of manual delay on top of the latency.
        auto* delay = parameterNamed (*original, "Delay");
        auto* timeAlignment = parameterNamed (*original, "Time Alignment");
        auto* polarityMode = parameterNamed (*original, "Polarity Mode");
        ASSERT_TRUE (delay != nullptr && timeAlignment != nullptr && polarityMode != nullptr);
        // The value is normalised: 0.02 here has to come out as 1 ms, which is the extra 48
        // samples at 48 kHz checked at the end.
        delay->setValueNotifyingHost (1.0f / 50.0f);
        timeAlignment->setValueNotifyingHost (1.0f);
        // The middle of the normalised range, which must read back as the text "Normal" after the
        // restore.
        polarityMode->setValueNotifyingHost (0.5f);
        original->getStateInformation (saved);
    }

    auto restored = loadPlugin();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_NEAR (parameterNamed (*restored, "Delay")->getValue(), 1.0f / 50.0f, 1.0e-5);
    EXPECT_EQ (parameterNamed (*restored, "Time Alignment")->getValue(), 1.0f);
    EXPECT_EQ (parameterNamed (*restored, "Polarity Mode")->getCurrentValueAsText(), "Normal");

    juce::MemoryBlock savedAgain;
    restored->getStateInformation (savedAgain);
    // Saving the restored instance must give the same bytes, so a setting that is lost or altered
    // by loading shows up even if no check above names it.
    EXPECT_EQ (savedAgain, saved);

    // The restored delay acts on the audio: after the crossfade the input arrives
    // 240 + 48 samples late.
    restored->prepareToPlay (48000.0, 256);
    const auto input = drumLikeInput (2, 12000, 21);
    const auto output = process (*restored, input, 256);
    // The first 2000 samples, about 42 ms, are skipped to let the crossfade finish. The tolerance
    // is small but not zero, unlike in the plain latency test.
    EXPECT_LT (deviationFromDelayedInput (input, output, 288, 2000), 1.0e-5f);
}

// The plug-in's window opened by a host on a restored project: the window size saved
// with the project wins over the display scale the host hands the view.
TEST (Vst3Host, EditorOpensAtTheSavedWindowSizeAndCloses)
{
    struct Case { const char* windowSize; float scale; };
    const Case cases[] = { { "80%", 0.8f }, { "100%", 1.0f }, { "115%", 1.15f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.windowSize);
        juce::MemoryBlock saved;
        {
            auto original = loadPlugin();
            ASSERT_NE (original, nullptr);
            auto* windowSize = parameterNamed (*original, "Window Size");
            ASSERT_NE (windowSize, nullptr);
            // The text is converted to the normalised value by the parameter itself, so the test
            // does not depend on the order of the size choices. The next line checks that the text
            // survives the round trip.
            windowSize->setValueNotifyingHost (windowSize->getValueForText (c.windowSize));
            ASSERT_EQ (windowSize->getCurrentValueAsText(), c.windowSize);
            original->getStateInformation (saved);
        }

        auto restored = loadPlugin();
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (saved.getData(), (int) saved.getSize());
        restored->prepareToPlay (48000.0, 512);

        // The caller owns the editor. Being declared after the instance, it is also destroyed
        // first if a failed assertion leaves the scope early.
        std::unique_ptr<juce::AudioProcessorEditor> editor (restored->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (restored->hasEditor());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200); // a few ticks of the window

        // The view reports the scaled 860 x 828 window rounded up to whole pixels.
        EXPECT_NEAR (editor->getWidth(), 860.0f * c.scale, 1.0f);
        // At 115% the height is 828 * 1.15 = 952.2, reported as 953, hence the tolerance of one
        // pixel.
        EXPECT_NEAR (editor->getHeight(), 828.0f * c.scale, 1.0f);

        // A host that processes audio while the window is open, then closes it.
        const auto input = drumLikeInput (2, 4096, 3);
        process (*restored, input, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        editor.reset();
        // Deleting the editor must make the instance forget it; a pointer left here would refer to
        // a destroyed window.
        EXPECT_EQ (restored->getActiveEditor(), nullptr);
        restored->releaseResources();
    }
}

namespace
{
// A host transport that the test moves block by block.
struct HostTransport final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        // The position of the first sample of the next block, in samples on the timeline. The test
        // sets it before each cycle, so all tracks in a cycle see the same one.
        info.setTimeInSamples (time);
        return info;
    }

    bool playing = false;
    juce::int64 time = 0;
};

// The plug-in's own state inside what the host saves for it: the component's part.
std::unique_ptr<juce::XmlElement> pluginStateOf (juce::AudioPluginInstance& instance)
{
    // Unpacks two layers: the host's saved block is XML whose IComponent element holds base64
    // text, and that text decodes to the plug-in's own binary XML. Returns null if either layer is
    // missing or unreadable.
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto host = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    if (host == nullptr || host->getChildByName ("IComponent") == nullptr)
        return nullptr;
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

// Clicks the left button at `at` (relative to the window `top`), as a user's mouse does:
// the press and release go to the innermost window there, which is the plug-in's own
// window embedded in the host's. Sent to that window directly, so that no other window on
// the display can take the click.
void clickInWindow (::Window top, juce::Point<int> at)
{
    // Uses its own connection to the display. A failed assertion here leaves only this function,
    // so the calling test carries on and fails later for lack of results.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    ::Window target = top;
    int x = at.x, y = at.y;
    // Walks down the window tree. Translating a point from the target to itself leaves the point
    // alone but reports the child under it; no child means that the innermost window is reached.
    for (;;)
    {
        ::Window child = 0;
        int childX = 0, childY = 0;
        if (! XTranslateCoordinates (display, target, target, x, y, &childX, &childY, &child) || child == 0)
            break;
        // Converts the point to the child's own coordinates before descending, because the event
        // must carry positions relative to the window that receives it.
        XTranslateCoordinates (display, target, child, x, y, &childX, &childY, &child);
        target = child;
        x = childX;
        y = childY;
    }

    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        // X11 reports the buttons held just before the event: none for the press, the left one for
        // the release.
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        XSendEvent (display, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush (display);
        // Lets the plug-in handle the press before the release is sent, so that it sees two
        // separate steps of a click.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    XCloseDisplay (display);
}

// Lag (whole samples, within +-maxLag) at which `b` best matches `a`, and the sign of the match.
std::pair<int, double> bestLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    int best = 0;
    double bestValue = 0.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        // Starting at maxLag and stopping maxLag before the end keeps n + lag inside the buffer
        // for every lag, provided `b` is as long as `a`.
        for (size_t n = (size_t) maxLag; n + (size_t) maxLag < a.size(); ++n)
            sum += (double) a[n] * b[(size_t) ((long) n + lag)];
        // Magnitudes are compared so that an inverted copy is found too, with its negative sum
        // kept as the sign. A positive lag means that `b` is late. Silent or too short input gives
        // lag 0 and value 0.
        if (std::abs (sum) > std::abs (bestValue))
        {
            bestValue = sum;
            best = lag;
        }
    }
    return { best, bestValue };
}
} // namespace

// The usual way to work: the transport stands at the session start, the user presses
// ANALYZE & ALIGN in the reference's window, then starts playback; the host pre-rolls by
// repeating the start position for its first 2048 samples.
TEST (Vst3Host, AGroupArmedWhileStoppedAlignsAfterAPrerollAtTheStart)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int captureSeconds = 15;
    // In samples: positive means that the track hears the source late. Track 0 is the reference,
    // and track 2 is both 20 samples early and inverted.
    const int delays[] = { 0, 30, -20 };    // where the source sits in each track
    const float polarities[] = { 1.0f, 1.0f, -1.0f };
    constexpr int margin = 64;

    // The source on the timeline, band-limited noise under decaying hits.
    const int timelineLength = (int) rate * (captureSeconds + 4);
    std::vector<float> source ((size_t) (timelineLength + 2 * margin));
    juce::Random random (5);
    float lowPassed = 0.0f;
    for (size_t i = 0; i < source.size(); ++i)
    {
        lowPassed += 0.3f * ((random.nextFloat() * 2.0f - 1.0f) - lowPassed);
        // The constant 0.2 keeps noise present between hits, so the tracks never fall silent while
        // they are being captured.
        source[i] = lowPassed * (0.2f + std::exp (-(float) (i % 7919) / 600.0f));
    }
    const auto trackSample = [&] (int track, juce::int64 t) {
        // The margin keeps the index positive at the start of the timeline: at t = 0 the track
        // delayed by 30 reads source sample 34.
        return polarities[track] * source[(size_t) (t - delays[track] + margin)];
    };

    HostTransport transport;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> tracks;
    for (int i = 0; i < 3; ++i)
    {
        // The group parameter is left at its default in all three instances, which is what puts
        // them in one group.
        auto instance = loadPlugin (rate, block);
        ASSERT_NE (instance, nullptr);
        auto* captureLength = parameterNamed (*instance, "Capture Length");
        ASSERT_NE (captureLength, nullptr);
        captureLength->setValueNotifyingHost (captureLength->getValueForText ("15"));
        if (i == 0)
        {
            parameterNamed (*instance, "Phase Reference")->setValueNotifyingHost (1.0f);
            auto* windowSize = parameterNamed (*instance, "Window Size");
            // The click below uses fixed pixel positions, which hold only at the 100% window size.
            windowSize->setValueNotifyingHost (windowSize->getValueForText ("100%"));
        }
        instance->setPlayHead (&transport);
        instance->prepareToPlay (rate, block);
        tracks.push_back (std::move (instance));
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<std::vector<float>> heard (3);
    // One host cycle: all tracks process the same stretch of timeline, one after another through a
    // shared buffer. With `keep` set, the left channel of each output is appended to `heard`.
    const auto playCycle = [&] (juce::int64 at, bool keep) {
        transport.time = at;
        for (int track = 0; track < 3; ++track)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, trackSample (track, at + i));
            tracks[(size_t) track]->processBlock (buffer, midi);
            if (keep)
                heard[(size_t) track].insert (heard[(size_t) track].end(), buffer.getReadPointer (0),
                                              buffer.getReadPointer (0) + block);
        }
    };

    // Stopped at 0, the window of the reference open.
    for (int i = 0; i < 8; ++i)
        playCycle (0, false);
    std::unique_ptr<juce::AudioProcessorEditor> editor (tracks[0]->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // Fatal, because at any other width the button position below, which works out to (680, 210),
    // would miss.
    ASSERT_EQ (editor->getWidth(), 860);
    const juce::Point<int> analyzeButton { 860 - 340 + 160, 188 + 22 }; // the centre of ANALYZE & ALIGN
    // Gives the editor a native window; without one there is nothing to send X11 events to.
    editor->addToDesktop (0);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    ASSERT_NE (editor->getPeer(), nullptr);
    clickInWindow ((::Window) editor->getPeer()->getNativeHandle(), analyzeButton);
    // Pumping messages between stopped cycles gives the click time to take effect and lets the
    // processors run while armed, before playback begins.
    for (int i = 0; i < 8; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        playCycle (0, false);
    }

    // Play: the start position four times, then on from 512.
    transport.playing = true;
    for (int i = 0; i < 4; ++i)
        playCycle (0, false);
    // The last of the four repeats counts as the real first block, so the timeline continues at
    // 512.
    juce::int64 t = block;
    // True only when every instance's saved state contains an analysis element, the reference's
    // included. It reads what a host would store, not the plug-in's internals.
    const auto stateHasResults = [&] {
        for (auto& track : tracks)
        {
            const auto state = pluginStateOf (*track);
            if (state == nullptr || state->getChildByName ("PhasewellAnalysis") == nullptr)
                return false;
        }
        return true;
    };
    for (; t + block <= (juce::int64) timelineLength; t += block)
    {
        playCycle (t, false);
        // Playback runs faster than real time, so the message loop gets only a short turn every
        // 200 blocks, about 2.1 s of timeline.
        if (t % (block * 200) == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // Stopped at the end while the analysis runs.
    transport.playing = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (! stateHasResults() && juce::Time::getMillisecondCounter() < deadline)
    {
        playCycle (t, false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    ASSERT_TRUE (stateHasResults()) << "the group saved no analysis results";

    for (int track = 1; track < 3; ++track)
    {
        SCOPED_TRACE (track);
        // The wait above has established that this state and its analysis element exist, so only
        // the channel element still needs a check.
        const auto state = pluginStateOf (*tracks[(size_t) track]);
        const auto* channel = state->getChildByName ("PhasewellAnalysis")->getChildByName ("Channel");
        ASSERT_NE (channel, nullptr);
        EXPECT_NEAR (channel->getDoubleAttribute ("offset"), delays[track], 0.5);
        EXPECT_EQ (channel->getIntAttribute ("polarity"), (int) polarities[track]);
    }

    // Played again from 2 s: after the 20 ms crossfades every track plays lined up with the
    // reference, upright.
    transport.playing = true;
    t = 2 * (juce::int64) rate;
    // Eight blocks are 4096 samples, about 85 ms, played and discarded so that the 20 ms
    // crossfades are over before the 8192 samples kept below.
    for (int i = 0; i < 8; ++i, t += block)
        playCycle (t, false);
    for (int i = 0; i < 16; ++i, t += block)
        playCycle (t, true);
    for (int track = 1; track < 3; ++track)
    {
        SCOPED_TRACE (track);
        // The search range of 48 is wider than any offset in the setup, so an uncorrected track
        // would show its own lag, 30 for track 1, and an uncorrected polarity a negative match.
        const auto [lag, match] = bestLag (heard[0], heard[(size_t) track], 48);
        EXPECT_EQ (lag, 0);
        EXPECT_GT (match, 0.0);
    }

    // The window has to go before the instance it belongs to.
    editor.reset();
    for (auto& track : tracks)
    {
        track->releaseResources();
        track->setPlayHead (nullptr);
    }
}
