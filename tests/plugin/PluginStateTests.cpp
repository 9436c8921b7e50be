#include "engine/plugin/AnalysisResultsStore.h"
#include "engine/plugin/PhasewellProcessor.h"

#include "PluginStateTestSupport.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{

juce::MemoryBlock savedState (PhasewellProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (PhasewellProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Raw bytes in the wrapping that copyXmlToBinary writes, with any text and length field.
juce::MemoryBlock wrapped (const std::string& text, int lengthField)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (lengthField);
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.flush();
    return block;
}

juce::MemoryBlock wrapped (const std::string& text)
{
    return wrapped (text, (int) text.size() + 1);
}

std::string xmlText (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

juce::ValueTree savedTree (PhasewellProcessor& processor)
{
    const auto block = savedState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree {};
}

void setNormalised (PhasewellProcessor& processor, const char* id, float normalised)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (normalised);
}

float rawParameter (const PhasewellProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

void selectGroup (PhasewellProcessor& processor, int group)
{
    setNormalised (processor, "groupId", (float) group / 7.0f);
    processor.syncGroupSettings();
}

// A saved state as text: the parameter state root with a few parameters and the options.
std::string stateXml (const std::string& rootAttributes, const std::string& children = {},
                      const std::string& tag = "PHASEWELL_STATE")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + tag + " " + rootAttributes + ">" + children + "</" + tag + ">";
}

} // namespace

TEST (PluginState, SavedBytesWrapOneLineOfXmlWithOptionsAndGroup)
{
    PhasewellProcessor processor;
    selectGroup (processor, 6);
    processor.instanceState->correctionBypass = true;
    processor.instanceState->analysedStereoSplit = true;

    const auto block = savedState (processor);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlText (block);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "one line";
    EXPECT_NE (text.find ("<PHASEWELL_STATE phasewellAutoCorrection=\"0\" phasewellTrackBypass=\"1\" "
                          "phasewellStereoSplit=\"0\" phasewellAnalysedStereoSplit=\"1\" groupName=\"Group 7\" "
                          "groupColour=\"ff7dd6c8\">"),
               std::string::npos)
        << text;
    EXPECT_EQ (text.find ("PhasewellAnalysis"), std::string::npos) << "no results, no results child";

    const auto tree = juce::ValueTree::fromXml (text);
    EXPECT_EQ (tree.getNumChildren(), 14);

    for (const auto& child : tree)
    {
        EXPECT_EQ (child.getType().toString(), "PARAM");
        EXPECT_TRUE (child.hasProperty ("id"));
        EXPECT_TRUE (child.hasProperty ("value"));
    }
}

TEST (PluginState, FreshInstanceRestoresEverythingAndSavesTheSameBytes)
{
    juce::MemoryBlock first;
    {
        PhasewellProcessor original;
        selectGroup (original, 3);
        setNormalised (original, "delayMilliseconds", 0.25f);
        setNormalised (original, "polarityMode", 1.0f);
        setNormalised (original, "phaseReference", 1.0f);
        original.instanceState->autoCorrection = true;
        original.instanceState->stereoSplit = true;
        publishResults (*original.instanceState, 0x5151, 0x77, 48000.0, true);
        first = savedState (original);
    }

    PhasewellProcessor restored;
    restore (restored, first);

    EXPECT_FLOAT_EQ (rawParameter (restored, "delayMilliseconds"), 12.5f);
    EXPECT_FLOAT_EQ (rawParameter (restored, "polarityMode"), 2.0f);
    EXPECT_EQ (restored.instanceState->groupId.load(), 3);
    EXPECT_TRUE (restored.instanceState->isReference.load());
    EXPECT_TRUE (restored.instanceState->autoCorrection.load());
    EXPECT_TRUE (restored.instanceState->stereoSplit.load());
    EXPECT_FALSE (restored.instanceState->correctionBypass.load());
    EXPECT_EQ (restored.instanceState->status.load(), AnalysisStatus::complete);
    EXPECT_EQ (restored.instanceState->token.load(), 0x5151u);
    EXPECT_EQ (restored.lastNotifiedToken, 0x5151u) << "restored results are not news for the host";
    EXPECT_FALSE (restored.parameters.state.getChildWithName (analysisResultsTag).isValid())
        << "results never live in the parameter state";

    const auto second = savedState (restored);
    EXPECT_EQ (xmlText (second), xmlText (first));

    // A second copy restored while the first one lives shares its parameters, not its results.
    PhasewellProcessor duplicate;
    restore (duplicate, first);
    EXPECT_FLOAT_EQ (rawParameter (duplicate, "delayMilliseconds"), 12.5f);
    EXPECT_EQ (duplicate.instanceState->token.load(), 0u);
    EXPECT_EQ (duplicate.lastNotifiedToken, 0u);
}

