// Pictures of the whole plug-in window: the guide box per level, the header steps per
// status, the row cells, the scroll bar, the footer and the spinner. Each expected text
// is drawn with its font and colour into a scratch picture over the expected background
// and compared with the same region of the window.

#include "EditorTestSupport.h"
#include "WidgetPixels.h"

#include "editor/Theme.h"

#include "BinaryData.h"
#include "EditorInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace phasewell;
using namespace phasewell::testing;
using Probe = PhasewellEditorProbe;

namespace
{
// In logical pixels, before the user's scale or the snapshot scale. The header steps and the
// scroll bar column are measured back from this right edge, so a new window width moves both.
constexpr int windowWidth = 860;

// The window as the host shows it, at four times its scale for fully covered pixels.
juce::Image snapshotOf (PhasewellEditor& editor)
{
    // Tests change tracks, the clock or the scroll position and then call this directly, so the
    // window gets its chance to take the changes in before it is painted. Reading probe values
    // after a snapshot relies on this tick too.
    tick (editor);
    // The local bounds stay in logical pixels, so the picture has scale x renderScale device
    // pixels per logical pixel. The helpers below map with renderScale alone, so they fit a window
    // whose own scale is 1; the 80 % test makes its snapshot by itself for that reason.
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, Probe::scale (editor) * renderScale);
}

// Compares `area` (logical pixels) of the window with a scratch picture in which
// `paintExpected` draws over `background`.
::testing::AssertionResult looksLike (const juce::Image& shot, juce::Rectangle<int> area, juce::Colour background,
                                      const std::function<void (juce::Graphics&)>& paintExpected, int tolerance = 6)
{
    // The cast needs renderScale to be a whole number. At 4, the area { 60, 248, 766, 32 } becomes
    // { 240, 992, 3064, 128 } in the snapshot.
    const auto device = area * (int) renderScale;
    // A software image keeps the expected pixels in plain memory rather than in the platform's
    // native image type.
    juce::Image expected (juce::Image::ARGB, device.getWidth(), device.getHeight(), true, juce::SoftwareImageType());
    {
        // The inner scope ends the graphics context before the pixels are read, so no drawing is
        // still pending.
        juce::Graphics g (expected);
        // Moves the area's corner to the origin and then enlarges, so painters use the window's
        // own coordinates. For an area starting at x 60, a point at 60.25 lands on device pixel 1.
        g.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (renderScale));
        // The background goes down first because the soft edges of glyphs and translucent colours
        // blend with it; a wrong background would show up as a difference around the text as well.
        g.setColour (background);
        g.fillRect (area);
        paintExpected (g);
    }

    // differing counts pixels beyond the tolerance, while worst takes in the small deviations too.
    // Both are used just for the failure message.
    int differing = 0, worst = 0;
    juce::Point<int> first;
    for (int y = 0; y < device.getHeight(); ++y)
        for (int x = 0; x < device.getWidth(); ++x)
        {
            const int d = colourDistance (shot.getPixelAt (device.getX() + x, device.getY() + y), expected.getPixelAt (x, y));
            // The increment sits behind the tolerance test, so pixels within it are not counted,
            // and the old value 0 picks out the first offender in reading order.
            if (d > tolerance && differing++ == 0)
                first = { x, y };
            worst = std::max (worst, d);
        }

    if (differing == 0)
        return ::testing::AssertionSuccess();

    // Converts the first differing pixel back to window coordinates: device x 10 in an area that
    // starts at 60 is reported as 62.5, which can be looked up directly in the layout.
    return ::testing::AssertionFailure() << differing << " of " << device.getWidth() * device.getHeight()
                                         << " pixels differ (worst by " << worst << "), first at logical ("
                                         << (float) area.getX() + (float) first.x / renderScale << ", "
                                         << (float) area.getY() + (float) first.y / renderScale << ")";
}

// One line of text as the window draws it.
std::function<void (juce::Graphics&)> text (juce::String s, juce::Font font, juce::Colour colour, juce::Rectangle<int> box,
                                            juce::Justification justification = juce::Justification::centredLeft)
{
    // Captures by value, because callers keep the returned painter in a variable after the
    // arguments given to text() are gone.
    return [=] (juce::Graphics& g)
    {
        g.setFont (font);
        g.setColour (colour);
        // The box sets where the text sits and where it would be cut with an ellipsis, so it must
        // be the window's layout box. The area handed to looksLike may be smaller, to leave
        // borders or neighbouring text out of the comparison.
        g.drawText (s, box.toFloat(), justification, true);
    };
}

// Tracks that live for one test; the group is cleared of results and flags when they go.
class Tracks
{
public:
    // The index counts from 0 while the window's wording counts from 1: the guide test uses index
    // 2 and expects "Group 3", the card title test uses 6 and expects "Group 7".
    explicit Tracks (int groupIndex) : group (groupIndex) {}

    // The coordinator is shared by the whole process and several tests reuse a group number, so
    // what a test leaves in its group would reach the next one.
    ~Tracks()
    {
        // The tracks go first, so that none from this list is still alive while its group is being
        // cleaned. Left to the member's own destruction, they would go after the cleaning.
        list.clear();
        auto& coordinator = PhaseSessionCoordinator::instance();
        coordinator.cancelGroupAnalysis (group);
        coordinator.setGroupListenOriginal (group, false);
        coordinator.clearGroupHistory (group);
    }

    // The returned reference holds until this object is destroyed, also when more tracks are
    // added. The tracks' format and preparation are fixed here, at creation, so a case that needs
    // another one cannot set it afterwards through its setUp function.
    TestTrack& add (const juce::String& name, bool reference = false, int channels = 2, double sampleRate = 48000.0,
                    bool prepared = true)
    {
        TestTrack::Options options;
        options.group = group;
        options.name = name;
        options.reference = reference;
        options.channels = channels;
        options.sampleRate = sampleRate;
        options.prepared = prepared;
        list.push_back (std::make_unique<TestTrack> (options));
        return *list.back();
    }

    std::vector<TestTrack*> all()
    {
        std::vector<TestTrack*> result;
        for (auto& t : list)
            result.push_back (t.get());
        return result;
    }

