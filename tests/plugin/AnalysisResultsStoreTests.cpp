/*
 * Tests how analysis results are saved into a value tree and read back, also from damaged or
 * extreme input. A typical test fills an instance with publishResults, saves it, passes the tree
 * through XML and loads it into a second instance. Both instances are live in the same
 * process-wide coordinator, and a load is refused while another live instance holds the saved key.
 * Tests therefore unregister the source, use key 0 or load trees without a key. The arrays behind
 * resultsMutex are read with that mutex held.
 */
#include "engine/plugin/AnalysisResultsStore.h"

#include "PluginStateTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{

// Keeps the tree's own order, so a comparison with a list also checks in which order the
// properties were written.
std::vector<std::string> propertyNames (const juce::ValueTree& tree)
{
    std::vector<std::string> names;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString().toStdString());

    return names;
}

// Copies the decoded bytes into floats without converting them. The size is rounded down to whole
// floats and the copy uses the rounded size, so it stays within the block: 10 bytes give 2 floats
// and 8 copied bytes.
std::vector<float> floatsOf (const juce::String& encoded)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (block.fromBase64Encoding (encoded));
    std::vector<float> values (block.getSize() / sizeof (float));
    std::memcpy (values.data(), block.getData(), values.size() * sizeof (float));
    return values;
}

juce::String encodedBytes (const void* data, size_t size)
{
    // JUCE writes the byte count, a full stop and then one character per six bits, so 10 bytes
    // become "10." and 14 characters.
    return juce::MemoryBlock (data, size).toBase64Encoding();
}

// A minimal acceptable results tree, as text properties.
juce::ValueTree minimalResults (const juce::String& extraAttributes = {}, const juce::String& children = {})
{
    // Callers pass ready-made XML: attributes for the root tag and child elements. There is no
    // key, so no other instance can block the load. No publishResults call here uses token 77, so
    // finding it shows that such a tree was accepted.
    return juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"1\" token=\"77\" sampleRate=\"48000\" " + extraAttributes
                                     + ">" + children + "</PhasewellAnalysis>");
}

class AnalysisResultsStore : public ::testing::Test
{
protected:
    RegisteredState source;
    RegisteredState target;
};

} // namespace

TEST_F (AnalysisResultsStore, SavesRootAndChannelPropertiesInOrderAsText)
{
    // The token is written in decimal and the key in hex without leading zeros: 0xbeef becomes
    // 48879 and 0x00f00d becomes f00d.
    publishResults (*source, 0xbeef, 0x00f00dull, 44100.0, true);
    const auto xml = throughXml (saveAnalysisResults (*source));

    // Loading looks values up by these names, so renaming one would lose that value in projects
    // saved before.
    EXPECT_EQ (propertyNames (xml), (std::vector<std::string> { "version", "token", "wasReference", "members", "key",
                                                                "sampleRate", "groupGainDb0", "transientStart",
                                                                "transientAnchor", "transient0", "transient1" }));
    EXPECT_EQ (xml["version"].toString(), "1");
    EXPECT_EQ (xml["token"].toString(), "48879");
    EXPECT_EQ (xml["wasReference"].toString(), "0");
    EXPECT_EQ (xml["key"].toString(), "f00d");
    EXPECT_EQ (xml["sampleRate"].toString(), "44100.0");
    EXPECT_EQ (xml["groupGainDb0"].toString(), "2.5");
    EXPECT_EQ (xml["transientStart"].toString(), "88200");

    ASSERT_EQ (xml.getNumChildren(), 2);
    const auto left = xml.getChild (0);
    EXPECT_EQ (left.getType().toString(), "Channel");
    EXPECT_EQ (propertyNames (left), (std::vector<std::string> { "index", "offset", "match", "polarity", "polarityNoTime",
                                                                 "fitBefore", "fitAfter", "groupGain", "groupGainNoTime",
                                                                 "fittedSeconds", "delay", "delayAvailable", "autoPolarity",
                                                                 "autoTime", "waveMin", "waveMax" }));
    EXPECT_EQ (left["index"].toString(), "0");
    EXPECT_EQ (left["polarity"].toString(), "-1");
    // The delay is the 5 ms latency, 221 samples at 44100 Hz, minus the offset of 12.5.
    EXPECT_EQ (left["delay"].toString(), "208.5");
    EXPECT_EQ (left["autoTime"].toString(), "1");
    // An overview is 192 floats of 4 bytes, which makes the 768 before the full stop.
    EXPECT_TRUE (left["waveMin"].toString().startsWith ("768."));

    // Channel 1 has no overview, so its child carries no overview texts.
    EXPECT_EQ (xml.getChild (1)["index"].toString(), "1");
    EXPECT_FALSE (xml.getChild (1).hasProperty ("waveMin"));

    // The floats travel bit for bit.
    std::vector<float> transient;
    {
        const std::lock_guard<std::mutex> lock (source->resultsMutex);
        transient = source->transient[0];
    }
    EXPECT_EQ (floatsOf (xml["transient0"].toString()), transient);
}