TEST (PluginState, UnusableDataChangesNothing)
{
    const std::string selfReferencingEntity =
        "<?xml version=\"1.0\"?><!DOCTYPE PHASEWELL_STATE [<!ENTITY a \"&Xa;\">]><PHASEWELL_STATE groupName=\"&a;\"/>";
    std::string manyAttributes = "phasewellTrackBypass=\"1\" base64:blob=\"4.AAAAAA\"";
    for (int i = 0; i < 300; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"\"";
    std::string deepNesting = "<PHASEWELL_STATE>";
    for (int i = 0; i < 200000; ++i)
        deepNesting += "<a>";

    struct Case { const char* what; juce::MemoryBlock data; };
    const Case cases[] = {
        { "empty", {} },
        { "exactly 8 bytes", juce::MemoryBlock (wrapped ("").getData(), 8) },
        { "20 bytes, other magic", juce::MemoryBlock ("VC3!\x0b\0\0\0<PHASEWELL/>", 20) },
        { "length 0", wrapped (stateXml ("phasewellTrackBypass=\"1\""), 0) },
        { "negative length", wrapped (stateXml ("phasewellTrackBypass=\"1\""), -5) },
        { "length cuts the document", wrapped (stateXml ("phasewellTrackBypass=\"1\""), 30) },
        { "not XML", wrapped ("PHASEWELL_STATE phasewellTrackBypass=1") },
        { "other root", wrapped (stateXml ("phasewellTrackBypass=\"1\"", {}, "OTHER_STATE")) },
        { "self-referencing entity", wrapped (selfReferencingEntity) },
        { "deep nesting", wrapped (deepNesting) },
        { "character reference running to the end", wrapped ("<PHASEWELL_STATE phasewellTrackBypass=\"1\" groupName=\"&#x4") },
        { "ampersand before a tag", wrapped (stateXml ("phasewellTrackBypass=\"1\"", "&<PARAM id=\"x\"/>;")) },
        { "overlong UTF-8", wrapped (stateXml ("phasewellTrackBypass=\"1\" groupName=\"\xc1\x81\"")) },
        { "processing instruction before text in an element", wrapped ("<PHASEWELL_STATE phasewellTrackBypass=\"1\"><?x?>k") },
        { "binary attribute announcing 2 GB",
          wrapped (stateXml ("phasewellTrackBypass=\"1\" base64:blob=\"2000000000.AAAA\"")) },
        { "binary attribute announcing 2 GB behind a plus sign",
          wrapped (stateXml ("phasewellTrackBypass=\"1\" base64:blob=\"+2000000000.AAAA\"")) },
        { "binary attribute among hundreds of attributes", wrapped (stateXml (manyAttributes)) },
        { "parameter value with an exponent past the int range",
          wrapped (stateXml ("phasewellTrackBypass=\"1\"", "<PARAM id=\"delayMilliseconds\" value=\"1e9999999999\"/>")) },
        { "negative exponent past the int range, written as a character reference",
          wrapped (stateXml ("phasewellTrackBypass=\"1\"", "<PARAM id=\"delayMilliseconds\" value=\" -0.5&#69;-2147483648\"/>")) },
        { "digits beyond the kept ones push the exponent past the int range",
          wrapped (stateXml ("phasewellTrackBypass=\"1\"", "<PARAM id=\"delayMilliseconds\" value=\"1" + std::string (40, '0')
                                                               + "e2147483640\"/>")) },
        { "results number with an exponent past the int range",
          wrapped (stateXml ("phasewellTrackBypass=\"1\"", "<PhasewellAnalysis version=\"1\" token=\"5\" sampleRate=\"4.8e00004294967296\"/>")) },
        { "repeated attribute", wrapped (stateXml ("phasewellTrackBypass=\"1\"", "<PARAM id=\"delayMilliseconds\" value=\"3\" value=\"7\"/>")) },
        { "attribute repeated through a binary prefix",
          wrapped (stateXml ("phasewellTrackBypass=\"1\" base64:groupName=\"4.AAAAAA\" groupName=\"Kit\"")) },
    };

    PhasewellProcessor processor;
    setNormalised (processor, "delayMilliseconds", 0.5f);
    publishResults (*processor.instanceState, 0x4444, 0);
    processor.lastNotifiedToken = 17;
    const auto before = savedState (processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        restore (processor, c.data);
        EXPECT_FALSE (processor.instanceState->correctionBypass.load());
        EXPECT_EQ (processor.lastNotifiedToken, 17u);
        EXPECT_EQ (xmlText (savedState (processor)), xmlText (before));
    }

    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (xmlText (savedState (processor)), xmlText (before));
}

namespace
{

// The first thing that keeps saved text from being well-formed XML of a value tree: an
// element or attribute whose name is not an XML name, or a text node (a value tree has
// none). Empty when there is none.
std::string markupFault (const juce::XmlElement& element)
{
    if (element.isTextElement())
        return "text node \"" + element.getText().toStdString() + "\"";

    if (! juce::XmlElement::isValidXmlName (element.getTagName()))
        return "element <" + element.getTagName().toStdString() + ">";

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! juce::XmlElement::isValidXmlName (element.getAttributeName (i)))
            return "attribute " + element.getAttributeName (i).toStdString() + " of <" + element.getTagName().toStdString() + ">";

    for (const auto* child : element.getChildIterator())
        if (auto fault = markupFault (*child); ! fault.empty())
            return fault;

    return {};
}

std::string markupFault (const std::string& text)
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    return xml != nullptr ? markupFault (*xml) : "does not parse";
}

} // namespace