    const int group;
    // Holds pointers so that growth of the vector moves the pointers and not the tracks, whose
    // addresses the tests hold on to.
    std::vector<std::unique_ptr<TestTrack>> list;
};

// The guide box's fill: the level colour washed into charcoal, over the window's ink.
juce::Colour guideFill (juce::Colour level)
{
    // overlaidWith paints its argument on top, so the charcoal lies over the level colour and not
    // the other way round. The two layers together cover 1 - 0.92 x 0.4, about 63 %, and the ink
    // shows through the rest.
    return over (theme::ink, level.withAlpha (0.08f).overlaidWith (theme::charcoal.withAlpha (0.6f)));
}

//==============================================================================
// Guide box.

struct GuideCase
{
    const char* name;
    int level;
    juce::Colour colour;
    const char* glyph; // drawn inside the ring; empty for the spinner and the check mark
    juce::String sentence;
    // Returns the track whose window is pictured. In the cases with two tracks this is the second
    // one added.
    std::function<TestTrack& (Tracks&)> setUp;
};

// Brings about each level through track state rather than by setting the message, so the choice of
// message is tested along with its look.
std::vector<GuideCase> guideCases()
{
    return {
        { "info", guide::info, theme::lightGrey, "i", "Add Phasewell to the other mics of this source and pick Group 3 on each one.",
          [] (Tracks& t) -> TestTrack& { return t.add ("Solo"); } },
        { "busy", guide::busy, theme::teal, "", "Press play in your DAW. The capture starts with the audio.",
          [] (Tracks& t) -> TestTrack&
          {
              auto& own = t.add ("Solo");
              own.state().status.store (AnalysisStatus::armed);
              return own;
          } },
        { "warning", guide::warning, theme::warning, "!",
          "Step 2 of 2. Press ANALYZE & ALIGN. Tip: an overhead is usually a more accurate reference than a kick mic.",
          [] (Tracks& t) -> TestTrack&
          {
              t.add ("Kick In", true);
              return t.add ("Overheads");
          } },
        { "error", guide::error, theme::danger, "!", "Click the star on the track the others should line up to.",
          [] (Tracks& t) -> TestTrack&
          {
              t.add ("Overheads");
              auto& own = t.add ("Snare");
              tick (own.openEditor());
              Probe::startAnalysis (own.openEditor()); // no reference: refused
              return own;
          } },
        { "success", guide::success, theme::teal, "", "Done. 1 of 1 tracks corrected. Switch to ORIGINAL to compare.",
          [] (Tracks& t) -> TestTrack&
          {
              // The offsets follow the order of the tracks and are in samples, the reference first
              // with 0. At 48 kHz the 48 samples are 1 ms. The reference does not count as a track
              // to correct, hence "1 of 1".
              auto& reference = t.add ("Overheads", true);
              auto& own = t.add ("Snare");
              publishGroup ({ &reference, &own }, 0x3301, { 0.0, 48.0 });
              return own;
          } },
    };
}

TEST (EditorPixels, GuideBoxShowsEachLevelInItsColourWithItsMark)
{
    const ScopedEditorClock clock;
    // The ring's centre is (42, 264), the middle of the guide box's height and also the point the
    // spinner turns about.
    const juce::Rectangle<int> ring { 35, 257, 14, 14 };
    // Leaves out 3 px on each side, so the ring's own stroke does not take part when the glyph is
    // compared.
    const juce::Rectangle<int> insideRing { 38, 260, 8, 8 };
    const juce::Rectangle<int> textBox { 60, 244, 766, 40 }; // no progress bar: all of the width after the icon

    for (const auto& c : guideCases())
    {
        SCOPED_TRACE (c.name);
        // Made anew for each case, so the results and flags of the case before are cleared before
        // this one sets up.
        Tracks tracks (2);
        auto& editor = c.setUp (tracks).openEditor();
        const auto shot = snapshotOf (editor);
        // Read after the snapshot, whose tick updates the message. A wrong level or sentence stops
        // the test here, since the pixel checks below would then just repeat the same mistake in a
        // less readable form.
        ASSERT_EQ (Probe::guideLevel (editor), c.level);
        ASSERT_EQ (Probe::guideText (editor), c.sentence);

        const auto fill = guideFill (c.colour);
        // y 247 lies inside the box but above the sentence, which is centred on y 264, so the bare
        // fill is read.
        EXPECT_TRUE (coloursMatch (pixelAt (shot, 700.0f, 247.0f), fill)) << "fill";
        // y 244 is the box's top edge. The outline is the level colour at 35 %, blended with the
        // fill and not with the window's ink.
        EXPECT_TRUE (coloursMatch (pixelAt (shot, 400.0f, 244.0f), over (fill, c.colour.withAlpha (0.35f)))) << "outline";
        EXPECT_TRUE (coloursMatch (dominantInk (shot, ring.toFloat(), fill), c.colour)) << "icon colour";

        // Drawn for all the cases but compared just in those without a glyph, as the picture they
        // must not match.
        const auto warningMark = text ("!", theme::ui (10.0f, 700), c.colour, ring, juce::Justification::centred);
        // An empty glyph string marks a drawn symbol. For those this checks just that the icon
        // differs from "!"; the spinner's shape has a test of its own below.
        if (*c.glyph != 0)
            EXPECT_TRUE (looksLike (shot, insideRing, fill, text (c.glyph, theme::ui (10.0f, 700), c.colour, ring,
                                                                 juce::Justification::centred)));
        else
            EXPECT_FALSE (looksLike (shot, insideRing, fill, warningMark)) << "a mark of its own, not the warning mark";

        // The sentence does not take the level's colour: it is light grey for information and
        // white for the other levels.
        const auto textColour = c.level == guide::info ? theme::lightGrey : theme::white;
        // The compared band is 4 px shorter than the text box at the top and at the bottom, which
        // keeps the outline out, while the text is still laid out in the full 40 px so that its
        // height matches.
        EXPECT_TRUE (looksLike (shot, { 60, 248, 766, 32 }, fill, [&] (juce::Graphics& g)
                                {
                                    g.setColour (textColour);
                                    g.setFont (theme::ui (13.0f, 500));
                                    // One line that may be squeezed to 90 % of its width before it
                                    // is cut. text() does not squeeze, so a long sentence such as
                                    // the warning needs this call to come out like the window's.
                                    g.drawFittedText (c.sentence, textBox, juce::Justification::centredLeft, 1, 0.9f);
                                }))
            << "sentence";
    }
}

