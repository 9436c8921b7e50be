// The group and polarity menus of the session card: what each menu holds, what picking an
// item does, the menus shown for real and picked with keys, and the group panel's apply
// handler with the host told of a changed name.
#include "EditorTestSupport.h"
#include "MessageLoop.h"
#include "PanelTestSupport.h"

#include "editor/Panels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
using phasewell::PhaseSessionCoordinator;
using phasewell::testing::TestTrack;
using Probe = PhasewellEditorProbe;
using phasewell::testing::hasDisplay;
using phasewell::testing::runLoop;

// A flat copy of what the tests check in a menu item. `image` is borrowed from the item inside the
// menu, so it is valid only while that menu lives; the other fields are copies and outlast it.
struct MenuEntry
{
    int id = 0;
    juce::String text;
    bool enabled = false;
    bool ticked = false;
    bool separator = false;
    bool header = false;
    const juce::Drawable* image = nullptr;
};

// Headers and separators get entries too, in menu order, so an index into the result counts them:
// with a header first, the first item to pick is at index 1. The iterator stands on no item until
// `next()` has returned true, and by default it does not go into submenus.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.isSeparator, item.isSectionHeader,
                             item.image.get() });
    }
    return entries;
}

// Gives the value in the parameter's own units, not scaled to 0..1, so the third polarity mode
// reads as 2.0. `id` has to be a parameter that exists, since the pointer is read without a check.
float rawValue (PhasewellProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// The groups' names and colours live in the process-wide coordinator: the ones a test
// changes read as the defaults again after it.
struct GroupNames
{
    // Runs also when an ASSERT leaves the test early. The tests declare their GroupNames before
    // their tracks, so it is destroyed after them and the reset happens once those tracks are
    // gone.
    ~GroupNames()
    {
        for (const int g : touched)
            PhaseSessionCoordinator::instance().setGroupAppearance (g, "", 0);
    }
    void touch (int group) { touched.insert (group); }
    std::set<int> touched;
};

// Runs the loop in short steps until `editor` holds a child that it did not hold before.
juce::Component* waitForNewChild (juce::Component& editor, const juce::Array<juce::Component*>& before)
{
    // `triggerClick` only posts a message, so the menu cannot be there before the loop has run.
    // The step limit turns a menu that does not open into a null result, which the callers assert
    // on, instead of a hang.
    for (int step = 0; step < 200; ++step)
    {
        for (auto* child : editor.getChildren())
            if (! before.contains (child))
                return child;
        phasewell::testing::runMessageLoopFor (1);
    }
    return nullptr;
}

// `group` is the zero-based index that the groupId parameter holds. Menu ids and default names
// count from one: index 2 is menu id 3 and "Group 3".
TestTrack::Options inGroup (int group, bool reference = false, const char* name = "")
{
    TestTrack::Options options;
    options.group = group;
    options.reference = reference;
    options.name = name;
    return options;
}

// The processors' 500 ms timers run once.
void runProcessorTimers()
{
    // Longer than one timer period, so at least one tick falls inside the wait wherever in its
    // period a timer stands at the start.
    runLoop (600);
}
} // namespace