// JUCE's reader takes names that are not XML names and text between elements; kept, they
// would be written into every later save of the project. Such a state is refused whole.
TEST (PluginState, MarkupThatNoSaveCouldWriteBackIsRefused)
{
    const std::string bypass = "phasewellTrackBypass=\"1\"";
    const std::string delay = "<PARAM id=\"delayMilliseconds\" value=\"3\"/>";
    const std::string results = "<PhasewellAnalysis version=\"1\" token=\"9\" sampleRate=\"48000\">";

    struct Case { const char* what; std::string text; };
    const Case cases[] = {
        { "element name starting with a digit", stateXml (bypass, "<9ARAM id=\"delayMilliseconds\" value=\"3\"/>") },
        { "element name starting with a full stop, inside the results",
          stateXml (bypass, results + "<.Channel index=\"0\" polarity=\"1\"/></PhasewellAnalysis>") },
        { "attribute name starting with a hyphen", stateXml (bypass, "<PARAM id=\"delayMilliseconds\" -alue=\"3\"/>") },
        { "attribute name starting with a digit, on the root", stateXml (bypass + " 1x=\"0\"", delay) },
        { "attribute name starting with a digit, inside the results",
          stateXml (bypass, results + "<Channel index=\"0\" polarity=\"1\" 0delay=\"5\"/></PhasewellAnalysis>") },
        { "binary attribute whose name is only the prefix", stateXml (bypass + " base64:=\"0.\"", delay) },
        { "text among the parameters", stateXml (bypass, delay + "stray text") },
        { "text inside a parameter", stateXml (bypass, "<PARAM id=\"delayMilliseconds\" value=\"3\">x</PARAM>") },
        { "character section inside the results",
          stateXml (bypass, results + "<Channel index=\"0\" polarity=\"1\"><![CDATA[<x/>]]></Channel></PhasewellAnalysis>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PhasewellProcessor processor;
        setNormalised (processor, "delayMilliseconds", 0.5f);
        publishResults (*processor.instanceState, 0x4545, 0);
        processor.lastNotifiedToken = 17;
        const auto before = xmlText (savedState (processor));
        ASSERT_EQ (markupFault (before), "");

        restore (processor, wrapped (c.text));
        EXPECT_FALSE (processor.instanceState->correctionBypass.load());
        EXPECT_EQ (processor.lastNotifiedToken, 17u);

        const auto saved = savedState (processor);
        EXPECT_EQ (markupFault (xmlText (saved)), "");
        EXPECT_TRUE (xmlText (saved) == before) << "parameters, options and results as they were";

        PhasewellProcessor reopened;
        restore (reopened, saved);
        EXPECT_TRUE (xmlText (savedState (reopened)) == before) << "the next save parses back whole";
    }
}

TEST (PluginState, AcceptedVariantsOfTheWrapping)
{
    PhasewellProcessor processor;

    // A length field beyond the data takes the bytes that are there.
    restore (processor, wrapped (stateXml ("phasewellTrackBypass=\"1\""), 100000));
    EXPECT_TRUE (processor.instanceState->correctionBypass.load());

    // A root tag in other letter case restores like the exact one and saves back exact.
    restore (processor, wrapped (stateXml ("phasewellStereoSplit=\"1\"", "<PARAM id=\"delayMilliseconds\" value=\"20\"/>",
                                           "phasewell_State")));
    EXPECT_TRUE (processor.instanceState->stereoSplit.load());
    EXPECT_FALSE (processor.instanceState->correctionBypass.load()) << "a missing option reads as off";
    EXPECT_FLOAT_EQ (rawParameter (processor, "delayMilliseconds"), 20.0f);
    EXPECT_NE (xmlText (savedState (processor)).find ("<PHASEWELL_STATE "), std::string::npos);

    // Character references are read as usual.
    restore (processor, wrapped (stateXml ("phasewellTrackBypass=\"&#x31;\" phasewellStereoSplit=\"&#49;\"")));
    EXPECT_TRUE (processor.instanceState->correctionBypass.load());
    EXPECT_TRUE (processor.instanceState->stereoSplit.load());

    // A surrogate is what JUCE writes for one given as a character reference, so a
    // state that holds one must load again.
    restore (processor, wrapped (stateXml ("phasewellStereoSplit=\"0\" note=\"\xed\xa0\x80\"")));
    EXPECT_FALSE (processor.instanceState->stereoSplit.load());

    // A binary attribute whose text carries what it announces is harmless.
    restore (processor, wrapped (stateXml ("phasewellTrackBypass=\"1\" base64:blob=\"4.AAAAAA\"")));
    EXPECT_TRUE (processor.instanceState->correctionBypass.load());

    // JUCE's own layout on many lines, with comments and single quotes, reads as the one line.
    juce::MemoryBlock oneLine;
    {
        PhasewellProcessor original;
        setNormalised (original, "delayMilliseconds", 0.25f);
        original.instanceState->stereoSplit = true;
        publishResults (*original.instanceState, 0x6262, 0, 48000.0, true);
        oneLine = savedState (original);
    }
    const auto laidOut = juce::AudioProcessor::getXmlFromBinary (oneLine.getData(), (int) oneLine.getSize())
                             ->toString()
                             .replace ("<PARAM ", "<!-- a parameter -->\n  <PARAM ")
                             .replace ("groupName=\"Group 1\"", "groupName='Group 1'");
    ASSERT_TRUE (laidOut.contains ("\n    ")) << "attributes wrapped onto lines of their own";
    PhasewellProcessor reopened;
    restore (reopened, wrapped (laidOut.toStdString()));
    EXPECT_TRUE (xmlText (savedState (reopened)) == xmlText (oneLine));
}

TEST (PluginState, AutoModeFollowsTheOptionOrTheParameter)
{
    struct Case { const char* what; std::string root; std::string children; bool expected; };
    const Case cases[] = {
        { "option missing, parameter on", "", "<PARAM id=\"autoCorrectionEnabled\" value=\"1\"/>", true },
        { "option on, parameter off", "phasewellAutoCorrection=\"1\"", "<PARAM id=\"autoCorrectionEnabled\" value=\"0\"/>", true },
        { "both off", "phasewellAutoCorrection=\"0\"", "<PARAM id=\"autoCorrectionEnabled\" value=\"0\"/>", false },
        { "option as text", "phasewellAutoCorrection=\"yes\"", "<PARAM id=\"autoCorrectionEnabled\" value=\"0\"/>", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PhasewellProcessor processor;
        processor.instanceState->autoCorrection = ! c.expected;
        restore (processor, wrapped (stateXml (c.root, c.children)));
        EXPECT_EQ (processor.instanceState->autoCorrection.load(), c.expected);
    }
}

TEST (PluginState, ResultsChildIsOptionalAndNeverHalfApplied)
{
    PhasewellProcessor processor;
    publishResults (*processor.instanceState, 0x2222, 0);

    // No results child: the results stay.
    restore (processor, wrapped (stateXml ("phasewellStereoSplit=\"1\"")));
    EXPECT_EQ (processor.instanceState->token.load(), 0x2222u);
    EXPECT_EQ (processor.lastNotifiedToken, 0x2222u);

    // An unacceptable child: the results stay, the rest of the state is restored.
    restore (processor, wrapped (stateXml ("phasewellTrackBypass=\"1\"", "<PhasewellAnalysis version=\"3\" token=\"9\" sampleRate=\"48000\"/>")));
    EXPECT_TRUE (processor.instanceState->correctionBypass.load());
    EXPECT_EQ (processor.instanceState->token.load(), 0x2222u);
    EXPECT_FALSE (processor.parameters.state.getChildWithName (analysisResultsTag).isValid());

    // Of several results children the first counts, and none stays behind to shadow
    // the results in the next saved state.
    restore (processor, wrapped (stateXml ("", "<PhasewellAnalysis version=\"1\" token=\"5\" sampleRate=\"48000\"/>"
                                               "<PhasewellAnalysis version=\"1\" token=\"6\" sampleRate=\"48000\"/>"
                                               "<PhasewellAnalysis version=\"9\"/>")));
    EXPECT_EQ (processor.instanceState->token.load(), 5u);
    const auto saved = savedTree (processor);
    EXPECT_EQ (saved.getNumChildren(), 15);
    EXPECT_EQ (saved.getChildWithName (analysisResultsTag)["token"].toString(), "5");
}

TEST (PluginState, NonFiniteParameterValuesRestoreDefaults)
{
    PhasewellProcessor processor;
    setNormalised (processor, "delayMilliseconds", 0.5f);
    setNormalised (processor, "captureLengthSeconds", 1.0f);
    setNormalised (processor, "polarityMode", 0.5f);

    restore (processor, wrapped (stateXml ("", "<PARAM id=\"delayMilliseconds\" value=\"nan\"/>"
                                               "<PARAM id=\"captureLengthSeconds\" value=\"-inf\"/>"
                                               "<PARAM id=\"polarityMode\" value=\"1e999\"/>")));
    EXPECT_FLOAT_EQ (rawParameter (processor, "delayMilliseconds"), 0.0f);
    EXPECT_FLOAT_EQ (rawParameter (processor, "captureLengthSeconds"), 20.0f);
    EXPECT_FLOAT_EQ (rawParameter (processor, "polarityMode"), 0.0f);

    // JUCE's parameter state binds a child of any type by its "id".
    setNormalised (processor, "delayMilliseconds", 0.5f);
    restore (processor, wrapped (stateXml ("", "<X id=\"delayMilliseconds\" value=\"nan\"/><PARAM id=\"uiScale\" value=\"2\"/>"
                                               "<Y id=\"captureLengthSeconds\" value=\"inf\"/>")));
    EXPECT_FLOAT_EQ (rawParameter (processor, "delayMilliseconds"), 0.0f);
    EXPECT_FLOAT_EQ (rawParameter (processor, "captureLengthSeconds"), 20.0f);
    EXPECT_FLOAT_EQ (rawParameter (processor, "uiScale"), 2.0f);

    // Large exponents that fit JUCE's reader are read as usual.
    restore (processor, wrapped (stateXml ("", "<PARAM id=\"delayMilliseconds\" value=\"0.25e2\"/>"
                                               "<PARAM id=\"captureLengthSeconds\" value=\"1e999999999\"/>")));
    EXPECT_FLOAT_EQ (rawParameter (processor, "delayMilliseconds"), 25.0f);
    EXPECT_FLOAT_EQ (rawParameter (processor, "captureLengthSeconds"), 20.0f) << "infinite: the default";
}

TEST (PluginState, FirstRestoredInstanceDecidesTheGroupAppearance)
{
    // Group 5 is left to this test: no other test names it.
    PhasewellProcessor first;
    PhasewellProcessor second;
    const auto groupParameter = "<PARAM id=\"groupId\" value=\"5\"/>";

    restore (first, wrapped (stateXml ("groupName=\"Overheads \xc3\x9c\" groupColour=\"FF112233\"", groupParameter)));
    restore (second, wrapped (stateXml ("groupName=\"Room\" groupColour=\"ff445566\"", groupParameter)));

    const auto appearance = PhaseSessionCoordinator::instance().groupAppearance (5);
    EXPECT_EQ (appearance.name, "Overheads \xc3\x9c");
    EXPECT_EQ (appearance.colour, 0xff112233u);

    const auto saved = savedTree (second);
    EXPECT_EQ (saved["groupName"].toString(), juce::String::fromUTF8 ("Overheads \xc3\x9c"));
    EXPECT_EQ (saved["groupColour"].toString(), "ff112233");
}

// A host may change the group parameter and save before the instance has played a block
// or ticked its timer: the saved name and colour are those of the group the state
// restores into, or the reopened project gives that group the other group's name.
TEST (PluginState, SavedGroupAppearanceBelongsToTheSavedGroup)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    PhasewellProcessor processor;
    selectGroup (processor, 7);
    coordinator.setGroupAppearance (7, "Room mics", 0xff010203u);

    setNormalised (processor, "groupId", 0.0f); // from the host: no block, no timer tick since
    const auto saved = savedTree (processor);
    EXPECT_EQ (saved["groupName"].toString(), "Group 1");
    EXPECT_EQ (saved["groupColour"].toString(), "ffe8a444");
}

TEST (PluginState, RestoredResultsFollowTheRateOfTheNextPrepare)
{
    juce::MemoryBlock saved;
    {
        PhasewellProcessor original;
        publishResults (*original.instanceState, 0x3131, 0x99, 44100.0);
        saved = savedState (original);
    }

    PhasewellProcessor restored;
    restore (restored, saved);
    EXPECT_EQ (restored.instanceState->offset[0].load(), 12.5) << "not prepared yet: nothing to rescale to";

    prepare (restored, 48000.0, 256);
    EXPECT_EQ (restored.instanceState->resultSampleRate.load(), 48000.0);
    EXPECT_DOUBLE_EQ (restored.instanceState->offset[0].load(), 12.5 * 48000.0 / 44100.0);
    EXPECT_DOUBLE_EQ (restored.instanceState->delay[0].load(), 240.0 - 12.5 * 48000.0 / 44100.0);
}

// A state restored over earlier results plays what it plays in a new instance: a channel
// the restored results leave without a result keeps nothing of the earlier one. Here the
// earlier right channel had a polarity recommendation to invert, and the restored state
// (a mono analysis) applies recommendations.
TEST (PluginState, RestoredResultsReplaceEveryEarlierChannelValue)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    juce::MemoryBlock monoState;
    {
        PhasewellProcessor saver;
        setNormalised (saver, "applyAnalysisRecommendation", 1.0f);
        publishResults (*saver.instanceState, 0x7171, 0, rate); // no key: every copy may load it
        monoState = savedState (saver);
    }

    PhasewellProcessor reused, fresh;
    prepare (reused, rate, blockSize);
    prepare (fresh, rate, blockSize);
    publishResults (*reused.instanceState, 0x7070, 0x1357ull, rate, true); // right: polarity without time -1

    restore (reused, monoState);
    restore (fresh, monoState);
    ASSERT_EQ (reused.instanceState->token.load(), 0x7171u);
    ASSERT_EQ (fresh.instanceState->token.load(), 0x7171u);

    const auto left = bandLimitedNoise (24000, 5);
    const auto right = bandLimitedNoise (24000, 6);
    const auto heardReused = runSignal (reused, left, blockSize, &right);
    const auto heardFresh = runSignal (fresh, left, blockSize, &right);

    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 4800; i < left.size(); ++i) // past the crossfades that follow the restore
            ASSERT_EQ (heardReused[ch][i], heardFresh[ch][i]) << "channel " << ch << ", sample " << i;
}