// The spinner turns with the clock, one turn in 1.2 s, also between whole-step times.
TEST (EditorPixels, GuideSpinnerTurnsWithTheClock)
{
    // 1,200,000 ms is a thousand full turns, so the spinner starts at phase 0 and the advances
    // below give the phase directly.
    ScopedEditorClock clock (1200.0 * 1000.0);
    Tracks tracks (2);
    auto& own = tracks.add ("Solo");
    own.state().status.store (AnalysisStatus::armed);
    auto& editor = own.openEditor();

    // Holds the whole arc: radius 6 plus half the 1.8 px stroke reaches 6.9 px from the centre
    // (42, 264), so from 35.1 to 48.9 across and from 257.1 to 270.9 down.
    const juce::Rectangle<int> icon { 33, 256, 18, 16 };
    const auto background = guideFill (theme::teal);
    const auto spinnerAt = [] (double phase)
    {
        return [phase] (juce::Graphics& g)
        {
            juce::Path arc;
            // The arc covers 1.4 pi, or 252 degrees, clockwise from the top. The gap of 108
            // degrees is what makes the rotation visible.
            arc.addCentredArc (42.0f, 264.0f, 6.0f, 6.0f, 0.0f, 0.0f, 1.4f * juce::MathConstants<float>::pi, true);
            // Turns the arc about its own centre: phase 100 / 1200 is 30 degrees, phase 400 / 1200
            // is 120 degrees.
            arc.applyTransform (juce::AffineTransform::rotation ((float) (juce::MathConstants<double>::twoPi * phase), 42.0f, 264.0f));
            g.setColour (theme::teal);
            g.strokePath (arc, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
    };

    clock.advance (100.0);
    const auto first = snapshotOf (editor);
    EXPECT_TRUE (looksLike (first, icon, background, spinnerAt (100.0 / 1200.0)));

    // Advances add up, so the clock is now 400 ms into the turn.
    clock.advance (300.0);
    const auto later = snapshotOf (editor);
    EXPECT_TRUE (looksLike (later, icon, background, spinnerAt (400.0 / 1200.0)));
    // Checks the comparison itself as well: if the tolerance let a picture 90 degrees off pass,
    // the two matches above would prove nothing.
    EXPECT_FALSE (looksLike (later, icon, background, spinnerAt (100.0 / 1200.0))) << "the spinner stood still";
}

//==============================================================================
// Header steps.

struct StepLook
{
    // future is an empty dot with a grey ring, current an empty dot with a coloured ring, done a
    // washed dot with a tick, and filled a solid dot without a ring of its own.
    enum Kind { future, current, done, filled } kind;
    // Read for the current kind alone; the other kinds take fixed theme colours in the test.
    juce::Colour colour = theme::teal; // current step: its colour with the pulse's alpha
};

struct HeaderCase
{
    const char* name;
    std::function<void (TestTrack&)> setUp;
    double clockMs; // the pulse's phase: 0 is full strength, 600 the faintest
    // The label of the second step is the one that varies: it reads "ANALYZED" when results exist
    // but are not applied. As it is wider, it also shifts the steps.
    const char* middleText;
    std::array<StepLook, 3> steps;
};

// The left edge of each of the three steps: they end at the window's right margin.
std::array<int, 3> stepPositions (const std::array<juce::String, 3>& texts, std::array<int, 3>& widths)
{
    // Must be the font the steps are drawn with, because the positions come from measured text.
    // The widths go back to the caller, who needs them for the text boxes.
    const auto font = theme::trackedMono (9.5f);
    for (size_t j = 0; j < 3; ++j)
        widths[j] = ceilTextWidth (font, texts[j]) + 2;

    std::array<int, 3> x {};
    // 136 is the fixed part of the row: 20 px for the dot before each of three labels and two gaps
    // of 38, so 60 + 76. The last label then ends at 840, 20 px from the window's edge. A wider
    // middle label moves the first two steps left and leaves the third where it is.
    x[0] = windowWidth - 20 - (widths[0] + widths[1] + widths[2] + 136);
    x[1] = x[0] + 20 + widths[0] + 38;
    x[2] = x[1] + 20 + widths[1] + 38;
    return x;
}

TEST (EditorPixels, HeaderStepsFollowTheOwnStatus)
{
    // The pulse shows as opacity: 1.0 at the start of its 1200 ms period, 0.65 at 300 ms and 0.3
    // at 600 ms.
    const auto teal = [] (float alpha) { return StepLook { StepLook::current, theme::teal.withAlpha (alpha) }; };
    const StepLook future { StepLook::future }, done { StepLook::done }, filled { StepLook::filled };
    const auto withStatus = [] (AnalysisStatus s) { return [s] (TestTrack& t) { t.state().status.store (s); }; };
    // Publishes a finished analysis with auto correction on or off, which is what separates the
    // filled last step from the future one.
    const auto complete = [] (bool autoOn)
    {
        return [autoOn] (TestTrack& t)
        {
            PublishedResults results;
            results.autoCorrection = autoOn;
            publish (t.state(), results);
        };
    };

    // Steps that must not pulse are pictured at 600 ms on purpose. A pulse would be at its
    // faintest there, so full strength for "ready" and "failed" shows that those two hold still.
    const HeaderCase cases[] = {
        { "ready", [] (TestTrack&) {}, 600.0, "ANALYZE", { teal (1.0f), future, future } },
        { "capturing at the pulse's peak", withStatus (AnalysisStatus::capturing), 0.0, "ANALYZE", { teal (1.0f), future, future } },
        { "capturing at the pulse's low", withStatus (AnalysisStatus::capturing), 600.0, "ANALYZE", { teal (0.3f), future, future } },
        { "armed between", withStatus (AnalysisStatus::armed), 300.0, "ANALYZE", { teal (0.65f), future, future } },
        { "analyzing", withStatus (AnalysisStatus::analyzing), 600.0, "ANALYZE", { done, teal (0.3f), future } },
        { "complete, applied", complete (true), 600.0, "ANALYZE", { done, done, filled } },
        { "complete, not applied", complete (false), 600.0, "ANALYZED", { done, done, future } },
        { "failed", withStatus (AnalysisStatus::failed), 600.0, "ANALYZE",
          { StepLook { StepLook::current, theme::danger }, future, future } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A whole number of pulse periods plus the case's offset, so clockMs alone sets the phase.
        ScopedEditorClock clock (1200.0 * 1000.0 + c.clockMs);
        Tracks tracks (3);
        auto& own = tracks.add ("Solo");
        c.setUp (own);
        const auto shot = snapshotOf (own.openEditor());

        const std::array<juce::String, 3> texts { "CAPTURE", c.middleText, "ALIGNED" };
        std::array<int, 3> widths {};
        const auto x = stepPositions (texts, widths);

        for (size_t j = 0; j < 3; ++j)
        {
            SCOPED_TRACE (texts[j]);
            const auto& look = c.steps[j];
            // The dot is 14 px wide and centred in the 64 px header, so its ring spans y 25 to 39.
            // The probe at y 25 hits the ring, and the one at 27 hits the inside above the tick.
            const float centre = (float) x[j] + 7.0f;
            const auto inside = pixelAt (shot, centre, 27.0f);
            const auto ringTop = pixelAt (shot, centre, 25.0f);

            juce::Colour textColour;
            switch (look.kind)
            {
                case StepLook::future:
                    EXPECT_TRUE (coloursMatch (inside, theme::ink)) << "empty dot";
                    EXPECT_TRUE (coloursMatch (ringTop, theme::borderMid)) << "ring";
                    textColour = theme::mutedGrey;
                    break;
                case StepLook::current:
                    EXPECT_TRUE (coloursMatch (inside, theme::ink)) << "empty dot";
                    // The pulse's alpha is blended with the ink here because a snapshot pixel is
                    // already opaque.
                    EXPECT_TRUE (coloursMatch (ringTop, over (theme::ink, look.colour))) << "ring";
                    textColour = look.colour; // translucent text over the ink
                    break;
                case StepLook::done:
                    EXPECT_TRUE (coloursMatch (inside, theme::tealWash)) << "washed dot";
                    EXPECT_TRUE (coloursMatch (ringTop, theme::tealDeep)) << "ring";
                    // Samples a patch of 6 x 5 px around the dot's middle for its ink instead of
                    // one pixel, since the tick is a thin slanted stroke with soft edges.
                    EXPECT_TRUE (coloursMatch (dominantInk (shot, { centre - 3.0f, 30.0f, 6.0f, 5.0f }, theme::tealWash), theme::teal))
                        << "tick";
                    textColour = theme::midGrey;
                    break;
                case StepLook::filled:
                    EXPECT_TRUE (coloursMatch (inside, theme::teal)) << "filled dot";
                    EXPECT_TRUE (coloursMatch (ringTop, theme::teal)) << "filled dot";
                    textColour = theme::teal;
                    break;
            }

            // The label starts 20 px right of its dot and is centred in the full header height.
            // The comparison then takes just the middle 32 px of that box.
            const juce::Rectangle<int> box { x[j] + 20, 0, widths[j], 64 };
            EXPECT_TRUE (looksLike (shot, box.withTrimmedTop (16).withTrimmedBottom (16), theme::ink,
                                    text (texts[j], theme::trackedMono (9.5f), textColour, box)))
                << "step text";
        }
    }
}

//==============================================================================
// Track rows. Rows start at y 368, 56 px apart; with the window on the reference the
// second row is the compared one, so the third row lies on the plain row colour.

constexpr int thirdRowTop = 368 + 2 * 56;

// Mirrors the width of the name cell, because the badge is placed right after it. Names wider than
// 238 px stop at 240, so a long name cannot push the badge further.
int nameBoxWidth (const juce::String& name)
{
    return std::min (ceilTextWidth (theme::ui (13.5f, 500), name) + 2, 240);
}

struct BadgeCase
{
    const char* text;
    juce::Colour colour;
    // The window pictured belongs to the reference, but the badge under test is the third track's.
    std::function<void (Tracks&, TestTrack& reference, TestTrack& second, TestTrack& third)> setUp;
};

TEST (EditorPixels, BadgesShowTheStatusInItsColour)
{
    const auto statusOfThird = [] (AnalysisStatus s)
    { return [s] (Tracks&, TestTrack&, TestTrack&, TestTrack& third) { third.state().status.store (s); }; };

    const BadgeCase cases[] = {
        { "READY", theme::mutedGrey, [] (Tracks&, TestTrack&, TestTrack&, TestTrack&) {} },
        { "ARMED", theme::warning, statusOfThird (AnalysisStatus::armed) },
        { "CAPTURING", theme::teal, statusOfThird (AnalysisStatus::capturing) },
        { "ANALYZING", theme::teal, statusOfThird (AnalysisStatus::analyzing) },
        { "CHECK", theme::danger, statusOfThird (AnalysisStatus::failed) },
        { "ANALYZED", theme::midGrey,
          [] (Tracks&, TestTrack& r, TestTrack& s, TestTrack& t) { publishGroup ({ &r, &s, &t }, 0x3401, { 0.0, 10.0, 20.0 }); } },
        { "NEW", theme::warning, // joined after the analysis of the other two
          [] (Tracks&, TestTrack& r, TestTrack& s, TestTrack&) { publishGroup ({ &r, &s }, 0x3402, { 0.0, 10.0 }); } },
        { "OUTDATED", theme::warning, // analysed while the second track was the reference
          [] (Tracks&, TestTrack& r, TestTrack& s, TestTrack& t) { publishGroup ({ &s, &r, &t }, 0x3403, { 0.0, 10.0, 20.0 }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const ScopedEditorClock clock;
        Tracks tracks (4);
        auto& reference = tracks.add ("Overheads", true);
        auto& second = tracks.add ("Kick", false, 1);
        auto& third = tracks.add ("Snare", false, 1);
        c.setUp (tracks, reference, second, third);
        const auto shot = snapshotOf (reference.openEditor());

        // The badge starts 8 px after the name box. All 90 px are compared, so leftovers of a
        // longer word next to a short one such as "NEW" would fail too.
        const juce::Rectangle<int> badge { 78 + nameBoxWidth ("Snare") + 8, thirdRowTop + 6, 90, 18 };
        EXPECT_TRUE (looksLike (shot, badge, theme::surface, text (c.text, theme::trackedMono (9.0f), c.colour, badge)));
    }

    // A track whose host has not prepared it gets no audio.
    const ScopedEditorClock clock;
    // Stands apart from the table because being unprepared is chosen when the track is created,
    // before a case's setUp could run.
    Tracks tracks (4);
    auto& reference = tracks.add ("Overheads", true);
    tracks.add ("Kick", false, 1);
    tracks.add ("Snare", false, 1, 48000.0, false);
    const auto shot = snapshotOf (reference.openEditor());
    const juce::Rectangle<int> badge { 78 + nameBoxWidth ("Snare") + 8, thirdRowTop + 6, 90, 18 };
    EXPECT_TRUE (looksLike (shot, badge, theme::surface, text ("OFFLINE", theme::trackedMono (9.0f), theme::mutedGrey, badge)));
}

struct ResultCellsCase
{
    const char* name;
    std::function<void (TestTrack& third)> adjust; // after the whole group's results are published
    int channels;
    const char* offset;
    juce::Colour offsetColour;
    const char* polarity;
    juce::Colour polarityColour;
    // Also gives the expected length of the bar, as a share of its 52 px.
    float fit;           // negative: no bar and no figure
    juce::Colour fitColour;
    const char* fitText;
};

TEST (EditorPixels, OffsetPolarityAndFitCellsShowTheTracksResult)
{
    // Sets both channel slots even for a mono track, so a case does not depend on which slot the
    // window reads.
    const auto perChannel = [] (std::function<void (PhaseInstanceState&, size_t)> f)
    {
        return [f] (TestTrack& t)
        {
            for (size_t c = 0; c < 2; ++c)
                f (t.state(), c);
        };
    };

    // The third track is published with 96 samples, 2.00 ms at 48 kHz; 72 samples on the right
    // side are 1.50 ms. Equal sides share one figure. With fits of 0.15 and 0.6 the cell shows
    // 0.15, so the worse side decides and also mutes the offset.
    const ResultCellsCase cases[] = {
        { "mono, applied", [] (TestTrack&) {}, 1, "2.00 ms", theme::white, "NORMAL", theme::lightGrey, 0.88f, theme::teal, "0.88" },
        { "stereo, sides apart and inverted",
          [] (TestTrack& t)
          {
              t.state().offset[1].store (72.0);
              for (auto& p : t.state().polarity)
                  p.store (-1);
          },
          2, "2.00 / 1.50 ms", theme::white, "INVERT", theme::warning, 0.88f, theme::teal, "0.88" },
        { "stereo, right side inverted", [] (TestTrack& t) { t.state().polarity[1].store (-1); }, 2, "2.00 ms", theme::white,
          "R INV", theme::warning, 0.88f, theme::teal, "0.88" },
        { "poor fit", perChannel ([] (PhaseInstanceState& s, size_t c) { s.fitAfter[c].store (c == 0 ? 0.15 : 0.6); }), 2,
          "2.00 ms", theme::mutedGrey, "NORMAL", theme::lightGrey, 0.15f, theme::warning, "0.15" },
        { "not applied by auto mode", perChannel ([] (PhaseInstanceState& s, size_t c) { s.autoTime[c].store (false); }), 1,
          "--", theme::mutedGrey, "NO MATCH", theme::mutedGrey, -1.0f, {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedEditorClock clock;
        Tracks tracks (5);
        auto& reference = tracks.add ("Overheads", true);
        auto& second = tracks.add ("Kick", false, 1);
        auto& third = tracks.add ("Room", false, c.channels);
        publishGroup ({ &reference, &second, &third }, 0x3501, { 0.0, 30.0, 96.0 });
        c.adjust (third);
        const auto shot = snapshotOf (reference.openEditor());
        const int top = thirdRowTop;

        const juce::Rectangle<int> offset { 494, top + 17, 96, 18 }, polarity { 598, top + 17, 60, 18 }, fitText { 724, top + 17, 36, 18 };
        EXPECT_TRUE (looksLike (shot, offset, theme::surface, text (c.offset, theme::mono (12.0f), c.offsetColour, offset))) << "offset";
        EXPECT_TRUE (looksLike (shot, polarity, theme::surface, text (c.polarity, theme::trackedMono (10.0f), c.polarityColour, polarity)))
            << "polarity";
        EXPECT_TRUE (looksLike (shot, fitText, theme::surface, text (c.fitText, theme::mono (10.0f), c.fitColour, fitText))) << "fit figure";

        // Cuts through the fit bar, which runs from x 664 to 716.
        const float y = (float) top + 25.5f;
        // Holds for the fits in the table, as 0.88 ends at 664 + 45.8 = 709.8, short of 714. A
        // case with a fit above about 0.96 would need another probe.
        EXPECT_TRUE (coloursMatch (pixelAt (shot, 714.0f, y), theme::border)) << "the fit bar's empty end";
        if (c.fit >= 0.0f)
        {
            // Probes just before and just after the expected end: for 0.15 the bar ends at 671.8,
            // so 669.3 must be coloured and 673.3 must be empty.
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 664.0f + c.fit * 52.0f - 2.5f, y), c.fitColour)) << "fit bar";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 664.0f + c.fit * 52.0f + 1.5f, y), theme::border)) << "fit bar's end";
        }
        else
        {
            // 2 px from the left end, where even a fit of 0.1 would leave colour, so a bar drawn
            // for a missing result is caught.
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 666.0f, y), theme::border)) << "only the empty track";
        }
    }

    // The reference's own row.
    const ScopedEditorClock clock;
    Tracks tracks (5);
    auto& reference = tracks.add ("Overheads", true);
    auto& second = tracks.add ("Kick", false, 1);
    publishGroup ({ &reference, &second }, 0x3502, { 0.0, 30.0 });
    const auto shot = snapshotOf (reference.openEditor());
    // The same cells in the first row: 368 + 17 = 385. This row has a teal wash behind it, so the
    // expected background changes with it.
    const juce::Rectangle<int> offset { 494, 385, 96, 18 }, polarity { 598, 385, 60, 18 }, fitText { 724, 385, 36, 18 };
    EXPECT_TRUE (looksLike (shot, offset, theme::tealWash, text ("0.00 ms", theme::mono (12.0f), theme::white, offset)));
    EXPECT_TRUE (looksLike (shot, polarity, theme::tealWash, text ("NORMAL", theme::trackedMono (10.0f), theme::lightGrey, polarity)));
    EXPECT_TRUE (looksLike (shot, fitText, theme::tealWash, text ("REF", theme::mono (10.0f), theme::midGrey, fitText)));
    // x 713 lies beyond the end of a 0.88 bar, so a midGrey pixel there means that the reference's
    // bar is full and not a measured fit.
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 713.0f, 393.5f), theme::midGrey)) << "full bar";
}