TEST_F (AnalysisResultsStore, SavesNothingWithoutCompleteResults)
{
    struct Case { const char* what; AnalysisStatus status; std::uint32_t token; };
    // The first case has the right status but token 0; the other two have a token but the wrong
    // status. Capturing yields nothing here because hadResults is not set, which the next test
    // does.
    const Case cases[] = { { "complete, token 0", AnalysisStatus::complete, 0 },
                           { "failed", AnalysisStatus::failed, 5 },
                           { "capturing", AnalysisStatus::capturing, 5 } };

    for (const auto& c : cases)
    {
        publishResults (*source, 5, 9);
        source->token = c.token;
        source->status = c.status;
        const auto tree = saveAnalysisResults (*source);
        // With nothing to save the result is still a valid tree of the right type, just empty.
        EXPECT_TRUE (tree.hasType (analysisResultsTag)) << c.what;
        EXPECT_EQ (tree.getNumProperties(), 0) << c.what;
        EXPECT_EQ (tree.getNumChildren(), 0) << c.what;
    }
}

// While a new analysis is armed, capturing or analyzing, the results the instance had
// when it was armed go on playing; a project saved then keeps them as complete results.
TEST_F (AnalysisResultsStore, ResultsHeldThroughAReanalysisAreSavedAsComplete)
{
    publishResults (*source, 0x7171, 0xabcdef1ull, 48000.0, true);
    // Serves as the expected tree for the three busy states, so what they save must not differ
    // from a finished analysis in any value.
    const auto complete = throughXml (saveAnalysisResults (*source));

    for (const auto status : { AnalysisStatus::armed, AnalysisStatus::capturing, AnalysisStatus::analyzing })
    {
        SCOPED_TRACE ((int) status);
        source->status = status;

        source->hadResults = false;
        EXPECT_EQ (saveAnalysisResults (*source).getNumProperties(), 0) << "a first analysis has nothing to keep";

        source->hadResults = true;
        EXPECT_TRUE (throughXml (saveAnalysisResults (*source)).isEquivalentTo (complete));
    }
}