// A host may load and save projects on its message thread while the audio thread plays
// the instance. The audio stays finite and no louder than the input (every correction is
// a delay, a polarity or a crossfade between them), and the instance ends as a new one
// restored from the last state: here results from 44.1 kHz, rescaled to the 48 kHz it plays at.
TEST (PluginState, RestoringWhileTheAudioThreadPlays)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;

    std::array<juce::MemoryBlock, 2> states;
    for (size_t i = 0; i < states.size(); ++i)
    {
        PhasewellProcessor saver;
        setNormalised (saver, "applyAnalysisTimeAlignment", 1.0f);
        setNormalised (saver, "timeAlignmentEnabled", i == 0 ? 0.0f : 1.0f);
        setNormalised (saver, "delayMilliseconds", 0.2f);
        saver.instanceState->autoCorrection = true;
        publishResults (*saver.instanceState, 0x8181 + (std::uint32_t) i, 0, i == 0 ? 44100.0 : rate, i == 1);
        states[i] = savedState (saver);
    }

    PhasewellProcessor processor;
    prepare (processor, rate, blockSize);

    const auto noise = bandLimitedNoise (blockSize * 64, 9);
    const auto inputPeak = std::abs (*std::max_element (noise.begin(), noise.end(),
                                                        [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    std::atomic<bool> playing { true };
    std::atomic<int> blocks { 0 };
    float loudest = 0.0f;
    bool finite = true;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; playing.load(); start = (start + blockSize) % noise.size())
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, noise.data() + start, blockSize);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    finite = finite && std::isfinite (buffer.getSample (ch, i));
                    loudest = std::max (loudest, std::abs (buffer.getSample (ch, i)));
                }
            ++blocks;
        }
    });

    for (int round = 1; round <= 200; ++round)
    {
        restore (processor, states[(size_t) round % 2]);
        savedState (processor);
        while (blocks.load() < round)
            std::this_thread::yield();
    }
    playing = false;
    audio.join();

    EXPECT_TRUE (finite);
    EXPECT_LE (loudest, inputPeak * 1.0001f);

    PhasewellProcessor fresh;
    prepare (fresh, rate, blockSize);
    restore (fresh, states[0]);
    EXPECT_EQ (xmlText (savedState (processor)), xmlText (savedState (fresh)));
}

