#include "engine/plugin/PhasewellProcessor.h"

#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/AnalysisResultsStore.h"
#include "engine/plugin/StateValues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace
{

const juce::Identifier stateType { "PHASEWELL_STATE" };
const juce::Identifier autoCorrectionKey { "phasewellAutoCorrection" };
const juce::Identifier trackBypassKey { "phasewellTrackBypass" };
const juce::Identifier stereoSplitKey { "phasewellStereoSplit" };
const juce::Identifier analysedStereoSplitKey { "phasewellAnalysedStereoSplit" };
const juce::Identifier groupNameKey { "groupName" };
const juce::Identifier groupColourKey { "groupColour" };
const juce::Identifier parameterIdKey { "id" };
const juce::Identifier parameterValueKey { "value" };

constexpr juce::uint32 xmlBlockMagic = 0x21324356; // "VC2!"

// A state of this plug-in holds a couple of dozen tags. JUCE's XML reader, its value
// trees and their destructors recurse once per nesting level, so a document with far
// more tags than that could exhaust the host thread's stack; it cannot be ours.
constexpr int maxTagsInState = 256;
constexpr int maxAttributesPerElement = 256;

// JUCE's strings decode each UTF-8 sequence and re-encode the character when they copy.
// A sequence cut short, a stray continuation byte, or an overlong form (one that
// re-encodes shorter) makes the copy write past its buffer. Surrogates and values
// beyond Unicode stay readable: JUCE itself writes them for such character references,
// and a state saved after reading one must load again.
bool utf8CopiesSafely (const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const unsigned lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        std::uint32_t value = 0;
        std::uint32_t shortest = 0;

        if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; value = lead & 0x1fu; shortest = 0x80; }
        else if (lead >= 0xe0 && lead <= 0xef) { extra = 2; value = lead & 0x0fu; shortest = 0x800; }
        else if (lead >= 0xf0)                 { extra = 3; value = lead & 0x0fu; shortest = 0x10000; }
        else                                   return false;

        if (size - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const unsigned next = bytes[i + k];

            if ((next & 0xc0u) != 0x80u)
                return false;

            value = (value << 6) | (next & 0x3fu);
        }

        if (value < shortest)
            return false;

        i += extra + 1;
    }

    return true;
}

bool startsWithIgnoringCase (std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;

    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower ((unsigned char) text[i]) != std::tolower ((unsigned char) prefix[i]))
            return false;

    return true;
}

// A hexadecimal character reference ends in ';'. JUCE's reader steps over the character
// after the digits without looking, so one that runs to the end of the text makes it
// read past the string.
bool hexReferenceIsTerminated (std::string_view rest)
{
    size_t i = 0;

    while (i < rest.size() && std::isxdigit ((unsigned char) rest[i]))
        ++i;

    return i < rest.size() && rest[i] == ';';
}

// The document after its leading XML declaration, if it has one; nothing when the
// declaration does not end.
std::optional<std::string_view> documentBody (std::string_view text)
{
    auto body = text.substr (std::min (text.find_first_not_of (" \t\r\n"), text.size()));

    if (body.substr (0, 5) == "<?xml")
    {
        const auto endOfDeclaration = body.find ("?>");

        if (endOfDeclaration == std::string_view::npos)
            return {};

        body.remove_prefix (endOfDeclaration + 2);
    }

    return body;
}

// Shapes of XML that JUCE's reader cannot take safely, none of which this plug-in
// writes: a document type definition (its entities expand without limit, and a
// self-referencing one recurses until the stack runs out), a processing instruction
// after the leading declaration (one followed by text inside an element makes the
// reader loop forever), an unterminated hexadecimal character reference, an ampersand
// right before '<' (the reader parses such an unknown entity's name as XML of its own,
// outside every check here), and deep nesting (the reader recurses once per level).
bool xmlTextIsSafeToParse (std::string_view body)
{
    int tags = 0;

    for (size_t i = 0; i < body.size(); ++i)
    {
        const auto rest = body.substr (i + 1);

        if (body[i] == '&')
        {
            if (rest.substr (0, 1) == "<")
                return false;

            if ((rest.substr (0, 2) == "#x" || rest.substr (0, 2) == "#X") && ! hexReferenceIsTerminated (rest.substr (2)))
                return false;
        }

        if (body[i] != '<')
            continue;

        if (++tags > maxTagsInState)
            return false;

        if (rest.substr (0, 1) == "?" || startsWithIgnoringCase (rest, "!DOCTYPE"))
            return false;
    }

    return true;
}