TEST_F (AnalysisResultsStore, RoundTripRestoresEveryStoredField)
{
    publishResults (*source, 4242, 0xfedcba9876543211ull, 44100.0, true);
    const auto saved = throughXml (saveAnalysisResults (*source));
    // The source holds the same key as the saved tree, so without this step the load would be
    // refused and the target would stay failed. The comparisons below can still read the source's
    // state.
    PhaseSessionCoordinator::instance().unregisterInstance (source.state);

    // Starting from a failure shows that the load replaces the status and also clears the old
    // reason.
    target->failureReason = FailureReason::missingAudio;
    target->status = AnalysisStatus::failed;
    loadAnalysisResults (*target, saved);

    EXPECT_EQ (target->status.load(), AnalysisStatus::complete);
    EXPECT_EQ (target->failureReason.load(), FailureReason::none);
    EXPECT_EQ (target->token.load(), 4242u);
    // The top bit is set, so this key does not fit a signed 64-bit integer; the hex text has to
    // bring back all 64 bits.
    EXPECT_EQ (target->key.load(), 0xfedcba9876543211ull);
    EXPECT_EQ (target->members.load(), 3);
    EXPECT_EQ (target->resultSampleRate.load(), 44100.0);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        // These checks allow no tolerance: the text has to give back the very same doubles.
        EXPECT_EQ (target->offset[ch].load(), source->offset[ch].load());
        EXPECT_EQ (target->match[ch].load(), source->match[ch].load());
        EXPECT_EQ (target->polarity[ch].load(), source->polarity[ch].load());
        EXPECT_EQ (target->polarityNoTime[ch].load(), source->polarityNoTime[ch].load());
        EXPECT_EQ (target->fitBefore[ch].load(), source->fitBefore[ch].load());
        EXPECT_EQ (target->fitAfter[ch].load(), source->fitAfter[ch].load());
        EXPECT_EQ (target->groupGain[ch].load(), source->groupGain[ch].load());
        EXPECT_EQ (target->groupGainNoTime[ch].load(), source->groupGainNoTime[ch].load());
        EXPECT_EQ (target->fittedSeconds[ch].load(), source->fittedSeconds[ch].load());
        EXPECT_EQ (target->delay[ch].load(), source->delay[ch].load());
        EXPECT_EQ (target->delayAvailable[ch].load(), source->delayAvailable[ch].load());
        EXPECT_EQ (target->autoPolarity[ch].load(), source->autoPolarity[ch].load());
        EXPECT_EQ (target->autoTime[ch].load(), source->autoTime[ch].load());
        EXPECT_EQ (target->waveAvailable[ch].load(), source->waveAvailable[ch].load());
    }

    const std::lock_guard<std::mutex> lockSource (source->resultsMutex);
    const std::lock_guard<std::mutex> lockTarget (target->resultsMutex);
    EXPECT_EQ (target->waveMin[0], source->waveMin[0]);
    EXPECT_EQ (target->waveMax[0], source->waveMax[0]);
    EXPECT_EQ (target->transient[0], source->transient[0]);
    EXPECT_EQ (target->transient[1], source->transient[1]);
    EXPECT_EQ (target->transientStart, 88200);
    EXPECT_EQ (target->transientAnchor, 88500);
    // The saved properties include wasReference but no reference id, so the id is 0 after a load.
    EXPECT_EQ (target->analysedReferenceId, 0u);
}

TEST_F (AnalysisResultsStore, UnacceptableTreesLeaveEarlierResultsAlone)
{
    struct Case { const char* what; juce::ValueTree tree; AnalysisStatus status; };
    // In the first ten cases the tree itself is refused; in the last three the tree is acceptable
    // and the analysis in progress keeps it out. 2^32 is the first value past a 32-bit token and
    // would be cut to 0 by a plain conversion.
    const Case cases[] = {
        { "invalid tree", {}, AnalysisStatus::complete },
        { "other type", juce::ValueTree::fromXml ("<Analysis version=\"1\" token=\"7\" sampleRate=\"48000\"/>"), AnalysisStatus::complete },
        { "version 2", juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"2\" token=\"7\" sampleRate=\"48000\"/>"), AnalysisStatus::complete },
        { "no version", juce::ValueTree::fromXml ("<PhasewellAnalysis token=\"7\" sampleRate=\"48000\"/>"), AnalysisStatus::complete },
        { "no token", juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"1\" sampleRate=\"48000\"/>"), AnalysisStatus::complete },
        { "token 2^32", juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"1\" token=\"4294967296\" sampleRate=\"48000\"/>"), AnalysisStatus::complete },
        { "rate 0", juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"1\" token=\"7\" sampleRate=\"0\"/>"), AnalysisStatus::complete },
        { "rate negative", juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"1\" token=\"7\" sampleRate=\"-48000\"/>"), AnalysisStatus::complete },
        { "rate not a number", juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"1\" token=\"7\" sampleRate=\"fast\"/>"), AnalysisStatus::complete },
        { "rate infinite", juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"1\" token=\"7\" sampleRate=\"inf\"/>"), AnalysisStatus::complete },
        { "armed", minimalResults(), AnalysisStatus::armed },
        { "capturing", minimalResults(), AnalysisStatus::capturing },
        { "analyzing", minimalResults(), AnalysisStatus::analyzing },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        publishResults (*target, 31, 0x31);
        // Set after publishResults, which leaves the instance complete.
        target->status = c.status;
        loadAnalysisResults (*target, c.tree);

        EXPECT_EQ (target->status.load(), c.status);
        // 31 is the published token; 7 or 77 would mean that part of a refused tree got in. The
        // checks therefore have to come before the first write.
        EXPECT_EQ (target->token.load(), 31u);
        EXPECT_EQ (target->key.load(), 0x31u);
        EXPECT_EQ (target->polarity[0].load(), -1);
        EXPECT_TRUE (target->waveAvailable[0].load());
        const std::lock_guard<std::mutex> lock (target->resultsMutex);
        EXPECT_EQ (target->transient[0].size(), 600u);
    }
}