// A project saved while the group analyses again keeps the corrections the track still
// applies, at every step of the new analysis and after it fails. Real processors and the
// real worker: the reference plays silence, so the new analysis ends in failure and the
// track goes back to its earlier results without the host hearing of anything new.
TEST (PluginState, ProjectSavedDuringAReanalysisKeepsItsCorrections)
{
    constexpr int group = 2;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    auto& coordinator = PhaseSessionCoordinator::instance();

    std::vector<std::pair<const char*, juce::MemoryBlock>> saved;
    {
        PhasewellProcessor reference, track;
        TestPlayHead head;
        juce::AudioBuffer<float> silence (2, blockSize);
        juce::MidiBuffer midi;

        for (auto* p : { &reference, &track })
        {
            prepare (*p, rate, blockSize);
            selectGroup (*p, group);
            p->setPlayHead (&head);
        }
        setNormalised (reference, "phaseReference", 1.0f);
        reference.syncGroupSettings();
        publishResults (*track.instanceState, 0x6161, 0x2468acull, rate);
        track.instanceState->autoCorrection = true;
        auto& status = track.instanceState->status;

        // Plays silence through both tracks until `done` holds (the worker polls every 25 ms).
        auto playUntil = [&] (auto done)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;
            while (! done() && juce::Time::getMillisecondCounter() < deadline)
            {
                for (auto* p : { &reference, &track })
                {
                    silence.clear();
                    p->processBlock (silence, midi);
                }
                head.advance (blockSize);
                if (head.time % (blockSize * 32) == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        };

        head.playing = false;
        ASSERT_EQ (coordinator.requestAnalysis (group, false, 15), 0);
        ASSERT_EQ (status.load(), AnalysisStatus::armed);
        saved.emplace_back ("armed", savedState (track));

        head.playing = true;
        playUntil ([&] { return status.load() == AnalysisStatus::capturing; });
        ASSERT_EQ (status.load(), AnalysisStatus::capturing);
        saved.emplace_back ("capturing", savedState (track));

        // A state restored now changes the settings but not the running analysis, which
        // goes on to its end.
        restore (track, wrapped (stateXml ("phasewellAutoCorrection=\"1\"",
                                           "<PARAM id=\"groupId\" value=\"2\"/><PhasewellAnalysis version=\"1\" token=\"7\" "
                                           "sampleRate=\"48000\"><Channel index=\"0\" polarity=\"1\"/></PhasewellAnalysis>")));
        EXPECT_EQ (status.load(), AnalysisStatus::capturing);

        playUntil ([&] { return ! coordinator.isGroupBusy (group); });
        ASSERT_FALSE (coordinator.isGroupBusy (group));
        EXPECT_EQ (track.instanceState->failureReason.load(), FailureReason::referenceSilent);
        EXPECT_EQ (status.load(), AnalysisStatus::complete);
        EXPECT_EQ (track.instanceState->token.load(), 0x6161u) << "the host hears of no new results";
        saved.emplace_back ("after the failure", savedState (track));

        // While the worker replaces a member's values it holds auto mode off.
        status = AnalysisStatus::analyzing;
        track.instanceState->autoCorrection = false;
        saved.emplace_back ("while publishing", savedState (track));
        status = AnalysisStatus::complete;

        for (auto* p : { &reference, &track })
            p->setPlayHead (nullptr);
    }

    // The project is closed and reopened from each of the saved states.
    for (const auto& [when, block] : saved)
    {
        SCOPED_TRACE (when);
        PhasewellProcessor reopened;
        restore (reopened, block);
        const auto& state = *reopened.instanceState;
        EXPECT_EQ (state.status.load(), AnalysisStatus::complete);
        EXPECT_EQ (state.token.load(), 0x6161u);
        EXPECT_EQ (state.polarity[0].load(), -1);
        EXPECT_EQ (state.delay[0].load(), 208.5);
        EXPECT_TRUE (state.autoCorrection.load());
    }
}

namespace
{

// The instances of one project, each restored from a state of a track in group 3 (index 2) that
// carries the given group name and colour; closing the project destroys them.
using Project = std::vector<std::unique_ptr<PhasewellProcessor>>;

constexpr int projectGroup = 2;

Project buildProject (int tracks)
{
    Project project;
    for (int i = 0; i < tracks; ++i)
        project.push_back (std::make_unique<PhasewellProcessor>());
    return project;
}

void restoreProject (Project& project, const std::string& groupName, const std::string& groupColour)
{
    const auto state = wrapped (stateXml ("groupName=\"" + groupName + "\" groupColour=\"" + groupColour + "\"",
                                          "<PARAM id=\"groupId\" value=\"" + std::to_string (projectGroup) + "\"/>"));
    for (auto& processor : project)
        restore (*processor, state);
}

Project openProject (const std::string& groupName, const std::string& groupColour, int tracks = 2)
{
    auto project = buildProject (tracks);
    restoreProject (project, groupName, groupColour);
    return project;
}

std::string savedGroupName (PhasewellProcessor& processor)
{
    return savedTree (processor)["groupName"].toString().toStdString();
}

} // namespace

// A host that keeps the module loaded closes one project (destroying its instances) and
// opens the next: the next project's group names and colours are its own.
TEST (GroupAppearanceAcrossProjects, NextProjectDecidesOnceThePreviousOneIsClosed)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    {
        auto alpha = openProject ("Alpha-A", "ff102030");
        EXPECT_EQ (savedGroupName (*alpha[1]), "Alpha-A");
    }
    EXPECT_FALSE (coordinator.groupAppearance (projectGroup).assigned) << "released with its last instance";
    EXPECT_EQ (coordinator.groupAppearance (projectGroup).name, "Group 3");

    auto bravo = openProject ("Bravo-B", "ff405060");
    EXPECT_EQ (coordinator.groupAppearance (projectGroup).colour, 0xff405060u);
    for (auto& processor : bravo)
        EXPECT_EQ (savedGroupName (*processor), "Bravo-B");
}