// Reads the markup of a document as JUCE's reader will, and holds it to what a value
// tree can be written back as: elements with quoted attributes, every one named with an
// XML name, and nothing but white space and comments between elements. JUCE's reader
// also takes names that XML does not allow (a digit, a hyphen or a full stop first),
// asserting as it builds them, and text between elements, at which the value tree
// asserts. The value tree keeps such a name and writes it into every later save, which
// is then not XML, so the text is read before JUCE's reader sees it. A character
// reference must end where XML says: one that does not makes JUCE's reader run on past
// the closing quote, out of step with this one. What follows the root element is left
// alone, as JUCE's reader leaves it.
class MarkupReader
{
public:
    explicit MarkupReader (std::string_view documentBody) : text (documentBody) {}

    bool holdsOnlyWellNamedElements()
    {
        if (! skipSpaceAndComments())
            return false;

        for (int depth = 0;;)
        {
            if (! take ("<"))
                return false;

            if (take ("/"))
            {
                // JUCE's reader closes the element at the next '>' whatever name it finds.
                const auto end = text.find ('>', pos);

                if (depth == 0 || end == std::string_view::npos)
                    return false;

                pos = end + 1;
                --depth;
            }
            else if (! takeStartTag (depth))
            {
                return false;
            }

            if (depth == 0)
                return true;

            if (! skipSpaceAndComments())
                return false;
        }
    }

private:
    bool takeStartTag (int& depth)
    {
        if (! takeName())
            return false;

        for (;;)
        {
            const bool spaced = skipSpace();

            if (take ("/>"))
                return true;

            if (take (">"))
            {
                ++depth;
                return true;
            }

            if (! spaced || ! takeName())
                return false;

            skipSpace();

            if (! take ("="))
                return false;

            skipSpace();

            if (! takeQuotedValue())
                return false;
        }
    }

    // The bytes JUCE's reader may gather into one name (ASCII letters, digits and "_:.-",
    // and every byte of a non-ASCII character), judged by XmlElement's own rule.
    bool takeName()
    {
        const auto start = pos;

        while (pos < text.size() && isNameByte ((unsigned char) text[pos]))
            ++pos;

        return pos > start && juce::XmlElement::isValidXmlName (juce::String::fromUTF8 (text.data() + start, (int) (pos - start)));
    }

    static bool isNameByte (unsigned char c) noexcept
    {
        return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == ':' || c == '.' || c == '-';
    }

    bool takeQuotedValue()
    {
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
            return false;

        const auto quote = text[pos++];

        while (pos < text.size())
        {
            if (text[pos] == quote)
            {
                ++pos;
                return true;
            }

            if (text[pos] != '&')
                ++pos;
            else if (! takeReference())
                return false;
        }

        return false;
    }

    // The five named references (JUCE's reader ignores their case), or a decimal or
    // hexadecimal character reference of no more digits than the reader takes.
    bool takeReference()
    {
        ++pos;

        for (const std::string_view named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (text.substr (pos), named))
            {
                pos += named.size();
                return true;
            }
        }

        if (take ("#x") || take ("#X"))
            return takeDigitsAndSemicolon (true, 8);

        return take ("#") && takeDigitsAndSemicolon (false, 12);
    }

    bool takeDigitsAndSemicolon (bool hexadecimal, size_t maxDigits)
    {
        const auto start = pos;

        while (pos < text.size() && (hexadecimal ? std::isxdigit ((unsigned char) text[pos]) : std::isdigit ((unsigned char) text[pos])))
            ++pos;

        return pos > start && pos - start <= maxDigits && take (";");
    }

    bool skipSpace()
    {
        const auto start = pos;

        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
            ++pos;

        return pos > start;
    }

    // False at a comment that does not end.
    bool skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();

            if (! take ("<!--"))
                return true;

            const auto end = text.find ("-->", pos);

            if (end == std::string_view::npos)
                return false;

            pos = end + 3;
        }
    }

    bool take (std::string_view token)
    {
        if (text.substr (pos, token.size()) != token)
            return false;

        pos += token.size();
        return true;
    }

    std::string_view text;
    size_t pos = 0;
};

