// The pop-up panels: settings, manual trim and group name and colour, each on a real
// processor's parameters, and the call-out boxes that hold them in the window.
#include "EditorTestSupport.h"
#include "PanelTestSupport.h"
#include "WidgetPixels.h"

#include "editor/Panels.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

namespace
{
using phasewell::PhaseSessionCoordinator;
using phasewell::panels::GroupEditPanel;
using phasewell::panels::ManualTrimPanel;
using phasewell::panels::SettingsPanel;
using phasewell::testing::findChild;
using phasewell::testing::findChildren;
using phasewell::testing::releaseAt;
using phasewell::testing::runLoop;
using phasewell::testing::TestTrack;
using Probe = PhasewellEditorProbe;

// Reads the atomic behind the parameter, which holds its own units and not the 0 to 1 value a host
// sees. The pointer is used unchecked, so `id` has to name a parameter of the processor.
float rawValue (PhasewellProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Takes `raw` in the parameter's own units and normalises it first, since setValueNotifyingHost
// expects 0 to 1. The call also notifies listeners, which is how open controls hear of the change.
void setFromHost (PhasewellProcessor& p, const char* id, float raw)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
}

// Clicks a button the way the mouse does, through its own click handling.
void click (juce::Button& button)
{
    // triggerClick only posts a message, so nothing has happened when it returns. The short loop
    // run delivers the click before the caller checks its effect.
    button.triggerClick();
    runLoop (10);
}

// Reads the label a slider makes for its text box, so tests see the formatted text with its unit.
// Without a label it returns a marker string, which makes the comparison fail readably instead of
// following a null pointer.
juce::String shownText (juce::Slider& slider)
{
    auto* box = findChild<juce::Label> (slider);
    return box != nullptr ? box->getText() : juce::String ("<no text box>");
}

// One flag per button in the order given, in a form that compares directly with the result of
// only().
std::vector<bool> toggles (const std::vector<juce::TextButton*>& buttons)
{
    std::vector<bool> states;
    for (auto* b : buttons)
        states.push_back (b->getToggleState());
    return states;
}

// The expected state of the five size buttons with one of them on: only (3) is off, off, off, on,
// off. The index must lie in 0 to 4, as the write is unchecked.
std::vector<bool> only (int index)
{
    std::vector<bool> states (5, false);
    states[(size_t) index] = true;
    return states;
}

// Counts the change notifications of one parameter while it lives. A notification that repeats the
// old value counts too, which is what lets a test see a value being set again.
struct ParameterCounter final : juce::AudioProcessorListener
{
    explicit ParameterCounter (juce::AudioProcessor& p, const char* id) : processor (p)
    {
        // The listener callback names a parameter by index alone, so the id is turned into an
        // index up front. An unknown id leaves -1 and the count stays at 0.
        for (auto* parameter : p.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->paramID == id)
                index = parameter->getParameterIndex();
        p.addListener (this);
    }
    ~ParameterCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int changed, float) override
    {
        if (changed == index)
            ++changes;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // Held by reference and used again in the destructor, so the counter has to be declared after
    // the processor and die before it.
    juce::AudioProcessor& processor;
    int index = -1;
    int changes = 0;
};
} // namespace

// ---- Settings ---------------------------------------------------------------------------

TEST (SettingsPanel, TheWindowSizeInForceIsTheOnlyToggledButtonAndClicksNeverUntoggle)
{
    PhasewellProcessor processor;
    // Set before the panel is built, because the buttons take their state from the parameter at
    // construction.
    setFromHost (processor, "uiScale", 3.0f); // "100%"
    SettingsPanel panel (processor.parameters);
    EXPECT_EQ (panel.getWidth(), 340);
    EXPECT_EQ (panel.getHeight(), 222);

    const auto buttons = findChildren<juce::TextButton> (panel);
    ASSERT_EQ (buttons.size(), 5u);
    const char* texts[] = { "AUTO", "80%", "90%", "100%", "115%" };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (buttons[i]->getButtonText(), texts[i]);
        EXPECT_TRUE (buttons[i]->isVisible());
    }
    EXPECT_EQ (toggles (buttons), only (3));

    // Created after the set-up call above, so that change is not in the count and the single click
    // below has to account for exactly 1.
    ParameterCounter host (processor, "uiScale");
    click (*buttons[3]);
    EXPECT_EQ (toggles (buttons), only (3)) << "the toggled button stays toggled";
    EXPECT_EQ (host.changes, 1) << "and sets its value again";
    EXPECT_FLOAT_EQ (rawValue (processor, "uiScale"), 3.0f);

    // A button's position is the raw value it writes: "80%" is second and gives 1, AUTO is first
    // and gives 0. Clicking the same button twice checks again that a click cannot turn it off.
    click (*buttons[1]);
    EXPECT_EQ (toggles (buttons), only (1));
    EXPECT_FLOAT_EQ (rawValue (processor, "uiScale"), 1.0f);
    click (*buttons[1]);
    EXPECT_EQ (toggles (buttons), only (1));

    click (*buttons[0]);
    EXPECT_EQ (toggles (buttons), only (0));
    EXPECT_FLOAT_EQ (rawValue (processor, "uiScale"), 0.0f);
}