// The overview lanes of the third row: one per side of a stereo track (teal above,
// light grey below), one for a mono track or a stereo track with identical sides, each
// scaled to its own peak. The test overview holds `level` in the first 96 slices and
// half of it after, above the centre, and half of that below.
struct LaneCase
{
    const char* name;
    int channels;
    bool identicalSides;
    // 0.02 and 0.6 must give the same heights, because a lane is scaled to its own peak.
    float level;       // 0: a silent overview
    bool firstWave;    // the first side's overview exists
    int lanes;         // lanes drawn
};

TEST (EditorPixels, OverviewLanesShowEachSideScaledToItsPeak)
{
    const LaneCase cases[] = {
        { "stereo", 2, false, 0.02f, true, 2 },
        { "mono", 1, false, 0.6f, true, 1 },
        { "stereo with identical sides", 2, true, 0.6f, true, 1 },
        { "silent", 2, false, 0.0f, true, 2 },
        { "no overview of the first side", 2, false, 0.6f, false, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedEditorClock clock;
        Tracks tracks (5);
        auto& reference = tracks.add ("Overheads", true);
        auto& second = tracks.add ("Kick", false, 1);
        auto& third = tracks.add ("Room", false, c.channels);
        publishGroup ({ &reference, &second, &third }, 0x3601, { 0.0, 30.0, 96.0 });
        auto& state = third.state();
        {
            // The overview arrays are plain data guarded by the results mutex, so they are written
            // under it. The lock ends before the snapshot is taken; the flags below are atomics
            // and need no lock.
            std::lock_guard<std::mutex> lock (state.resultsMutex);
            for (size_t side = 0; side < 2; ++side)
                for (size_t k = 0; k < (size_t) PhaseInstanceState::overviewSlices; ++k)
                {
                    // The lower half gets half the height of the upper one, so a wave drawn upside
                    // down or mirrored about the baseline fails.
                    const float high = k < 96 ? c.level : c.level / 2.0f;
                    state.waveMax[side][k] = high;
                    state.waveMin[side][k] = -high / 2.0f;
                }
        }
        state.waveAvailable[0].store (c.firstWave);
        // The two flags are set as opposites so that they tell the same story about the sides.
        state.identicalSeen.store (c.identicalSides);
        state.channelsDiffer.store (! c.identicalSides);
        const auto shot = snapshotOf (reference.openEditor());

        // One lane takes the full 16 px, two take 8 px each. The centres are then at y 515, or at
        // 511 and 519.
        const float laneHeight = 16.0f / (float) c.lanes;
        for (int lane = 0; lane < c.lanes; ++lane)
        {
            SCOPED_TRACE (lane);
            const float centre = (float) thirdRowTop + 27.0f + laneHeight * ((float) lane + 0.5f);
            // The peak stops half a pixel short of the lane's edge. For the upper stereo lane half
            // is 3.5, so the loud part spans y 507.5 to 512.75 and the quiet part starts at
            // 509.25.
            const float half = laneHeight / 2.0f - 0.5f;
            // The second lane has its own data, so a missing first overview empties just the upper
            // lane. A silent overview draws no wave although it exists, and there is then no peak
            // to scale by.
            const bool drawn = c.level > 0.0f && (lane == 1 || c.firstWave);
            const auto waveColour = (lane == 0 ? theme::teal : theme::lightGrey).withAlpha (0.85f);
            const auto inside = drawn ? over (theme::surface, waveColour) : theme::surface;
            // The wave is 85 % opaque, so the baseline under it still tints the pixel. Without a
            // wave the baseline stands alone.
            const auto baseline = drawn ? over (theme::borderMid, waveColour) : theme::borderMid;

            EXPECT_TRUE (coloursMatch (pixelAt (shot, 200.0f, std::trunc (centre)), baseline)) << "baseline, under the wave";
            // This and the next probes sit on either side of an expected edge, inside by 0.3 to
            // 0.7 px and outside by 0.4 to 1.2 px, so a height wrong by more than that fails while
            // soft edges do not matter. x 150 is in the loud part and x 330 in the quiet one.
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 150.0f, centre - half + 0.3f), inside)) << "top of the loud half";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 150.0f, centre - half - 1.2f), theme::surface)) << "above the loud half";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 330.0f, centre - half / 2.0f - 1.2f), theme::surface)) << "above the quiet half";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 330.0f, centre - half / 2.0f + 0.3f), inside)) << "top of the quiet half";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 150.0f, centre + half / 2.0f - 0.7f), inside)) << "bottom of the loud half";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 150.0f, centre + half / 2.0f + 0.4f), theme::surface)) << "below the loud half";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 70.0f + 9.0f, centre - half + 0.3f), inside)) << "from the lane's left end";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 406.0f, centre - half / 2.0f + 0.3f), inside)) << "to its right end";
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 409.0f, centre), theme::surface)) << "and no further";
        }
    }
}