TEST (GroupMenu, EightGroupsWithTheirDotsTheCurrentOneTickedThenTheRenameItem)
{
    GroupNames names;
    names.touch (5);
    // The two escaped bytes are one UTF-8 character. The name is stored as bytes and has to be
    // decoded as UTF-8 for the menu, or it would show as two wrong characters.
    PhaseSessionCoordinator::instance().setGroupAppearance (5, "Room \xc3\x9c", 0xff123456u);

    TestTrack track (inGroup (2));
    const auto menu = Probe::groupMenu (track.openEditor());
    const auto entries = entriesOf (menu); // points into `menu`

    // One header, eight groups, one separator and the rename item: 1 + 8 + 1 + 1 = 11. Group i is
    // therefore at index i + 1.
    ASSERT_EQ (entries.size(), 11u);
    EXPECT_TRUE (entries[0].header);
    EXPECT_EQ (entries[0].text, "Group");

    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (i);
        const auto& e = entries[(size_t) i + 1];
        const auto appearance = PhaseSessionCoordinator::instance().groupAppearance (i);
        EXPECT_EQ (e.id, i + 1);
        EXPECT_EQ (e.text, juce::String::fromUTF8 (appearance.name.c_str()));
        EXPECT_TRUE (e.enabled);
        EXPECT_EQ (e.ticked, i == 2);
        EXPECT_FALSE (e.header || e.separator);

        // The cast pins the dot to a filled path, which lets the checks below look at its geometry
        // and colour without drawing it.
        const auto* dot = dynamic_cast<const juce::DrawablePath*> (e.image);
        ASSERT_NE (dot, nullptr);
        EXPECT_EQ (dot->getPath().getBounds(), juce::Rectangle<float> (0.0f, 0.0f, 10.0f, 10.0f));
        EXPECT_TRUE (dot->getPath().contains (5.0f, 5.0f));
        // The corner point is about 6.4 from the centre (4.5 in each direction), outside a circle
        // of radius 5 but inside a 10 by 10 square.
        EXPECT_FALSE (dot->getPath().contains (0.5f, 0.5f)) << "a circle, not a square";
        EXPECT_EQ (dot->getFill().colour.getARGB(), appearance.colour);
        // Either a zero thickness or an invisible stroke fill counts as no outline.
        EXPECT_FALSE (dot->getStrokeType().getStrokeThickness() > 0.0f && ! dot->getStrokeFill().isInvisible()) << "no outline";
    }
    // The loop compares the menu with the coordinator, so both could be wrong in the same way.
    // These two literals tie it down: index 3 is group 2 with its default name, index 6 is group 5
    // with the name set above.
    EXPECT_EQ (entries[3].text, "Group 3");
    EXPECT_EQ (entries[6].text, juce::String::fromUTF8 ("Room \xc3\x9c"));

    EXPECT_TRUE (entries[9].separator);
    // The rename id lies well apart from the group ids 1 to 8, so a chosen id tells the two kinds
    // of item apart.
    EXPECT_EQ (entries[10].id, 100);
    EXPECT_EQ (entries[10].text, "Rename or recolour this group...");
    EXPECT_TRUE (entries[10].enabled);
    EXPECT_FALSE (entries[10].ticked);
    EXPECT_EQ (entries[10].image, nullptr);
}

