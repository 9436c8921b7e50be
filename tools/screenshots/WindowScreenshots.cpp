// Writes pictures of the plug-in window in its typical states, for looking at by eye:
//
//     xvfb-run -a build/tools/screenshots/phasewell_window_screenshots <output folder>
//
// Each scene builds real processors in a group of its own, opens the window of one of
// them, ticks it once and renders it with the software renderer.

#include "EditorTestSupport.h"
#include "EngineWaits.h"
#include "MessageLoop.h"
#include "editor/Panels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

using namespace phasewell;
using namespace phasewell::testing;
using Probe = PhasewellEditorProbe;

namespace
{
juce::File outputFolder;

// The analysis worker moves the statuses on its own thread. Before a picture of a state
// the engine reaches, the scene waits for it, briefly, and gives up on the whole run
// rather than save a picture of the state before.
constexpr std::chrono::milliseconds engineWait { 3000 };

// A clicked button is drawn down for about 100 ms; a run that keeps it down far longer
// gives up rather than save a pressed button.
constexpr std::chrono::milliseconds clickWait { 3000 };

const char* statusName (AnalysisStatus status)
{
    switch (status)
    {
        case AnalysisStatus::ready: return "ready";
        case AnalysisStatus::armed: return "armed";
        case AnalysisStatus::capturing: return "capturing";
        case AnalysisStatus::analyzing: return "analyzing";
        case AnalysisStatus::complete: return "complete";
        case AnalysisStatus::failed: return "failed";
    }
    return "unknown";
}

std::string nameOf (TestTrack& track)
{
    std::lock_guard<std::mutex> lock (track.state().stateMutex);
    return track.state().trackName;
}

void waitForEngine (const char* picture, std::initializer_list<TestTrack*> tracks, AnalysisStatus status)
{
    for (auto* track : tracks)
        if (! waitForStatus (*track, status, engineWait))
            throw std::runtime_error (std::string (picture) + ": the engine left \"" + nameOf (*track) + "\" at status "
                                      + statusName (track->state().status.load()) + " instead of " + statusName (status)
                                      + " for " + std::to_string (engineWait.count()) + " ms");
}

void waitForIdleGroup (const char* picture, int group)
{
    if (! waitForGroupIdle (group, engineWait))
        throw std::runtime_error (std::string (picture) + ": the group's job did not end within "
                                  + std::to_string (engineWait.count()) + " ms");
}

// Clicks a button. JUCE shows a click by drawing the button down until its 100 ms timer
// finds that down state painted; the window is not on screen, so the button is painted
// here until it is up again, and the picture shows what the click opened, not the flash.
void click (const char* picture, juce::Button& button)
{
    struct ClickListener : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { clicked = true; }
        bool clicked = false;
    } listener;

    button.addListener (&listener);
    button.triggerClick();
    const auto until = std::chrono::steady_clock::now() + clickWait;
    while ((! listener.clicked || button.isDown()) && std::chrono::steady_clock::now() < until)
    {
        runMessageLoopFor (5);
        if (listener.clicked)
            (void) button.createComponentSnapshot (button.getLocalBounds());
    }
    button.removeListener (&listener);

    if (! listener.clicked || button.isDown())
        throw std::runtime_error (std::string (picture) + ": \"" + button.getName().toStdString() + "\" "
                                  + (listener.clicked ? "was still drawn down" : "was not clicked") + " after "
                                  + std::to_string (clickWait.count()) + " ms");
}

// A pop-up menu closes itself at its first look at the keyboard focus, 50 ms after it
// opened, since no window of this program is on screen to hold the focus. So the click's
// flash runs out before the button's handler opens the menu, and the picture is taken
// before the message loop runs again.
void clickMenuButton (const char* picture, juce::Button& button)
{
    auto openMenu = std::exchange (button.onClick, nullptr);
    click (picture, button);
    button.onClick = openMenu;
    openMenu();
}

void save (const juce::String& name, PhasewellEditor& editor)
{
    tick (editor);
    const float scale = Probe::scale (editor);
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
    const auto file = outputFolder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    std::cout << file.getFullPathName() << "\n";
}