// A host may build and restore the new project's instances before it destroys the old
// ones: while both live, the first restored instance still decides.
TEST (GroupAppearanceAcrossProjects, OverlappingProjectsKeepTheFirstRestoredAppearance)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    auto alpha = openProject ("Alpha-A", "ff102030");
    auto bravo = openProject ("Bravo-B", "ff405060");
    alpha.clear();

    EXPECT_EQ (coordinator.groupAppearance (projectGroup).name, "Alpha-A");
    EXPECT_EQ (savedGroupName (*bravo[0]), "Alpha-A");

    // Instances built first and restored after the old ones are gone decide afresh.
    auto charlie = buildProject (2);
    bravo.clear();
    restoreProject (charlie, "Charlie-C", "ff708090");
    EXPECT_EQ (coordinator.groupAppearance (projectGroup).name, "Charlie-C");

    charlie.clear();
    EXPECT_FALSE (coordinator.groupAppearance (projectGroup).assigned);
}

// A project saved with untouched defaults writes them; reopened and closed again, it
// leaves nothing behind for a named project.
TEST (GroupAppearanceAcrossProjects, ProjectOfDefaultsDoesNotPinTheNextOne)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    juce::MemoryBlock defaults;
    {
        PhasewellProcessor untouched;
        selectGroup (untouched, projectGroup);
        defaults = savedState (untouched);
    }
    {
        PhasewellProcessor reopened;
        restore (reopened, defaults);
        EXPECT_EQ (savedGroupName (reopened), "Group 3");
    }

    auto named = openProject ("Bravo-B", "ff405060", 1);
    EXPECT_EQ (coordinator.groupAppearance (projectGroup).name, "Bravo-B");
    EXPECT_EQ (savedGroupName (*named[0]), "Bravo-B");
}