TEST_F (AnalysisResultsStore, KeyHeldByAnotherLiveInstanceKeepsResultsOut)
{
    publishResults (*source, 90, 0xabcdef01ull);
    const auto saved = throughXml (saveAnalysisResults (*source));

    loadAnalysisResults (*target, saved);
    // A refusal is not a failure: the target stays ready, with no token.
    EXPECT_EQ (target->status.load(), AnalysisStatus::ready) << "the source still holds the key";
    EXPECT_EQ (target->token.load(), 0u);

    // The instance that holds the key may restore its own results.
    loadAnalysisResults (*source, saved);
    EXPECT_EQ (source->token.load(), 90u);

    PhaseSessionCoordinator::instance().unregisterInstance (source.state);
    loadAnalysisResults (*target, saved);
    EXPECT_EQ (target->token.load(), 90u) << "an inactive holder no longer counts";

    // Without a key there is nothing to compare: both instances load.
    RegisteredState third;
    // A plain ValueTree copy shares its data, so removing the key from one would remove it from
    // saved as well. By now the target holds this key, and third can load because its tree has
    // none.
    auto keyless = saved.createCopy();
    keyless.removeProperty ("key", nullptr);
    loadAnalysisResults (*third, keyless);
    EXPECT_EQ (third->token.load(), 90u);
    EXPECT_EQ (third->key.load(), 0u);
}