// JUCE's number reader gathers an exponent in a plain int, so text such as "1e9999999999"
// overflows it (undefined behaviour) wherever a property is read as a number: in the
// parameter state and in the results loader alike. True when the number at the start of
// the text, read as JUCE reads it (white space, a sign, digits with one point, then an
// exponent), has an exponent that fits. Text that does not start with a number is
// never read up to an exponent.
bool leadingNumberIsReadable (const juce::String& text)
{
    constexpr std::int64_t intLimit = std::numeric_limits<int>::max();
    constexpr int significantDigits = 18; // digits JUCE keeps before it counts the rest

    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    bool anyDigit = false, pointSeen = false, leadingZeros = true;
    int kept = 0;
    std::int64_t extraExponent = 0;

    for (;; ++p)
    {
        if (p.isDigit())
        {
            anyDigit = true;

            if (pointSeen)
                continue;

            leadingZeros = leadingZeros && *p == '0';

            if (! leadingZeros && ++kept > significantDigits)
                ++extraExponent;
        }
        else if (*p == '.' && ! pointSeen)
        {
            pointSeen = true;
        }
        else
        {
            break;
        }
    }

    if (! anyDigit || (*p != 'e' && *p != 'E'))
        return true;

    ++p;
    const bool negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    std::int64_t exponent = 0;

    for (; p.isDigit(); ++p)
        if ((exponent = exponent * 10 + (*p - '0')) > intLimit)
            return false;

    return negative || extraExponent + exponent <= intLimit;
}

// Turning XML into a value tree decodes every "base64:" attribute into a memory block of
// the size the text announces, allocated up front, and drops the prefix from its name.
// Such a name can then clash with another attribute, or be empty, and so can a name
// written twice: the value tree reads the first of the two but JUCE's parameter state
// writes the second, so the project would change with every save and reload. Attributes
// are reached by index only, so an element with more of them than any of ours is
// refused before the walk. The names and the absence of text the markup reader checked
// are checked again on the parsed tree, so nothing the value tree cannot write back
// passes, whatever the reader made of the text.
bool elementsArePlausible (const juce::XmlElement& element)
{
    const auto numAttributes = element.getNumAttributes();

    if (element.isTextElement() || ! juce::XmlElement::isValidXmlName (element.getTagName())
        || numAttributes > maxAttributesPerElement)
        return false;

    std::vector<juce::String> names;
    names.reserve ((size_t) numAttributes);

    for (int i = 0; i < numAttributes; ++i)
    {
        auto name = element.getAttributeName (i);
        const auto& value = element.getAttributeValue (i);

        if (! juce::XmlElement::isValidXmlName (name))
            return false;

        if (name.startsWith ("base64:"))
        {
            if (! phasewell::base64SizeIsPlausible (value))
                return false;

            name = name.substring (7);

            if (name.isEmpty())
                return false;
        }

        if (! leadingNumberIsReadable (value))
            return false;

        names.push_back (std::move (name));
    }

    std::sort (names.begin(), names.end());

    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return false;

    for (const auto* child : element.getChildIterator())
        if (! elementsArePlausible (*child))
            return false;

    return true;
}

// The XML document of a saved state, read as getXmlFromBinary reads it (magic, a
// positive text length, at most that many bytes of UTF-8 after the header, up to the
// first zero byte), with the text screened before JUCE's string and XML code sees it.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlBlockMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    const auto* bytes = static_cast<const char*> (data) + 8;
    const std::string_view text (bytes, ::strnlen (bytes, (size_t) juce::jmin (sizeInBytes - 8, length)));

    if (! utf8CopiesSafely (reinterpret_cast<const unsigned char*> (text.data()), text.size()))
        return {};

    const auto body = documentBody (text);

    if (! body || ! xmlTextIsSafeToParse (*body) || ! MarkupReader (*body).holdsOnlyWellNamedElements())
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));

    if (xml != nullptr && ! elementsArePlausible (*xml))
        return {};

    return xml;
}

// Every results child goes, not only the first: one left behind in the parameter state
// would be written ahead of the real results and shadow them on the next load.
void removeResultsChildren (juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (phasewell::analysisResultsTag))
            tree.removeChild (i, nullptr);
}

