// The group and polarity menus, the pop-up panels and the compare card.
#include "editor/PhasewellEditor.h"

void PhasewellEditor::showGroupMenu() {}
void PhasewellEditor::showPolarityMenu() {}
void PhasewellEditor::showGroupEditor() {}
void PhasewellEditor::showTrimPanel() {}
void PhasewellEditor::showSettingsPanel() {}

void PhasewellEditor::drawCompare (juce::Graphics& g, juce::Rectangle<float> area)
{
    drawCard (g, area, "Compare");
}