// The ticked id is the mode plus one. For a reference track only Auto stays enabled, yet the tick
// still shows the stored mode: a reference set to invert has item 3 ticked and disabled.
TEST (PolarityMenu, ItemsTicksAndTheReferenceLock)
{
    struct Case
    {
        const char* what;
        float mode;
        bool reference;
        int tickedId; // 0: none
    };
    const Case cases[] = {
        { "auto", 0.0f, false, 1 },
        { "normal", 1.0f, false, 2 },
        { "invert", 2.0f, false, 3 },
        { "reference, auto", 0.0f, true, 1 },
        { "reference, invert", 2.0f, true, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestTrack track (inGroup (3, c.reference));
        track.set ("polarityMode", c.mode);
        const auto menu = Probe::polarityMenu (track.openEditor());
        const auto entries = entriesOf (menu);

        // A reference track gets one more entry, the note checked at the end of the loop body. It
        // is a section header, so it cannot be picked.
        ASSERT_EQ (entries.size(), c.reference ? 5u : 4u);
        EXPECT_TRUE (entries[0].header);
        EXPECT_EQ (entries[0].text, "Polarity, this track");
        const char* texts[] = { "Auto: use the analysis", "Normal", "Invert" };
        for (int i = 0; i < 3; ++i)
        {
            const auto& e = entries[(size_t) i + 1];
            EXPECT_EQ (e.id, i + 1);
            EXPECT_EQ (e.text, texts[i]);
            EXPECT_EQ (e.enabled, i == 0 || ! c.reference) << texts[i];
            EXPECT_EQ (e.ticked, e.id == c.tickedId) << texts[i];
        }
        if (c.reference)
        {
            EXPECT_TRUE (entries[4].header);
            EXPECT_EQ (entries[4].text, "The reference keeps its polarity");
        }
    }
}

// With ids 1 to 3 for modes 0 to 2, a plain "mode plus one" would turn 3.0 into id 4 and -1.0 into
// id 0, the id a section header has. All entries are checked, the header included, so a tick
// landing there fails too.
TEST (PolarityMenu, AModeOutsideItsChoicesTicksNothing)
{
    // The parameter itself keeps to 0..2, so the raw value is set the way a broken host
    // or state could leave the atomic.
    for (const float raw : { 3.0f, -1.0f, 7.6f, std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (raw);
        TestTrack track (inGroup (3));
        auto& editor = track.openEditor();
        // Stored after the editor is open, so the menu has to cope with the bad value at the
        // moment it is built.
        track.processor->parameters.getRawParameterValue ("polarityMode")->store (raw);
        const auto menu = Probe::polarityMenu (editor);
        for (const auto& e : entriesOf (menu))
            EXPECT_FALSE (e.ticked) << e.text;
    }
}

// The handler is called with the id a menu would return. No message loop runs between a pick and
// its checks, so the parameter and the label must be up to date when the handler returns.
TEST (PolarityMenu, PickingSetsTheModeAndTheButtonAtOnceDismissingChangesNothing)
{
    TestTrack track (inGroup (3));
    auto& editor = track.openEditor();

    Probe::polarityMenuChosen (editor, 3);
    EXPECT_FLOAT_EQ (rawValue (*track.processor, "polarityMode"), 2.0f);
    EXPECT_TRUE (Probe::sessionLabel (editor).getText().endsWith ("This track is inverted by hand."))
        << Probe::sessionLabel (editor).getText();

    // A dismissed JUCE menu reports 0; -4 stands for other ids that belong to no item. The mode is
    // at 2 here, so a handler that took either for Auto would show as a change.
    Probe::polarityMenuChosen (editor, 0);
    Probe::polarityMenuChosen (editor, -4);
    EXPECT_FLOAT_EQ (rawValue (*track.processor, "polarityMode"), 2.0f);

    Probe::polarityMenuChosen (editor, 1);
    EXPECT_FLOAT_EQ (rawValue (*track.processor, "polarityMode"), 0.0f);
}

TEST (GroupMenu, PickingAGroupMovesTheTrackAndShowsTheNewGroupAtOnce)
{
    // The new group holds four other tracks, so its list can scroll.
    std::vector<std::unique_ptr<TestTrack>> others;
    // The first of the four is the group's reference. With the moving track the group comes to the
    // five members expected below.
    for (int i = 0; i < 4; ++i)
        others.push_back (std::make_unique<TestTrack> (inGroup (4, i == 0)));
    TestTrack neighbour (inGroup (2, true));
    TestTrack moving (inGroup (2, false, "Snare"));

    auto& oldGroupWindow = neighbour.openEditor();
    auto& editor = moving.openEditor();
    // Looks at the list the given window holds, not at the coordinator, so it can tell a window
    // that has refreshed from one that has not.
    const auto isListed = [&] (const PhasewellEditor& e)
    {
        const auto& members = Probe::members (e);
        return std::any_of (members.begin(), members.end(), [&] (const auto& m) { return m.instanceId == moving.id(); });
    };
    ASSERT_TRUE (isListed (oldGroupWindow));

    // A non-zero scroll first, so that the zero expected after the pick can only come from the
    // handler's reset.
    Probe::setListScroll (editor, 50.0f);
    Probe::groupMenuChosen (editor, 5);

    EXPECT_FLOAT_EQ (rawValue (*moving.processor, "groupId"), 4.0f);
    EXPECT_EQ (moving.state().groupId.load(), 4) << "the shared state follows at once";
    EXPECT_EQ (Probe::groupChip (editor).getGroupName(), "Group 5");
    EXPECT_EQ (Probe::groupChip (editor).getColour().getARGB(), PhaseSessionCoordinator::defaultGroupColour (4));
    EXPECT_TRUE (Probe::sessionLabel (editor).getText().startsWith ("Group 5 ")) << Probe::sessionLabel (editor).getText();
    EXPECT_EQ (Probe::members (editor).size(), 5u);
    EXPECT_TRUE (isListed (editor));
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 0.0f);

    // Only the window where the pick was made refreshes at once. The neighbour still lists the
    // moved track until its own tick rebuilds the list.
    EXPECT_TRUE (isListed (oldGroupWindow)) << "the other window waits for its tick";
    phasewell::testing::tick (oldGroupWindow);
    EXPECT_FALSE (isListed (oldGroupWindow));
}

// Id 7 is index 6, the group the track is already in. A handler that returned early for an
// unchanged group would leave the scroll at 60 and the old name, colour and member list on show.
TEST (GroupMenu, PickingTheCurrentGroupStillRunsTheWholeHandler)
{
    GroupNames names;
    std::vector<std::unique_ptr<TestTrack>> others;
    for (int i = 0; i < 4; ++i)
        others.push_back (std::make_unique<TestTrack> (inGroup (6, i == 0)));
    TestTrack track (inGroup (6));
    auto& editor = track.openEditor();

    names.touch (6);
    PhaseSessionCoordinator::instance().setGroupAppearance (6, "Toms", 0xff00ff00u);
    // Removes the last track added, which is not the reference. Three others and this track
    // remain, hence four members below.
    others.pop_back(); // the list changes too
    Probe::setListScroll (editor, 60.0f);

    Probe::groupMenuChosen (editor, 7);
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 0.0f);
    EXPECT_EQ (Probe::groupChip (editor).getGroupName(), "Toms");
    EXPECT_EQ (Probe::groupChip (editor).getColour().getARGB(), 0xff00ff00u);
    EXPECT_EQ (Probe::members (editor).size(), 4u);
}