//==============================================================================
// Tracks card title, count line and the empty group's hint.

TEST (EditorPixels, TracksCardTitleCountAndTheEmptyGroupsHint)
{
    struct Case { const char* name; bool empty; const char* groupName; const char* title; const char* count; };
    const Case cases[] = {
        { "two tracks, the group's own name", false, "", "Tracks  /  Group 7", "2 TRACKS  /  0 CORRECTED" },
        { "an empty group with a custom name", true, "Spare Mics", "Tracks  /  Spare Mics", "0 TRACKS  /  0 CORRECTED" },
    };

    // The second group stays without tracks of its own; the window under test is merely pointed at
    // it.
    const int group = 6, emptyGroup = 7;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedEditorClock clock;
        Tracks tracks (group);
        tracks.add ("Overheads", true);
        auto& own = tracks.add ("Kick");
        // An empty name makes the title fall back to the group's number, as the first case
        // expects.
        PhaseSessionCoordinator::instance().setGroupAppearance (c.empty ? emptyGroup : group, c.groupName, 0);
        // The host has moved the track to an empty group; its shared state follows at its next block.
        if (c.empty)
            setParameter (*own.processor, "groupId", (float) emptyGroup);
        auto& editor = own.openEditor();
        const auto shot = snapshotOf (editor);
        // The member list is read after the snapshot's tick. In the empty case it must not hold
        // even the window's own track.
        ASSERT_EQ (Probe::members (editor).empty(), c.empty);

        // Title and count share one line, so each is compared just in its own part: the title from
        // x 36 to 356, the count from 560 to 824. The boxes still have their full size because the
        // alignment depends on it.
        const juce::Rectangle<int> titleBox { 36, 316, 788, 20 }, countBox { 20, 316, 804, 20 };
        EXPECT_TRUE (looksLike (shot, titleBox.withWidth (320), theme::charcoal, text (c.title, theme::ui (16.0f, 700), theme::white, titleBox)))
            << "title";
        EXPECT_TRUE (looksLike (shot, countBox.withTrimmedLeft (540), theme::charcoal,
                                text (c.count, theme::trackedMono (9.0f), theme::mutedGrey, countBox, juce::Justification::centredRight)))
            << "count line";

        const juce::Rectangle<int> hintBox { 36, 368, 788, 24 };
        const auto hint = text ("Add Phasewell to your mic tracks and choose this group on each one.", theme::ui (12.0f, 400),
                                theme::midGrey, hintBox);
        if (c.empty)
        {
            EXPECT_TRUE (looksLike (shot, hintBox, theme::charcoal, hint)) << "hint";
            // This point would lie in the second row, which runs from y 424 to 480.
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 300.0f, 450.0f), theme::charcoal)) << "no rows";
        }
        else
        {
            EXPECT_TRUE (coloursMatch (pixelAt (shot, 600.0f, 370.0f), theme::tealWash)) << "the reference's row, not the hint";
        }
        // Tracks clears results and flags but not the name, so it is put back here for the tests
        // that follow in the same process.
        PhaseSessionCoordinator::instance().setGroupAppearance (c.empty ? emptyGroup : group, "", 0);
    }
}

