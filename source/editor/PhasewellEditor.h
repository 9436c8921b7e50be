#pragma once

#include "editor/Buttons.h"
#include "editor/CompareSwitch.h"
#include "editor/GuideLine.h"
#include "editor/PhasewellLookAndFeel.h"
#include "editor/TracksListModel.h"
#include "engine/PhaseGroupMemberSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

class PhasewellProcessor;

// The plug-in window of one instance: header steps, the session card with its controls,
// the guide line, the tracks of the group, the compare card and the footer. A 66 ms
// timer keeps everything current with the group; actions call the session coordinator
// and then refresh at once.
class PhasewellEditor : public juce::AudioProcessorEditor,
                        private juce::Timer
{
public:
    explicit PhasewellEditor (PhasewellProcessor&);
    ~PhasewellEditor() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // Hosts set their display scale through this; the window's own size choice is kept
    // and multiplied in.
    void setScaleFactor (float newScale) override;

    // The quick guide laid over the window; any click hides it. It keeps the wheel, which
    // would otherwise reach the window and scroll the tracks list hidden under it.
    class HelpOverlay : public juce::Component
    {
    public:
        HelpOverlay() = default;
        ~HelpOverlay() override = default;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        void paint (juce::Graphics&) override;
    };

    // This instance's group, 0..7.
    int currentGroup() const;

    // The window scale of a `uiScale` choice: 1..4 fixed, 0 (Auto) from the height of the
    // primary display's user area (negative: no display) against the window's height.
    static float windowScaleFor (int scaleIndex, float userAreaHeight, int listHeight);

    // The text of a refused analysis request (codes 1..7).
    static juce::String analysisRequestMessage (int code);

private:
    friend struct PhasewellEditorProbe;

    // Window (scale, layout, cards).
    void applyWindowScale();
    void applyCombinedScale();
    void drawCard (juce::Graphics&, juce::Rectangle<float> area, const juce::String& title) const;

    // Painting.
    void drawHeaderSteps (juce::Graphics&, juce::Rectangle<int> area);
    void drawGuideBox (juce::Graphics&);
    void drawFooter (juce::Graphics&);

    // Tracks list.
    void refreshGroupOverview();
    void drawTracksCard (juce::Graphics&);
    void drawTrackRow (juce::Graphics&, const phasewell::PhaseGroupMemberSnapshot&,
                       const phasewell::trackslist::RowView&, int top);
    int rowIndexAt (juce::Point<float>) const;
    int starIndexAt (juce::Point<float>) const;
    int modeCellIndexAt (juce::Point<float>) const;
    int autoCellIndexAt (juce::Point<float>) const;
    juce::Rectangle<float> starBounds (int row) const;
    juce::Rectangle<float> modeCellBounds (int row) const;
    juce::Rectangle<float> autoCellBounds (int row) const;

    // Session controls.
    void refreshSessionControls();
    void toggleTimeAlignment();
    void compareSwitchChanged (bool original);
    void toggleHelpOverlay();

    // Actions.
    void startAnalysis();
    void resetClicked();
    void resetCorrections();
    void showErrorMessage (const juce::String& text);
    void setGroupOption (const char* parameterId, float normalisedValue);

    // Menus, panels and the compare card.
    juce::PopupMenu buildGroupMenu();
    juce::PopupMenu buildPolarityMenu();
    void showGroupMenu();
    void showPolarityMenu();
    void groupMenuChosen (int chosen);
    void polarityMenuChosen (int chosen);
    void showGroupEditor();
    static void applyGroupEdit (int group, const juce::String& text, juce::Colour colour);
    void showTrimPanel();
    void showSettingsPanel();
    void closePopups();
    void drawCompare (juce::Graphics&, juce::Rectangle<float> area) const;

    // Guide line.
    void updateGuide();
    bool setGroupChangeGuide();
    bool resultsOutdated() const;
    bool joinedAfterAnalysis (const phasewell::PhaseGroupMemberSnapshot&) const;
    std::uint32_t analysedReferenceToken() const;
    bool timeTrimOn() const;

    // Refresh tick.
    void timerCallback() override;
    void updateAnalyzeButton (phasewell::AnalysisStatus status, std::uint32_t now);

    float parameterValue (const char* parameterId) const;
    void setParameterValue (const char* parameterId, float plainValue);
    juce::String currentGroupName() const;

    int appliedScaleIndex = -1;
    PhasewellProcessor& processor;
    PhasewellLookAndFeel lookAndFeel;
    juce::Image logo;
    std::vector<phasewell::PhaseGroupMemberSnapshot> groupMembers;
    int listHeight = 96;
    std::uint32_t compareTrackId = 0;
    float listScroll = 0.0f;
    float wheelAccumulator = 0.0f;
    juce::String guideText;
    int guideLevel = phasewell::guide::info;
    float guideProgress = -1.0f;
    bool canAnalyze = false;
    std::uint32_t messageUntilMs = 0;
    phasewell::GroupChip groupChip;
    phasewell::SegmentButton timeButton;
    phasewell::SegmentButton polarityButton;
    phasewell::IconButton trimButton;
    phasewell::IconButton settingsButton;
    juce::Label sessionLabel;
    phasewell::CompareSwitch compareSwitch;
    phasewell::PrimaryActionButton analyzeButton;
    std::uint32_t alignedHoldUntilMs = 0;
    int lastSeenStatus = 0;
    phasewell::IconButton helpButton;
    juce::TextButton resetButton;
    std::uint32_t resetConfirmUntilMs = 0;
    HelpOverlay helpOverlay;
    juce::String errorMessage;

    // The scale the host asked for (its display scale); the window scale multiplies it.
    float hostScale = 1.0f;
    float windowScale = 1.0f;
    // The results token seen by the previous tick: the ALIGNED hold starts only on new results.
    std::uint32_t lastSeenToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhasewellEditor)
};