// The two kinds of control differ on purpose in this check: the size buttons keep the state they
// were built with, while the slider stays attached to its parameter and follows it.
TEST (SettingsPanel, AHostChangeShowsOnlyInTheNextPanelWhileTheSliderFollowsAtOnce)
{
    PhasewellProcessor processor;
    setFromHost (processor, "uiScale", 2.0f);
    SettingsPanel panel (processor.parameters);
    const auto buttons = findChildren<juce::TextButton> (panel);
    ASSERT_EQ (buttons.size(), 5u);
    auto* slider = findChild<juce::Slider> (panel);
    ASSERT_NE (slider, nullptr);

    setFromHost (processor, "uiScale", 4.0f);
    setFromHost (processor, "captureLengthSeconds", 27.0f);
    // Gives any queued update time to arrive. Without this, buttons still showing 2 could merely
    // mean that the change to 4 had not reached them yet.
    runLoop (20);
    EXPECT_EQ (toggles (buttons), only (2));
    EXPECT_DOUBLE_EQ (slider->getValue(), 27.0);
    EXPECT_EQ (shownText (*slider), "27 s");

    // A second panel on the same parameters, built after the change, starts at 4 although the
    // first one still shows 2.
    SettingsPanel reopened (processor.parameters);
    EXPECT_EQ (toggles (findChildren<juce::TextButton> (reopened)), only (4));
}

TEST (SettingsPanel, TheCaptureLengthReadsInWholeSecondsAndWritesTheParameter)
{
    PhasewellProcessor processor;
    SettingsPanel panel (processor.parameters);
    auto* slider = findChild<juce::Slider> (panel);
    ASSERT_NE (slider, nullptr);

    // Nothing has been set on this fresh processor, so 20 s is the parameter's default.
    EXPECT_EQ (shownText (*slider), "20 s");
    EXPECT_DOUBLE_EQ (slider->getMinimum(), 15.0);
    EXPECT_DOUBLE_EQ (slider->getMaximum(), 30.0);
    EXPECT_DOUBLE_EQ (slider->getInterval(), 1.0);

    // The interval of 1 snaps 24.4 to 24 before it is stored. The synchronous notification makes
    // the parameter follow within this call, so no loop run is needed.
    slider->setValue (24.4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawValue (processor, "captureLengthSeconds"), 24.0f);
    EXPECT_EQ (shownText (*slider), "24 s");
}

// ---- Manual trim ------------------------------------------------------------------------