//==============================================================================
// Help overlay and logo.

TEST (EditorPixels, HelpOverlayDimsTheWindowAndShowsTheStepsOnACentredCard)
{
    const ScopedEditorClock clock;
    Tracks tracks (3);
    tracks.add ("Overheads", true);
    auto& editor = tracks.add ("Kick").openEditor();
    ASSERT_TRUE (click (Probe::helpButton (editor)));
    const auto shot = snapshotOf (editor);

    // The overlay spans y 64 to h - 56 (708 px); the 560 x 290 card sits in its middle.
    const int cardX = 150, cardY = 64 + 209;
    // The cast picks the overload that takes alpha from 0 to 255. 0xdb is 219, about 86 % opaque.
    const auto dim = theme::ink.withAlpha ((juce::uint8) 0xdb);
    // The dimmed colour expected next is that of an enabled button, so a disabled one is reported
    // here first.
    ASSERT_TRUE (Probe::analyzeButton (editor).isEnabled());
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 530.0f, 210.0f), over (theme::teal, dim))) << "the analyze button, dimmed";
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 30.0f, 150.0f), over (theme::charcoal, dim))) << "the session card, dimmed";
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 400.0f, (float) cardY), theme::borderMid)) << "card outline";
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 400.0f, (float) cardY + 10.0f), theme::charcoal)) << "card";
    EXPECT_TRUE (coloursMatch (pixelAt (shot, (float) cardX - 2.0f, 360.0f), over (theme::charcoal, dim))) << "the tracks card left of it, dimmed";

    const juce::Rectangle<int> title { cardX + 28, cardY + 24, 504, 24 };
    EXPECT_TRUE (looksLike (shot, title, theme::charcoal, text ("How to use Phasewell", theme::ui (16.0f, 700), theme::white, title)));

    const char* const steps[] = {
        "Insert Phasewell on every mic of the same source and choose the same group.",
        "Click the star on the track the others should line up to.",
        "Press ANALYZE & ALIGN and play the song until the capture finishes.",
        "GROUP FIT shows how well each track now sums with the others. Use ORIGINAL / ALIGNED to compare.",
        "Stereo tracks move as a pair (LINKED) and keep their stereo image. Click LINKED to align each side on its own.",
    };
    for (int k = 0; k < 5; ++k)
    {
        SCOPED_TRACE (k + 1);
        // Five rows of 38 px follow one another from 60 to 250 px below the card's top, so a step
        // that needs more than its two lines would run into the next.
        const juce::Rectangle<int> row { cardX + 28, cardY + 60 + 38 * k, 504, 38 };
        EXPECT_TRUE (looksLike (shot, row, theme::charcoal, [&] (juce::Graphics& g)
                                {
                                    g.setFont (theme::ui (13.0f, 400));
                                    g.setColour (theme::teal);
                                    g.drawText (juce::String (k + 1), row.withWidth (22).toFloat(), juce::Justification::topLeft, true);
                                    g.setColour (theme::lightGrey);
                                    // The text wraps into the 482 px right of the number, on two
                                    // lines at most. A minimum scale of 1.0 rules out squeezing.
                                    g.drawFittedText (steps[k], row.withTrimmedLeft (22), juce::Justification::topLeft, 2, 1.0f);
                                }));
    }

    const juce::Rectangle<int> closing { cardX + 28, cardY + 16, 504, 258 };
    // Compares the box's last 20 px, which start 254 px below the card's top and so just after the
    // fifth step's row ends at 250.
    EXPECT_TRUE (looksLike (shot, closing.withTrimmedTop (250 - 12), theme::charcoal,
                            text ("CLICK ANYWHERE TO CLOSE", theme::trackedMono (9.0f), theme::mutedGrey, closing,
                                  juce::Justification::bottomRight)));
}