// A host may restore the instances of a project on several threads at once. Copies of one
// track's state restored side by side must still leave exactly one instance holding its
// results: two holders of one key would both save it, and every later load would depend
// on which of them the host restores first.
TEST (PluginState, CopiesOfOneStateRestoredOnSeveralThreadsLeaveOneHolder)
{
    juce::MemoryBlock copied;
    {
        PhasewellProcessor original;
        publishResults (*original.instanceState, 0x5151, 0x13579bdfull, 44100.0, true);
        copied = savedState (original);
    }

    constexpr int copies = 6;
    for (int round = 0; round < 25; ++round)
    {
        std::vector<std::unique_ptr<PhasewellProcessor>> instances;
        for (int i = 0; i < copies; ++i)
            instances.push_back (std::make_unique<PhasewellProcessor>());

        std::atomic<int> waiting { copies };
        std::vector<std::thread> threads;
        for (auto& instance : instances)
            threads.emplace_back ([&, processor = instance.get()]
            {
                for (--waiting; waiting.load() > 0;)
                    std::this_thread::yield();
                restore (*processor, copied);
            });
        for (auto& thread : threads)
            thread.join();

        int holders = 0;
        for (auto& instance : instances)
            holders += instance->instanceState->key.load() == 0x13579bdfull ? 1 : 0;
        ASSERT_EQ (holders, 1) << "round " << round;
    }
}