namespace
{
// One row of the lock table. The defaults describe a locked track, so each row names just the
// fields that differ, plus `locked` when the outcome changes.
struct LockCase
{
    const char* what;
    bool autoMode = true;
    bool bypass = false;
    bool timeOn = true;
    // Per channel, left then right. A channel counts towards the lock when both of its flags are
    // set, so { true, false } here with { false, true } below does not lock.
    std::array<bool, 2> autoTime { true, false };
    std::array<bool, 2> delayAvailable { true, false };
    bool locked = true;
};

// Both texts are compared as pixels with what the panel paints, so a change of wording in the
// panel has to be made here as well.
const char* const lockedNote = "The analysis sets this track's timing. Turn AUTO off for this track in the list to use your own delay.";
const char* const freeNote = "Adds a fixed delay to this track. Use it when the analysis isn't setting its timing.";

// The note as the panel paints it, alone in a picture of the panel's size.
juce::Image noteAlone (int width, int height, const char* note)
{
    // Colour, font, rectangle and line limit must equal those the panel uses, or the pixel
    // comparison fails even for the right text. The rectangle covers y 32 to 63, the band that
    // sameNote() scans.
    return phasewell::testing::renderWith (width, height, [&] (juce::Graphics& g)
    {
        g.setColour (phasewell::theme::mutedGrey);
        g.setFont (phasewell::theme::ui (12.0f, 400));
        g.drawFittedText (note, juce::Rectangle<int> (16, 32, width - 32, 32), juce::Justification::topLeft, 2, 1.0f);
    });
}

// Compares just the note's band, so anything painted above or below it has no influence. Rows are
// scaled to image pixels: at a scale of 2, for instance, the band would be rows 64 to 127. Both
// images must have the same size.
bool sameNote (const juce::Image& painted, const juce::Image& expected)
{
    for (int y = 32 * (int) phasewell::testing::renderScale; y < 64 * (int) phasewell::testing::renderScale; ++y)
        for (int x = 0; x < painted.getWidth(); ++x)
            if (painted.getPixelAt (x, y) != expected.getPixelAt (x, y))
                return false;
    return true;
}

// Calls the handler directly instead of posting a click, so the box can be looked up at once. The
// search takes the first box it meets, so an earlier box must be gone before this is used again.
// Returns nullptr if no box or no trim panel is found.
ManualTrimPanel* openTrimPanel (PhasewellEditor& editor)
{
    Probe::trimButton (editor).onClick();
    auto* box = findChild<juce::CallOutBox> (editor);
    return box != nullptr ? findChild<ManualTrimPanel> (*box) : nullptr;
}
} // namespace

// The table expects a lock when auto mode is on, the track is not bypassed, Time is on, and at
// least one channel has both autoTime and delayAvailable. The unlocked rows each break one of
// these conditions.
TEST (ManualTrimPanel, LockedOnlyWhileTheAnalysisSetsTheTrackTiming)
{
    const LockCase cases[] = {
        { .what = "auto, Time on, delay on the left" },
        { .what = "a delay on the right only", .autoTime = { false, true }, .delayAvailable = { false, true } },
        { .what = "auto mode off", .autoMode = false, .locked = false },
        { .what = "left out of the correction", .bypass = true, .locked = false },
        { .what = "Time off", .timeOn = false, .locked = false },
        { .what = "no usable delay", .delayAvailable = { false, false }, .locked = false },
        { .what = "a delay the analysis does not apply", .autoTime = { false, false }, .locked = false },
        { .what = "flags on different channels", .autoTime = { true, false }, .delayAvailable = { false, true }, .locked = false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh track for each row keeps flags from carrying over. They are all stored before
        // the panel opens, since the panel reads the lock at that moment.
        TestTrack track ({});
        auto& state = track.state();
        track.set ("alignTime", c.timeOn ? 1.0f : 0.0f);
        state.autoCorrection.store (c.autoMode);
        state.correctionBypass.store (c.bypass);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            state.autoTime[ch].store (c.autoTime[ch]);
            state.delayAvailable[ch].store (c.delayAvailable[ch]);
        }

        auto* panel = openTrimPanel (track.openEditor());
        ASSERT_NE (panel, nullptr);
        auto* toggle = findChild<juce::ToggleButton> (*panel);
        auto* slider = findChild<juce::Slider> (*panel);
        auto* label = findChild<juce::Label> (*panel);
        ASSERT_TRUE (toggle != nullptr && slider != nullptr && label != nullptr);
        EXPECT_EQ (label->getText(), "Delay");
        EXPECT_EQ (toggle->getButtonText(), "Manual delay");
        EXPECT_EQ (toggle->isEnabled(), ! c.locked);
        EXPECT_EQ (slider->isEnabled(), ! c.locked);
        EXPECT_EQ (label->isEnabled(), ! c.locked);

        // Calling paint() directly draws the panel without its child components, so the slider,
        // toggle and label cannot disturb the comparison.
        const auto painted = phasewell::testing::renderWith (panel->getWidth(), panel->getHeight(), [&] (juce::Graphics& g) { panel->paint (g); });
        EXPECT_TRUE (sameNote (painted, noteAlone (panel->getWidth(), panel->getHeight(), c.locked ? lockedNote : freeNote)));
        // The opposite note has to differ. This keeps the check above from passing on a comparison
        // that cannot tell the two texts apart, such as one between two empty bands.
        EXPECT_FALSE (sameNote (painted, noteAlone (panel->getWidth(), panel->getHeight(), c.locked ? freeNote : lockedNote)));
    }
}