// The wordmark sits left in its 150 x 34 box, scaled down to fit; the window decodes it
// for itself and leaves nothing in JUCE's process-wide image cache.
TEST (EditorPixels, HeaderLogoIsTheWindowsOwn)
{
    const ScopedEditorClock clock;
    Tracks tracks (3);
    auto& editor = tracks.add ("Solo").openEditor();
    const auto shot = snapshotOf (editor);

    const auto logo = theme::decodeLogo();
    ASSERT_TRUE (logo.isValid());
    const juce::Rectangle<int> box { 20, 15, 150, 34 };
    const auto drawLogo = [&] (juce::Graphics& g)
    {
        // Drawn with the same placement flags as described above: the aspect ratio is kept and a
        // smaller image would not be enlarged.
        g.drawImageWithin (logo, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                           juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid | juce::RectanglePlacement::onlyReduceInSize);
    };
    EXPECT_TRUE (looksLike (shot, box, theme::ink, drawLogo));
    // Guards the match above, which would also succeed if both sides drew nothing visible.
    EXPECT_FALSE (looksLike (shot, box, theme::ink, [] (juce::Graphics&) {})) << "something is drawn there";

    // JUCE keys images loaded from memory by the address of their data, so this is the entry a
    // cached load of the embedded PNG would have left. The check comes after the window was opened
    // and painted, when the logo has been decoded.
    const auto cacheKey = (juce::int64) (juce::pointer_sized_int) BinaryData::PhasewellHorizontalDark_png;
    EXPECT_TRUE (juce::ImageCache::getFromHashCode (cacheKey).isNull());
}