// A parameter value that is not a finite number would reach the audio path as NaN or
// infinity; without its value the parameter state restores that parameter's default.
// JUCE's parameter state binds every direct child that has an "id" to the parameter of
// that ID, whatever the child's type, so every such child is screened.
void dropNonFiniteParameterValues (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasProperty (parameterIdKey))
            if (const auto* value = child.getPropertyPointer (parameterValueKey))
                if (! std::isfinite ((double) *value))
                    child.removeProperty (parameterValueKey, nullptr);
}

// While a new analysis runs over results the instance still applies, the project keeps
// those results with the auto mode they had when the analysis was armed, the state a
// failed analysis returns to (the worker turns auto mode off while it publishes).
bool savedAutoMode (const phasewell::PhaseInstanceState& shared)
{
    const auto status = shared.status.load();

    if (status != phasewell::AnalysisStatus::complete && phasewell::hasResultsToSave (shared))
        return shared.savedAutoCorrection.load();

    return shared.autoCorrection.load();
}

} // namespace

void PhasewellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (instanceState == nullptr)
        return;

    // The group may have changed by parameter since the last block or timer tick; the
    // name and colour saved are those of the group the state restores into.
    syncGroupSettings();

    auto& shared = *instanceState;
    auto state = parameters.copyState();

    state.setProperty (autoCorrectionKey, savedAutoMode (shared), nullptr);
    state.setProperty (trackBypassKey, shared.correctionBypass.load(), nullptr);
    state.setProperty (stereoSplitKey, shared.stereoSplit.load(), nullptr);
    state.setProperty (analysedStereoSplitKey, shared.analysedStereoSplit.load(), nullptr);

    const auto appearance = phasewell::PhaseSessionCoordinator::instance().groupAppearance (shared.groupId.load());
    state.setProperty (groupNameKey, juce::String::fromUTF8 (appearance.name.data(), (int) appearance.name.size()), nullptr);
    state.setProperty (groupColourKey, phasewell::toLowerHex (appearance.colour), nullptr);

    removeResultsChildren (state);

    const auto results = phasewell::saveAnalysisResults (shared);

    if (results.getNumProperties() > 0)
        state.appendChild (results, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PhasewellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (instanceState == nullptr)
        return;

    const auto xml = readStateXml (data, sizeInBytes);

    // Compared ignoring letter case; XmlElement::hasTagName does the same but asserts
    // in debug builds when only the case differs.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    // A root tag in other letter case is restored under the exact type.
    if (tree.getType() != stateType)
    {
        juce::ValueTree retyped { stateType };
        retyped.copyPropertiesAndChildrenFrom (tree, nullptr);
        tree = retyped;
    }

    auto& shared = *instanceState;
    const bool savedAutoCorrection = tree.getProperty (autoCorrectionKey, false);
    shared.correctionBypass.store ((bool) tree.getProperty (trackBypassKey, false));
    shared.stereoSplit.store ((bool) tree.getProperty (stereoSplitKey, false));
    shared.analysedStereoSplit.store ((bool) tree.getProperty (analysedStereoSplitKey, false));
    lastNotifiedTrackOptions = trackOptionBits();

    // The first results child is the one that counts; the parameter state holds none.
    const auto results = tree.getChildWithName (phasewell::analysisResultsTag).createCopy();
    removeResultsChildren (tree);

    dropNonFiniteParameterValues (tree);
    parameters.replaceState (tree);
    syncGroupSettings();
    mirrorCorrectionOptions();

    phasewell::loadAnalysisResults (shared, results);
    lastNotifiedToken = shared.token.load();

    const auto groupName = tree.getProperty (groupNameKey).toString();
    const auto groupColour = (juce::uint32) (juce::uint64) tree.getProperty (groupColourKey).toString().getHexValue64();
    const auto group = shared.groupId.load();

    if ((unsigned) group < (unsigned) phasewell::PhaseSessionCoordinator::numGroups
        && (groupName.isNotEmpty() || groupColour != 0))
        phasewell::PhaseSessionCoordinator::instance().restoreGroupAppearance (group, groupName.toStdString(), groupColour);
    lastNotifiedAppearance = groupAppearanceDigest();

    const auto* autoParameter = parameters.getRawParameterValue ("autoCorrectionEnabled");
    shared.autoCorrection.store (savedAutoCorrection || (autoParameter != nullptr && autoParameter->load() > 0.5f));
}