TEST (GroupMenu, DismissingChangesNothing)
{
    TestTrack track (inGroup (2));
    auto& editor = track.openEditor();
    Probe::setListScroll (editor, 0.0f);
    for (const int chosen : { 0, -1 })
    {
        Probe::groupMenuChosen (editor, chosen);
        EXPECT_FLOAT_EQ (rawValue (*track.processor, "groupId"), 2.0f);
    }
    // The rename item is the one that opens a panel, so a dismissal must not leave a call-out in
    // the editor.
    EXPECT_EQ (phasewell::testing::findChild<juce::CallOutBox> (editor), nullptr);
}

// ---- The group panel's apply handler --------------------------------------------------

TEST (GroupApply, NamesAreTrimmedAndABlankNameStoresTheDefault)
{
    // No track is needed: the apply handler takes the group index and writes straight to the
    // coordinator. Index 3 gives the default name "Group 4".
    GroupNames names;
    names.touch (3);
    struct Case
    {
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        { "", "Group 4" },
        { "   ", "Group 4" },
        { "\t \t", "Group 4" },
        { "  Kick  ", "Kick" },
        { "Kick In", "Kick In" },
        { "Overheads \xc3\x9c", "Overheads \xc3\x9c" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        Probe::applyGroupEdit (3, juce::String::fromUTF8 (c.typed), juce::Colour (0xff102030u));
        const auto appearance = PhaseSessionCoordinator::instance().groupAppearance (3);
        EXPECT_EQ (appearance.name, c.stored);
        EXPECT_EQ (appearance.colour, 0xff102030u);
        // A blank name still counts as an edit: the group becomes assigned and keeps the chosen
        // colour, and only its name falls back to the default.
        EXPECT_TRUE (appearance.assigned);
    }
}

TEST (GroupApply, AGroupOutsideTheEightWritesNothing)
{
    // A snapshot is compared instead of the defaults, so the result does not depend on what the
    // process has set before. The values -1 and 8 are the nearest ones outside the range 0 to 7.
    std::array<PhaseSessionCoordinator::GroupAppearance, 8> before;
    for (int g = 0; g < 8; ++g)
        before[(size_t) g] = PhaseSessionCoordinator::instance().groupAppearance (g);

    for (const int group : { -1, 8, 9, 1000, std::numeric_limits<int>::min() })
        Probe::applyGroupEdit (group, "Nowhere", juce::Colour (0xff010203u));

    for (int g = 0; g < 8; ++g)
    {
        const auto after = PhaseSessionCoordinator::instance().groupAppearance (g);
        EXPECT_EQ (after.name, before[(size_t) g].name);
        EXPECT_EQ (after.colour, before[(size_t) g].colour);
    }
}

// The panel is opened while the track is in index 1, then menu id 3 moves the track to index 2
// with the panel still open. The swatch click after that must colour index 1 and leave index 2 at
// its default and unassigned.
TEST (GroupApply, ThePanelKeepsWritingTheGroupItWasOpenedFor)
{
    GroupNames names;
    names.touch (1);
    names.touch (2);
    TestTrack track (inGroup (1));
    auto& editor = track.openEditor();

    Probe::showGroupEditor (editor);
    auto* panel = phasewell::testing::findChild<phasewell::panels::GroupEditPanel> (editor);
    ASSERT_NE (panel, nullptr);

    Probe::groupMenuChosen (editor, 3); // now in the third group
    ASSERT_EQ (editor.currentGroup(), 2);

    const auto square = phasewell::panels::GroupEditPanel::swatchSquare (5);
    phasewell::testing::releaseAt (*panel, square.getCentre().toFloat());

    EXPECT_EQ (PhaseSessionCoordinator::instance().groupAppearance (1).colour, PhaseSessionCoordinator::defaultGroupColour (5));
    EXPECT_EQ (PhaseSessionCoordinator::instance().groupAppearance (2).colour, PhaseSessionCoordinator::defaultGroupColour (2));
    EXPECT_FALSE (PhaseSessionCoordinator::instance().groupAppearance (2).assigned);
}

// Only the first track has a window, so the second one's notification has to come without an
// editor. The track in group 0 shows that other groups' hosts hear nothing.
TEST (GroupApply, EveryMemberTellsItsHostOnceAfterARename)
{
    GroupNames names;
    names.touch (1);
    TestTrack first (inGroup (1, true));
    TestTrack second (inGroup (1));
    TestTrack elsewhere (inGroup (0));
    first.openEditor();

    phasewell::testing::HostNotifications hostOfFirst, hostOfSecond, hostOfElsewhere;
    first.processor->addListener (&hostOfFirst);
    second.processor->addListener (&hostOfSecond);
    elsewhere.processor->addListener (&hostOfElsewhere);

    // Lets notifications left from setting up the tracks go out first, so the counts below are
    // differences from a settled state.
    runProcessorTimers();
    const int settledFirst = hostOfFirst.stateChanges;
    const int settledSecond = hostOfSecond.stateChanges;
    const int settledElsewhere = hostOfElsewhere.stateChanges;

    Probe::applyGroupEdit (1, "Drums", juce::Colour (0xff334455u));
    runProcessorTimers();
    // The first wait delivers the notification; the second would reveal one that is repeated on
    // each tick.
    runProcessorTimers();
    EXPECT_EQ (hostOfFirst.stateChanges, settledFirst + 1);
    EXPECT_EQ (hostOfSecond.stateChanges, settledSecond + 1);
    EXPECT_EQ (hostOfElsewhere.stateChanges, settledElsewhere);

    Probe::applyGroupEdit (1, "Drums", juce::Colour (0xff334455u)); // the same again
    runProcessorTimers();
    EXPECT_EQ (hostOfFirst.stateChanges, settledFirst + 1);

    Probe::applyGroupEdit (1, "Drums", juce::Colour (0xff334466u)); // a new colour only
    runProcessorTimers();
    EXPECT_EQ (hostOfFirst.stateChanges, settledFirst + 2);

    // The listeners are declared after the tracks and so are destroyed before them. Without the
    // removal the processors would be left with dangling pointers.
    first.processor->removeListener (&hostOfFirst);
    second.processor->removeListener (&hostOfSecond);
    elsewhere.processor->removeListener (&hostOfElsewhere);
}

TEST (GroupApply, ARestoredNameIsNotReportedToTheHost)
{
    // Only a group whose appearance nobody has set yet takes a restored one.
    constexpr int group = 7;
    if (PhaseSessionCoordinator::instance().groupAppearance (group).assigned)
        GTEST_SKIP() << "another test of this process has named group 8";

    juce::MemoryBlock saved;
    {
        // The block ends the source track before the restored one is made; only its saved state is
        // needed, as a base to edit.
        TestTrack source (inGroup (group));
        source.processor->getStateInformation (saved);
    }
    // The state is XML in JUCE's binary wrapping, so it is unwrapped, given a name and colour, and
    // wrapped again. A block that is not in that form gives null here.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("groupName", "Brass");
    xml->setAttribute ("groupColour", "ff665544");
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);

    TestTrack restored (inGroup (group));
    phasewell::testing::HostNotifications host;
    restored.processor->addListener (&host);
    runProcessorTimers();
    const int settled = host.stateChanges;

    restored.processor->setStateInformation (edited.getData(), (int) edited.getSize());
    // The name must have arrived, or the unchanged count below would prove nothing.
    ASSERT_EQ (PhaseSessionCoordinator::instance().groupAppearance (group).name, "Brass");
    runProcessorTimers();
    EXPECT_EQ (host.stateChanges, settled);
    restored.processor->removeListener (&host);
    // No GroupNames guards this group, so it is reset by hand.
    PhaseSessionCoordinator::instance().setGroupAppearance (group, "", 0);
}