TEST (ManualTrimPanel, TheLockIsReadOnceWhenThePanelOpens)
{
    TestTrack track ({});
    auto& state = track.state();
    track.set ("alignTime", 1.0f);
    state.autoCorrection.store (true);
    state.autoTime[0].store (true);
    state.delayAvailable[0].store (true);

    auto& editor = track.openEditor();
    auto* panel = openTrimPanel (editor);
    ASSERT_NE (panel, nullptr);
    // A SafePointer turns null when its component is deleted, so the test can ask about the panel
    // after the box has gone without touching freed memory.
    juce::Component::SafePointer<ManualTrimPanel> first (panel);

    // On its own this flag gives an unlocked panel in the table above, yet the panel already open
    // must not react to it.
    state.correctionBypass.store (true);
    phasewell::testing::tick (editor);
    EXPECT_FALSE (findChild<juce::Slider> (*panel)->isEnabled()) << "the open panel stays locked";

    findChild<juce::CallOutBox> (editor)->dismiss();
    // dismiss() leaves the deletion to the message loop. Running the loop here also ensures that
    // the next lookup finds the new box and not the old one.
    runLoop (30);
    EXPECT_EQ (first, nullptr);
    auto* reopened = openTrimPanel (editor);
    ASSERT_NE (reopened, nullptr);
    EXPECT_TRUE (findChild<juce::Slider> (*reopened)->isEnabled());
}

TEST (ManualTrimPanel, TheControlsWriteTheirParametersAndTheDelayShowsTwoDecimals)
{
    PhasewellProcessor processor;
    // Set to a value other than a whole number before the panel exists, so the text box has to
    // show both the initial value and its two decimals.
    setFromHost (processor, "delayMilliseconds", 1.25f);
    ManualTrimPanel panel (processor.parameters, false);
    EXPECT_EQ (panel.getWidth(), 380);
    EXPECT_EQ (panel.getHeight(), 140);

    auto* slider = findChild<juce::Slider> (panel);
    auto* toggle = findChild<juce::ToggleButton> (panel);
    ASSERT_TRUE (slider != nullptr && toggle != nullptr);
    EXPECT_EQ (shownText (*slider), "1.25 ms");
    EXPECT_DOUBLE_EQ (slider->getMaximum(), 50.0);

    slider->setValue (3.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawValue (processor, "delayMilliseconds"), 3.5f);

    EXPECT_FALSE (toggle->getToggleState());
    click (*toggle);
    EXPECT_TRUE (toggle->getToggleState());
    // The raw value of an on/off parameter is a float, hence the comparison with the midpoint
    // instead of a test for true.
    EXPECT_GT (rawValue (processor, "timeAlignmentEnabled"), 0.5f);
}

// ---- Group name and colour --------------------------------------------------------------

namespace
{
// One call of the panel's apply handler. The colour is kept as ARGB, so a difference in alpha
// alone would show as well.
struct Applied
{
    juce::String name;
    juce::uint32 colour = 0;
};

juce::Colour palette (int i)
{
    return juce::Colour (PhaseSessionCoordinator::defaultGroupColour (i));
}

// Which swatches carry the white ring: the top of the ring lies above the swatch's circle.
std::vector<bool> rings (GroupEditPanel& panel)
{
    // Paints the panel and samples one pixel per swatch: x is the middle of a 24 wide square, y is
    // half a unit below the row's top at 102. For swatch 3 that is x = 16 + 102 + 12 = 130. The
    // tolerance of 40 accepts pixels that are not pure white.
    const auto image = phasewell::testing::renderWith (panel.getWidth(), panel.getHeight(), [&] (juce::Graphics& g) { panel.paint (g); });
    std::vector<bool> ringed;
    for (int i = 0; i < 8; ++i)
    {
        const auto c = phasewell::testing::pixelAt (image, 16.0f + 34.0f * (float) i + 12.0f, 102.5f);
        ringed.push_back (phasewell::testing::coloursMatch (c, phasewell::theme::white, 40));
    }
    return ringed;
}

// The expected result of rings() for the eight swatches; a negative index means that no swatch is
// ringed.
std::vector<bool> ringOn (int index)
{
    std::vector<bool> r (8, false);
    if (index >= 0)
        r[(size_t) index] = true;
    return r;
}
} // namespace