TEST_F (AnalysisResultsStore, ChannelChildrenFollowTheReadingRules)
{
    // The last four fields are the values expected after the load, and channel is the slot in
    // which the child has to end up.
    struct Case
    {
        const char* what;
        const char* channelAttributes;
        size_t channel;
        int polarity;
        int polarityNoTime;
        double delay;
        double offset;
    };
    // An index outside 0 and 1 goes to the nearer one. A missing polarityNoTime reads as 1, but a
    // missing polarity as 0, which means no result. The smallest int cannot be negated within an
    // int, so a sign rule built on its absolute value would overflow; the expected sign is -1.
    const Case cases[] = {
        { "index 7 is channel 1", "index=\"7\" polarity=\"1\"", 1, 1, 1, 0.0, 0.0 },
        { "index -2 is channel 0", "index=\"-2\" polarity=\"-1\"", 0, -1, 1, 0.0, 0.0 },
        { "polarity folded to its sign", "index=\"0\" polarity=\"5\" polarityNoTime=\"-9\"", 0, 1, -1, 0.0, 0.0 },
        { "negative delay is 0", "index=\"0\" polarity=\"1\" delay=\"-3\"", 0, 1, 1, 0.0, 0.0 },
        { "non-finite numbers are 0", "index=\"0\" polarity=\"1\" offset=\"nan\" delay=\"inf\"", 0, 1, 1, 0.0, 0.0 },
        { "integer overflow text", "index=\"0\" polarity=\"-2147483648\" offset=\"2.5\"", 0, -1, 1, 0.0, 2.5 },
        { "missing polarity is no result", "index=\"1\" offset=\"4\"", 1, 0, 1, 0.0, 4.0 },
        { "signs and spaces read as JUCE reads them", "index=\"+1\" polarity=\" +1\" polarityNoTime=\"\t-3\"", 1, 1, -1, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both channels hold results before each load, so a polarity of 0 in the other channel
        // shows that the load cleared it.
        publishResults (*target, 1, 0);
        loadAnalysisResults (*target, minimalResults ({}, juce::String ("<Channel ") + c.channelAttributes + "/>"));

        ASSERT_EQ (target->token.load(), 77u);
        EXPECT_EQ (target->polarity[c.channel].load(), c.polarity);
        EXPECT_EQ (target->polarityNoTime[c.channel].load(), c.polarityNoTime);
        EXPECT_EQ (target->delay[c.channel].load(), c.delay);
        EXPECT_EQ (target->offset[c.channel].load(), c.offset);
        EXPECT_EQ (target->polarity[1 - c.channel].load(), 0) << "the other channel was cleared";
        EXPECT_FALSE (target->waveAvailable[0].load());
    }
}

TEST_F (AnalysisResultsStore, AChannelWithoutResultSavesTheSameSummaryAfterAReload)
{
    // Values of a channel without polarity are read but not saved with it; the gain
    // summary must not carry them either, or a reloaded project saves other bytes.
    loadAnalysisResults (*target, minimalResults ({}, "<Channel index=\"0\" polarity=\"-0\" groupGain=\"2.5\"/>"));
    ASSERT_EQ (target->token.load(), 77u);
    // If the summary took the 2.5, this tree would carry it in groupGainDb0 but have no channel
    // child to hold the gain. The reload would then find 0 and write 0, and the two trees would
    // differ.
    const auto saved = saveAnalysisResults (*target);

    loadAnalysisResults (*source, saved.createCopy());
    const auto savedAgain = saveAnalysisResults (*source);

    EXPECT_EQ ((double) saved.getProperty ("groupGainDb0"), 0.0);
    EXPECT_TRUE (savedAgain.isEquivalentTo (saved));
}

TEST_F (AnalysisResultsStore, LaterChannelWinsAndOtherChildrenAreSkipped)
{
    loadAnalysisResults (*target, minimalResults ({}, "<Channel index=\"1\" polarity=\"1\" offset=\"3\"/>"
                                                      "<Other index=\"1\" polarity=\"-1\" offset=\"8\"/>"
                                                      "<Channel index=\"1\" polarity=\"-1\" offset=\"5\"/>"));
    // Children are read in order, so offset 3 is overwritten by 5, while 8 is passed over for its
    // type. Channel 0 has no child and ends without a result.
    EXPECT_EQ (target->offset[1].load(), 5.0);
    EXPECT_EQ (target->polarity[1].load(), -1);
    EXPECT_EQ (target->polarity[0].load(), 0);
}

TEST_F (AnalysisResultsStore, OverviewNeedsExactly192ValuesInBoth)
{
    // 192 floats take 768 bytes; the short text holds 191 of them, or 764 bytes.
    const auto full = decayingBurst (192, 3);
    const auto fullText = encodedBytes (full.data(), full.size() * sizeof (float));
    const auto shortText = encodedBytes (full.data(), 191 * sizeof (float));

    // Here waveMax is complete, so one short text is enough to drop the overview: the pair is
    // taken together or not at all.
    loadAnalysisResults (*target, minimalResults ({}, "<Channel index=\"0\" polarity=\"1\" fitAfter=\"0.5\" waveMin=\""
                                                          + shortText + "\" waveMax=\"" + fullText + "\"/>"));
    EXPECT_FALSE (target->waveAvailable[0].load());
    EXPECT_EQ (target->fitAfter[0].load(), 0.5) << "the rest of the channel is restored";

    loadAnalysisResults (*target, minimalResults ({}, "<Channel index=\"0\" polarity=\"1\" waveMin=\"" + fullText
                                                          + "\" waveMax=\"" + fullText + "\"/>"));
    ASSERT_TRUE (target->waveAvailable[0].load());
    const std::lock_guard<std::mutex> lock (target->resultsMutex);
    EXPECT_TRUE (std::equal (full.begin(), full.end(), target->waveMin[0].begin()));
}

TEST_F (AnalysisResultsStore, FloatTextsDecodeWholeFloatsAndSurviveHostileCounts)
{
    const float values[] = { 0.5f, std::numeric_limits<float>::quiet_NaN(), -0.25f };
    // The length is passed along because the bytes of 0.5f include zeros, at which a plain C
    // string would end.
    std::string bytes (reinterpret_cast<const char*> (values), sizeof (values));
    bytes.resize (10); // two floats and two stray bytes

    struct Case { const char* what; juce::String text; std::vector<float> expected; };
    // The eight characters after "8." hold 48 bits, or 6 bytes, so that count claims two too many.
    // A count has to be checked against the text before memory is set aside, since 2000000000
    // would ask for 2 GB. The last count is 2^64 - 1, which becomes -1 when cut to 32 bits.
    const Case cases[] = {
        { "10 bytes, NaN inside", encodedBytes (bytes.data(), bytes.size()), { 0.5f, 0.0f } },
        { "3 bytes", encodedBytes (bytes.data(), 3), {} },
        { "no full stop", "12AAAA", {} },
        { "negative count", "-1.AAAAAAAA", {} },
        { "count far beyond the text", "2000000000.AAAA", {} },
        { "count two bytes past the text's six", "8.AAAAAAAA", {} },
        { "count behind a plus sign", "+2000000000.AAAA", {} },
        { "count beyond 32 bits", "18446744073709551615.AAAA", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        loadAnalysisResults (*target, minimalResults ("transient0=\"" + c.text + "\""));
        // An unreadable transient does not make the tree unacceptable; the list just ends up
        // empty.
        ASSERT_EQ (target->token.load(), 77u);
        const std::lock_guard<std::mutex> lock (target->resultsMutex);
        // NaN is unequal to itself, so the first case can match only because the load turned it
        // into 0.
        EXPECT_EQ (target->transient[0], c.expected);
    }
}

TEST_F (AnalysisResultsStore, RescalesToANewSampleRate)
{
    // Key 0 lets the target load while the source is still registered.
    publishResults (*source, 12, 0, 44100.0, true);
    const auto saved = throughXml (saveAnalysisResults (*source));
    const auto ratio = 48000.0 / 44100.0;

    // Restored into an instance already running at 48 kHz: rescaled at once.
    target->sampleRate = 48000.0;
    loadAnalysisResults (*target, saved);

    EXPECT_EQ (target->resultSampleRate.load(), 48000.0);
    // The ratio is about 1.0884, so the offset of 12.5 becomes about 13.605. The delay is not
    // scaled but computed anew from the latency at the new rate, 5 ms or 240 samples: 240 - 13.605
    // = 226.395.
    EXPECT_DOUBLE_EQ (target->offset[0].load(), 12.5 * ratio);
    EXPECT_DOUBLE_EQ (target->offset[1].load(), -3.25 * ratio);
    EXPECT_DOUBLE_EQ (target->delay[0].load(), 240.0 - 12.5 * ratio);
    EXPECT_DOUBLE_EQ (target->delay[1].load(), 240.0 + 3.25 * ratio);
    EXPECT_EQ (target->match[0].load(), -0.75) << "match is not rescaled";
    EXPECT_TRUE (target->waveAvailable[0].load()) << "the overview is kept";
    {
        const std::lock_guard<std::mutex> lock (target->resultsMutex);
        // The transient samples belong to the old rate and are dropped, while the two positions
        // are scaled: 88200 becomes 96000, and 88500 becomes 96326.53, rounded to 96327.
        EXPECT_TRUE (target->transient[0].empty());
        EXPECT_TRUE (target->transient[1].empty());
        EXPECT_EQ (target->transientStart, 96000);
        EXPECT_EQ (target->transientAnchor, std::llround (88500 * ratio));
    }

    // Without an available delay a channel rests at the latency; tiny rate changes do nothing.
    target->delayAvailable[1] = false;
    // At 44100 Hz the 5 ms latency is 220.5 samples, rounded to 221. The offset comes back to
    // 12.5, compared with a small tolerance because both scalings may round.
    adaptAnalysisResultsToSampleRate (*target, 44100.0);
    EXPECT_DOUBLE_EQ (target->offset[0].load(), 12.5);
    EXPECT_EQ (target->delay[1].load(), 221.0);

    // A rate only 0.3 Hz away changes nothing. A rate of 0 would scale the offsets to 0 and a
    // negative one would flip their sign, so both are ignored.
    adaptAnalysisResultsToSampleRate (*target, 44100.3);
    adaptAnalysisResultsToSampleRate (*target, 0.0);
    adaptAnalysisResultsToSampleRate (*target, -48000.0);
    EXPECT_EQ (target->resultSampleRate.load(), 44100.0);
    EXPECT_DOUBLE_EQ (target->offset[0].load(), 12.5);
}

TEST_F (AnalysisResultsStore, HostileNumbersStayInsideTheCorrectionRange)
{
    // A delay far past the delay lines, saved at the rate the instance runs at, so no
    // rescaling would recompute it.
    target->sampleRate = 48000.0;
    loadAnalysisResults (*target, minimalResults ({}, "<Channel index=\"0\" polarity=\"1\" delayAvailable=\"1\" delay=\"1e12\"/>"));
    // 480 samples are 10 ms at 48 kHz, twice the latency. An offset of 0 rests at 240, which
    // leaves 240 samples of room either way.
    EXPECT_EQ (target->delay[0].load(), 480.0);

    // Results claiming a vanishingly small rate overflow when rescaled; the offset must
    // stay a number and the delay inside its range.
    loadAnalysisResults (*target, juce::ValueTree::fromXml ("<PhasewellAnalysis version=\"1\" token=\"7\" sampleRate=\"1e-300\" "
                                                            "transientStart=\"9223372036854775807\"><Channel index=\"0\" "
                                                            "polarity=\"1\" delayAvailable=\"1\" offset=\"1e10\"/></PhasewellAnalysis>"));
    // The rate is tiny but positive and finite, so the tree is accepted. The ratio is 48000 /
    // 1e-300 = 4.8e304, and times the offset of 1e10 it passes the largest double, about 1.8e308.
    // The transient start is already the largest signed 64-bit integer, so its scaled value does
    // not fit one either.
    EXPECT_EQ (target->token.load(), 7u);
    EXPECT_TRUE (std::isfinite (target->offset[0].load()));
    EXPECT_GE (target->delay[0].load(), 0.0);
    EXPECT_LE (target->delay[0].load(), 480.0);

    // An offset far past the correction range that stays a number when rescaled to the
    // instance's rate: the recomputed delay still lies in the range.
    for (const char* offset : { "1e10", "-1e10" })
    {
        SCOPED_TRACE (offset);
        // Scaled to 48 kHz the offset is about 1.09e10 in size and stays finite, so the limit has
        // to act on the delay: 240 minus the offset lies far below 0 for the first text and far
        // above 480 for the second.
        loadAnalysisResults (*target, juce::ValueTree::fromXml (juce::String ("<PhasewellAnalysis version=\"1\" token=\"8\" "
                                                                              "sampleRate=\"44100\"><Channel index=\"0\" polarity=\"1\" "
                                                                              "delayAvailable=\"1\" offset=\"")
                                                                 + offset + "\"/></PhasewellAnalysis>"));
        EXPECT_EQ (target->token.load(), 8u);
        EXPECT_GE (target->delay[0].load(), 0.0);
        EXPECT_LE (target->delay[0].load(), 480.0);
    }
}