// ---- The menus shown for real (needs a display: run under xvfb-run) -------------------

TEST (MenusShown, ClickingTheChipOpensTheGroupMenuAndKeysPickAGroup)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    TestTrack track (inGroup (2));
    auto& editor = track.openEditor();
    // The children from before the click, so that the menu window can be recognised as the one
    // that is new.
    juce::Array<juce::Component*> before;
    for (auto* child : editor.getChildren())
        before.add (child);

    Probe::groupChip (editor).triggerClick();
    auto* menuWindow = waitForNewChild (editor, before);
    ASSERT_NE (menuWindow, nullptr);
    EXPECT_GE (menuWindow->getWidth(), 240);

    // The keys go straight to the menu window, so the test does not depend on keyboard focus. The
    // first down key skips the header and highlights group 1; return picks it. The result arrives
    // through the message loop, which is why it runs before the checks.
    menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    runLoop (50);

    EXPECT_FLOAT_EQ (rawValue (*track.processor, "groupId"), 0.0f) << "the first item, group 1";
    EXPECT_EQ (Probe::groupChip (editor).getGroupName(), "Group 1");
    // The window may already be deleted, so its pointer is only compared as an address.
    EXPECT_FALSE (editor.getChildren().contains (menuWindow));
}

TEST (MenusShown, ClickingThePolarityButtonOpensItsMenuAndKeysPickAMode)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    TestTrack track (inGroup (3));
    // Starts at Invert, so that the 0 expected at the end can only come from the pick.
    track.set ("polarityMode", 2.0f);
    auto& editor = track.openEditor();
    juce::Array<juce::Component*> before;
    for (auto* child : editor.getChildren())
        before.add (child);

    Probe::polarityButton (editor).triggerClick();
    auto* menuWindow = waitForNewChild (editor, before);
    ASSERT_NE (menuWindow, nullptr);
    EXPECT_GE (menuWindow->getWidth(), 220);

    menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    runLoop (50);

    EXPECT_FLOAT_EQ (rawValue (*track.processor, "polarityMode"), 0.0f) << "Auto, the first item";
}