TEST (GroupEditPanel, TheRingMarksOnlyASwatchOfExactlyTheGroupColour)
{
    struct Case
    {
        const char* what;
        juce::Colour colour;
        int ring;
    };
    // The near misses show that the match covers the whole ARGB value: the XOR flips the lowest
    // bit of red, and the next row changes nothing but the alpha.
    const Case cases[] = {
        { "palette colour 3", palette (3), 3 },
        { "palette colour 0", palette (0), 0 },
        { "one bit of red away", juce::Colour (palette (3).getARGB() ^ 0x00010000u), -1 },
        { "another alpha", palette (3).withAlpha ((juce::uint8) 0xfe), -1 },
        { "a colour from elsewhere", juce::Colour (0xff123456u), -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GroupEditPanel panel ("Drums", c.colour, {});
        EXPECT_EQ (rings (panel), ringOn (c.ring));
    }
}

TEST (GroupEditPanel, ReleasesInASquareSelectItsSwatchAndAnywhereElseNothing)
{
    struct Case
    {
        const char* what;
        float x, y;
        int swatch; // -1: nothing
    };
    // Squares are 24 wide, 34 apart, and start at x 16, y 102, with the right and bottom edges
    // excluded. The first covers x 16 up to but not including 40, so 40.0 misses; the last starts
    // at 254, so 277.9 still hits. The corner row shows that the square counts, not the circle
    // drawn in it.
    const Case cases[] = {
        { "centre of the first", 28.0f, 114.0f, 0 },
        { "corner of the third, outside its circle", 16.0f + 68.0f + 0.5f, 102.5f, 2 },
        { "far corner of the last", 16.0f + 238.0f + 23.9f, 125.9f, 7 },
        { "gap after the first", 45.0f, 114.0f, -1 },
        { "right edge of the first", 40.0f, 114.0f, -1 },
        { "just above the row", 28.0f, 101.9f, -1 },
        { "bottom edge of the row", 28.0f, 126.0f, -1 },
        { "left of the first", 15.9f, 114.0f, -1 },
        { "the name field", 100.0f, 50.0f, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<Applied> applied;
        // The starting colour matches no swatch, so a ring seen afterwards can only come from the
        // release.
        GroupEditPanel panel ("Drums", juce::Colour (0xff123456u),
                              [&] (const juce::String& name, juce::Colour colour) { applied.push_back ({ name, colour.getARGB() }); });
        releaseAt (panel, { c.x, c.y });
        if (c.swatch < 0)
        {
            EXPECT_TRUE (applied.empty());
            EXPECT_EQ (rings (panel), ringOn (-1));
        }
        else
        {
            ASSERT_EQ (applied.size(), 1u);
            // The handler receives name and colour together, so a click on a swatch passes the
            // unchanged name along.
            EXPECT_EQ (applied[0].name, "Drums");
            EXPECT_EQ (applied[0].colour, palette (c.swatch).getARGB());
            EXPECT_EQ (rings (panel), ringOn (c.swatch));
        }
    }
}

TEST (GroupEditPanel, ClickingTheRingedSwatchAppliesAgainAndAnEmptyHandlerKeepsEditsLocal)
{
    std::vector<Applied> applied;
    GroupEditPanel panel ("Drums", palette (4), [&] (const juce::String& name, juce::Colour colour) { applied.push_back ({ name, colour.getARGB() }); });
    // The centre comes from the panel's own geometry. Swatch 4 carries the ring from the start, so
    // both releases hit a swatch already selected, and neither may be dropped as no change.
    const auto centre = GroupEditPanel::swatchSquare (4).getCentre().toFloat();
    releaseAt (panel, centre);
    releaseAt (panel, centre);
    ASSERT_EQ (applied.size(), 2u);
    EXPECT_EQ (applied[1].colour, palette (4).getARGB());

    // With no handler to call, the release still has to move the ring from swatch 4 to swatch 6.
    GroupEditPanel local ("Drums", palette (4), {});
    releaseAt (local, GroupEditPanel::swatchSquare (6).getCentre().toFloat());
    EXPECT_EQ (rings (local), ringOn (6));
}

TEST (GroupEditPanel, TypingAppliesAfterTheLoopRunsAndTheTwentyFifthCharacterIsRefused)
{
    std::vector<Applied> applied;
    GroupEditPanel panel ("Drums", palette (1), [&] (const juce::String& name, juce::Colour colour) { applied.push_back ({ name, colour.getARGB() }); });
    auto* field = findChild<juce::TextEditor> (panel);
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "Drums");
    // The loop runs before any typing, so a change message posted while the field was being filled
    // would have arrived and been recorded by now.
    runLoop (10);
    EXPECT_TRUE (applied.empty()) << "setting up the field is no edit";

    field->moveCaretToEnd();
    field->insertTextAtCaret (" Kit");
    EXPECT_TRUE (applied.empty()) << "the field reports its change from the loop";
    runLoop (20);
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_EQ (applied[0].name, "Drums Kit");
    EXPECT_EQ (applied[0].colour, palette (1).getARGB());

    // The false suppresses the change message for this set-up text. With 23 characters in place
    // there is room for one more: of "XYZ" the X goes in, and the single "Y" after it finds the
    // field full.
    field->setText ("ABCDEFGHIJKLMNOPQRSTUVW", false); // 23
    field->moveCaretToEnd();
    field->insertTextAtCaret ("XYZ");
    EXPECT_EQ (field->getText(), "ABCDEFGHIJKLMNOPQRSTUVWX") << "a paste is cut at 24";
    field->insertTextAtCaret ("Y");
    EXPECT_EQ (field->getText().length(), 24);
    runLoop (20);
    // Looks at the last call alone, so the check does not depend on how many notifications the two
    // insertions cause.
    EXPECT_EQ (applied.back().name, "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST (GroupEditPanel, ReturnDismissesTheBoxAfterTheNameWasApplied)
{
    juce::Component window;
    window.setSize (600, 400);
    std::vector<Applied> applied;
    auto owned = std::make_unique<GroupEditPanel> ("Drums", palette (1),
                                                   [&] (const juce::String& name, juce::Colour colour) { applied.push_back ({ name, colour.getARGB() }); });
    // Taken before the move below hands the panel over. From then on the test holds no ownership
    // and learns of the deletion through this pointer.
    juce::Component::SafePointer<GroupEditPanel> panel (owned.get());
    phasewell::panels::launchPanel (std::move (owned), { 36, 96, 188, 36 }, window);
    juce::Component::SafePointer<juce::CallOutBox> box (findChild<juce::CallOutBox> (window));
    ASSERT_NE (box, nullptr);
    ASSERT_EQ (findChild<GroupEditPanel> (*box), panel.getComponent());

    auto* field = findChild<juce::TextEditor> (*panel);
    // The loop does not run between the typing and Return, so the change is still waiting when the
    // key arrives. The edit must nevertheless reach the handler before the box goes.
    field->insertTextAtCaret ("X");
    EXPECT_TRUE (field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // Deleting the box inside the key handler would destroy the field while its own function is
    // still running, so the panel must survive until the loop runs.
    EXPECT_NE (panel, nullptr) << "the box goes after the key's handler returned";
    runLoop (50);

    EXPECT_EQ (box, nullptr);
    EXPECT_EQ (panel, nullptr);
    ASSERT_FALSE (applied.empty());
    // The caret was never placed, so the test asks whether the X is in the name and not where.
    EXPECT_TRUE (applied.back().name.contains ("X"));
}

// The panel stands alone with no box around it, so Return has nothing to dismiss. It must neither
// fail nor alter the text.
TEST (GroupEditPanel, ReturnOutsideACallOutBoxDoesNothing)
{
    GroupEditPanel panel ("Drums", palette (1), {});
    auto* field = findChild<juce::TextEditor> (panel);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    runLoop (10);
    EXPECT_EQ (field->getText(), "Drums");
}

// ---- Panels in their boxes in the window ---------------------------------------------

namespace
{
enum class Which { settings, trim, group };

// Opens one panel through the editor and returns it, or nullptr if it did not appear as expected.
// Settings and trim go through posted clicks, so the loop has to run before the box is looked up;
// the group panel is reached through a menu choice instead.
juce::Component* openByItsButton (PhasewellEditor& editor, Which which)
{
    switch (which)
    {
        case Which::settings: Probe::settingsButton (editor).triggerClick(); break;
        case Which::trim: Probe::trimButton (editor).triggerClick(); break;
        case Which::group: Probe::groupMenuChosen (editor, 100); break;
    }
    runLoop (10);

    auto* box = findChild<juce::CallOutBox> (editor);
    // The search goes through all levels, so the parent is checked too: a box nested deeper than
    // directly in the editor counts as a failure.
    if (box == nullptr || box->getParentComponent() != &editor)
        return nullptr;
    // The typed search makes the result null if the box holds a different panel from the one asked
    // for.
    switch (which)
    {
        case Which::settings: return findChild<SettingsPanel> (*box);
        case Which::trim: return findChild<ManualTrimPanel> (*box);
        case Which::group: return findChild<GroupEditPanel> (*box);
    }
    return nullptr;
}

const char* nameOf (Which which)
{
    return which == Which::settings ? "settings" : which == Which::trim ? "trim" : "group";
}
} // namespace

TEST (PanelBoxes, EachButtonOpensItsPanelInABoxOfTheWindowThatDismissingDeletes)
{
    for (const auto which : { Which::settings, Which::trim, Which::group })
    {
        SCOPED_TRACE (nameOf (which));
        TestTrack track ({});
        auto& editor = track.openEditor();
        juce::Component::SafePointer<juce::Component> panel (openByItsButton (editor, which));
        ASSERT_NE (panel, nullptr);
        juce::Component::SafePointer<juce::CallOutBox> box (findChild<juce::CallOutBox> (editor));
        // Exactly one box, so opening a panel did not leave a second one behind it.
        EXPECT_EQ (findChildren<juce::CallOutBox> (editor).size(), 1u);

        box->dismiss();
        runLoop (30);
        EXPECT_EQ (box, nullptr);
        EXPECT_EQ (panel, nullptr);
    }
}

TEST (PanelBoxes, AWindowClosedWithPanelsOpenTakesThemAlongBeforeTheProcessorGoes)
{
    for (const auto which : { Which::settings, Which::trim, Which::group })
    {
        SCOPED_TRACE (nameOf (which));
        // Held by pointer so that the track can be destroyed in the middle of the test, before the
        // loop runs again.
        auto track = std::make_unique<TestTrack> (TestTrack::Options {});
        auto& editor = track->openEditor();
        juce::Component::SafePointer<juce::Component> panel (openByItsButton (editor, which));
        ASSERT_NE (panel, nullptr);

        // The panels work on the processor's parameters, so they must be deleted within this call.
        // Waiting for the loop would leave them alive after the processor.
        track->closeEditor();
        EXPECT_EQ (panel, nullptr) << "gone with the window, not on a later pass of the loop";
        track.reset();
        // Runs the loop after the track is gone, so that a message left over from the box or panel
        // is delivered here and cannot pass unnoticed.
        runLoop (30);
    }
}

// Both windows live in one process and share one message loop. Each opens a different kind of
// panel, and closing a window may delete only the panel inside it.
TEST (PanelBoxes, ClosingOneWindowLeavesTheOtherWindowsPanelOpen)
{
    TestTrack first ({});
    TestTrack second ({});
    auto& firstEditor = first.openEditor();
    auto& secondEditor = second.openEditor();
    juce::Component::SafePointer<juce::Component> firstPanel (openByItsButton (firstEditor, Which::settings));
    juce::Component::SafePointer<juce::Component> secondPanel (openByItsButton (secondEditor, Which::trim));
    ASSERT_TRUE (firstPanel != nullptr && secondPanel != nullptr);

    first.closeEditor();
    EXPECT_EQ (firstPanel, nullptr);
    EXPECT_NE (secondPanel, nullptr);
    second.closeEditor();
    EXPECT_EQ (secondPanel, nullptr);
    // Delivers whatever the two closed windows left in the queue while both tracks still exist.
    runLoop (20);
}