TestTrack::Options track (int group, const juce::String& name, bool reference = false, int channels = 2)
{
    TestTrack::Options options;
    options.group = group;
    options.name = name;
    options.reference = reference;
    options.channels = channels;
    return options;
}

void renameGroup (int group, const char* name)
{
    PhaseSessionCoordinator::instance().setGroupAppearance (group, name, 0);
}

void sceneEmptyAndSingle()
{
    TestTrack single (track (0, "Overhead L/R"));
    save ("01-one-track", single.openEditor());

    // A host moved this track to another group; until its timer syncs, the window
    // already shows the new group, which holds nobody yet.
    single.processor->parameters.getParameter ("groupId")->setValueNotifyingHost (
        single.processor->parameters.getParameter ("groupId")->convertTo0to1 (5.0f));
    save ("00-empty-group", single.openEditor());
}

void sceneTwoWithReference()
{
    renameGroup (1, "Drums");
    TestTrack overhead (track (1, "Overheads", true));
    TestTrack kick (track (1, "Kick In", false, 1));
    save ("02-two-with-reference", kick.openEditor());
}

void sceneFiveScrolled()
{
    renameGroup (2, "Kit");
    TestTrack a (track (2, "Overheads", true)), b (track (2, "Kick In", false, 1)), c (track (2, "Snare Top", false, 1)),
        d (track (2, "Room", false)), e (track (2, "Tom 1", false, 1));
    publishGroup ({ &a, &b, &c, &d, &e }, 0x2222, { 0.0, 96.0, 41.0, -37.0, 12.5 }, { 2.14, 0.62, 20.0 });
    auto& editor = b.openEditor();
    tick (editor);
    Probe::setListScroll (editor, 112.0f);
    save ("03-five-scrolled", editor);
}

void sceneCaptureAndAnalysis()
{
    renameGroup (3, "Guitars");
    TestTrack amp (track (3, "Amp Close", true, 1)), room (track (3, "Amp Room", false));
    TimelinePlayer player ({ &amp, &room });
    player.play (4);

    auto& editor = room.openEditor();
    tick (editor);
    Probe::startAnalysis (editor);
    waitForEngine ("04-press-play", { &amp, &room }, AnalysisStatus::armed);
    save ("04-press-play", editor);

    player.playSeconds (8.0);
    waitForEngine ("05-capturing", { &amp, &room }, AnalysisStatus::capturing);
    save ("05-capturing", editor);

    // The worker's analyzing phase lasts a moment; the status is held here to show it,
    // once the worker has ended the cancelled job and let go of the tracks. The cancel
    // switched the group's auto mode off, which a running analysis leaves on.
    PhaseSessionCoordinator::instance().cancelGroupAnalysis (3);
    player.play (4);
    waitForIdleGroup ("06-analyzing", 3);
    waitForEngine ("06-analyzing", { &amp, &room }, AnalysisStatus::ready);
    PhaseSessionCoordinator::instance().setGroupAutoCorrection (3, true);
    for (auto* t : { &amp, &room })
        t->state().status.store (AnalysisStatus::analyzing);
    save ("06-analyzing", editor);
}

void sceneComplete()
{
    renameGroup (4, "Drums");
    TestTrack overhead (track (4, "Overheads", true)), kick (track (4, "Kick In", false, 1)),
        snare (track (4, "Snare Top", false, 1));
    publishGroup ({ &overhead, &kick, &snare }, 0x4444, { 0.0, 92.6, 37.4 }, { 1.26, 0.41, 18.4 });
    // An inverted snare, as an analysis publishes it: auto mode may flip it.
    snare.state().match[0].store (-0.88);
    snare.state().polarityNoTime[0].store (-1);
    snare.state().autoPolarity[0].store (true);
    snare.state().polarity[0].store (-1);
    writeTransient (snare.state(), 37.4, -1.0f);
    auto& editor = kick.openEditor();
    save ("07-complete", editor);

    // The compare card of the inverted snare, selected in the list.
    runMessageLoopFor (10);
    const auto snareRow = juce::Point<float> (300.0f, 368.0f + 2 * 56.0f + 26.0f);
    editor.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), snareRow, {}, 1.0f, 0.0f, 0.0f,
                                        0.0f, 0.0f, &editor, &editor, juce::Time::getCurrentTime(), snareRow,
                                        juce::Time::getCurrentTime(), 1, false));
    save ("07b-compare-inverted", editor);

    // Another track marked as the reference: the old results no longer fit it.
    PhaseSessionCoordinator::instance().setGroupReference (4, snare.id());
    save ("07c-reference-changed", editor);
}