// Group and mode both start at 2, while the highlighted first item would write 0. A pick that
// still got through after the window closed would therefore show in one of the two parameters.
TEST (MenusShown, AWindowClosedWithItsMenuOpenLeavesNothingBehind)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    for (const bool groupMenu : { true, false })
    {
        SCOPED_TRACE (groupMenu ? "group menu" : "polarity menu");
        TestTrack track (inGroup (2));
        track.set ("polarityMode", 2.0f);
        auto& editor = track.openEditor();
        juce::Array<juce::Component*> before;
        for (auto* child : editor.getChildren())
            before.add (child);

        if (groupMenu)
            Probe::groupChip (editor).triggerClick();
        else
            Probe::polarityButton (editor).triggerClick();
        // A safe pointer turns null when the component is deleted, so the window can be tested
        // after the editor is gone, whether it goes at once or later from the message loop.
        juce::Component::SafePointer<juce::Component> menuWindow (waitForNewChild (editor, before));
        ASSERT_NE (menuWindow, nullptr);
        menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

        track.closeEditor();
        EXPECT_TRUE (menuWindow == nullptr || ! menuWindow->isVisible()) << "the window closes its menu as it goes";
        if (menuWindow != nullptr)
            menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Gives late deletions and menu callbacks their chance to run now that the editor no
        // longer exists.
        runLoop (100);

        EXPECT_EQ (menuWindow, nullptr) << "the menu window is gone";
        EXPECT_FLOAT_EQ (rawValue (*track.processor, "groupId"), 2.0f);
        EXPECT_FLOAT_EQ (rawValue (*track.processor, "polarityMode"), 2.0f);
        // Returns true if there was still a menu to dismiss, so false means none is left open for
        // the next round.
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false);
    }
}