//==============================================================================
// Scroll bar and footer.

// The length of the thumb in the scroll bar's middle column, in logical pixels.
float thumbLength (const juce::Image& shot)
{
    // The bar is 3 px wide from x 828, so its middle is at 829.5, which is device column 3318.
    const int x = (int) ((float) (windowWidth - 32) * renderScale + 0.5f * 3.0f * renderScale);
    int rows = 0;
    // Scans from above the first row to below the third and counts rows of the thumb's colour, so
    // it gives a length but no position; the tests probe the position separately.
    for (int y = (int) (360 * renderScale); y < (int) (540 * renderScale); ++y)
        if (colourDistance (shot.getPixelAt (x, y), theme::midGrey) <= 3)
            ++rows;
    return (float) rows / renderScale;
}

TEST (EditorPixels, ScrollBarAppearsWithTheFourthTrack)
{
    const ScopedEditorClock clock;
    Tracks tracks (6);
    auto& own = tracks.add ("Overheads", true);
    tracks.add ("Kick", false, 1);
    tracks.add ("Snare", false, 1);

    auto shot = snapshotOf (own.openEditor());
    EXPECT_EQ (thumbLength (shot), 0.0f);
    // Neither the thumb's nor the track's colour may be there: three rows fit, so the bar is left
    // out completely and the card shows.
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 829.0f, 450.0f), theme::charcoal)) << "no track either";

    // Added while the window is open, so the list has to pick up the new track and show the bar
    // without being reopened.
    tracks.add ("Room", false);
    shot = snapshotOf (own.openEditor());
    // Half a logical pixel is two device rows, enough for the soft ends of the thumb.
    EXPECT_NEAR (thumbLength (shot), 120.0f, 0.5f);
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 829.0f, 372.0f), theme::midGrey)) << "thumb at the top";
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 829.0f, 500.0f), theme::border)) << "track below the thumb";

    // One row of 56 px is the full travel with four tracks and three visible rows. The scroll has
    // to survive until the next snapshot, so openEditor must hand back the window that is already
    // open.
    Probe::setListScroll (own.openEditor(), 56.0f);
    shot = snapshotOf (own.openEditor());
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 829.0f, 380.0f), theme::border)) << "thumb moved to the bottom";
    EXPECT_TRUE (coloursMatch (pixelAt (shot, 829.0f, 520.0f), theme::midGrey)) << "thumb at the bottom";
}

TEST (EditorPixels, FooterShowsTheLatencyAtTheHostsRate)
{
    // At 96 kHz 5 ms is exactly 480 samples, at 44.1 kHz it is 220.5. Rounded to 220 or 221
    // samples the figure is 4.99 or 5.01 ms, so the text must read 5.0 at both rates.
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const ScopedEditorClock clock;
        Tracks tracks (7);
        auto& editor = tracks.add ("Solo", false, 2, rate).openEditor();
        const auto shot = snapshotOf (editor);

        const int h = editor.getHeight();
        const juce::Rectangle<int> box { 144, h - 56, 440, 56 };
        // The top 2 px are left out to keep the footer's upper edge out of the comparison.
        EXPECT_TRUE (looksLike (shot, box.withTrimmedTop (2), theme::ink,
                                text ("LATENCY 5.0 MS, COMPENSATED BY THE HOST", theme::trackedMono (9.5f), theme::mutedGrey, box)));
    }
}

// At 80 % the picture of the window is 80 % as large and shows the same things.
TEST (EditorPixels, SnapshotAtTheWindowScale)
{
    const ScopedEditorClock clock;
    Tracks tracks (7);
    auto& track = tracks.add ("Solo");
    // The value selects an entry and is not the factor itself: 1 gives 80 %, which the assertion
    // below pins down before the sizes are checked.
    track.set ("uiScale", 1.0f);
    auto& editor = track.openEditor();
    tick (editor);
    ASSERT_FLOAT_EQ (Probe::scale (editor), 0.8f);

    // Leaves out renderScale, so the picture has the size the window really takes: 860 x 0.8 = 688
    // wide, and 828 x 0.8 = 662.4, rounded to 662, high.
    const auto shot = editor.createComponentSnapshot (editor.getLocalBounds(), true, Probe::scale (editor));
    EXPECT_EQ (shot.getWidth(), 688);
    EXPECT_EQ (shot.getHeight(), 662);
    // Reads device pixels directly. Integer arithmetic gives y 197 + 1 = 198, which is 247.5 in
    // logical pixels, between the guide box's top edge and its sentence. A track on its own shows
    // the information level, hence light grey.
    EXPECT_TRUE (coloursMatch (shot.getPixelAt (400, 247 * 4 / 5 + 1), guideFill (theme::lightGrey)));
}
} // namespace