void scenePanelsAndMenus()
{
    renameGroup (0, "Vocals");
    TestTrack lead (track (0, "Lead Vox", true, 1)), room (track (0, "Vocal Room", false));
    publishGroup ({ &lead, &room }, 0x1111, { 0.0, 48.0 }, { 0.87, 0.23, 20.0 });
    auto& editor = room.openEditor();
    tick (editor);

    const auto settle = [] { runMessageLoopFor (30); };
    click ("14-settings-panel", Probe::settingsButton (editor));
    save ("14-settings-panel", editor);
    phasewell::panels::closePanelsOf (editor);

    click ("15-trim-locked", Probe::trimButton (editor));
    save ("15-trim-locked", editor);
    phasewell::panels::closePanelsOf (editor);

    room.set ("alignTime", 0.0f);
    click ("16-trim-unlocked", Probe::trimButton (editor));
    save ("16-trim-unlocked", editor);
    phasewell::panels::closePanelsOf (editor);
    room.set ("alignTime", 1.0f);

    Probe::showGroupEditor (editor);
    settle();
    save ("17-group-panel", editor);
    phasewell::panels::closePanelsOf (editor);

    clickMenuButton ("18-group-menu", Probe::groupChip (editor));
    save ("18-group-menu", editor);
    juce::PopupMenu::dismissAllActiveMenus();
    settle();

    clickMenuButton ("19-polarity-menu", Probe::polarityButton (editor));
    save ("19-polarity-menu", editor);
    juce::PopupMenu::dismissAllActiveMenus();
    settle();
}

void sceneFailed()
{
    TestTrack reference (track (5, "Overheads", true)), other (track (5, "Kick In", false, 1));
    for (auto* t : { &reference, &other })
    {
        t->state().failureReason.store (FailureReason::referenceSilent);
        t->state().status.store (AnalysisStatus::failed);
    }
    save ("08-failed", other.openEditor());
}

void sceneRefusalConfirmHelp()
{
    TestTrack reference (track (6, "Overheads")), other (track (6, "Kick In", false, 1));
    auto& editor = other.openEditor();
    tick (editor);
    Probe::startAnalysis (editor); // no reference: refused
    save ("09-refusal", editor);

    // The help overlay before the Reset click, whose "Confirm" would still show beneath it.
    click ("11-help-overlay", Probe::helpButton (editor));
    save ("11-help-overlay", editor);
    click ("11-help-overlay", Probe::helpButton (editor));

    click ("10-reset-confirm", Probe::resetButton (editor));
    save ("10-reset-confirm", editor);
}

void sceneScales()
{
    TestTrack reference (track (7, "Overheads", true)), other (track (7, "Kick In", false, 1));
    publishGroup ({ &reference, &other }, 0x7777, { 0.0, 55.0 }, { 1.62, 0.35, 20.0 });
    other.set ("uiScale", 1.0f);
    save ("12-scale-80", other.openEditor());
    other.closeEditor();
    other.set ("uiScale", 4.0f);
    save ("13-scale-115", other.openEditor());
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "window-screenshots");
    outputFolder.createDirectory();

    try
    {
        sceneEmptyAndSingle();
        sceneTwoWithReference();
        sceneFiveScrolled();
        sceneCaptureAndAnalysis();
        sceneComplete();
        sceneFailed();
        sceneRefusalConfirmHelp();
        sceneScales();
        scenePanelsAndMenus();
    }
    catch (const std::exception& e)
    {
        std::cerr << "phasewell_window_screenshots: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
