// Call-out boxes that hold the window's panels. JUCE's own asynchronous call-out box
// deletes itself and its content on a later pass of the message loop, which a closing
// window cannot wait for: these boxes are kept here so that their window can delete them.
#include "editor/Panels.h"

#include <cstdint>
#include <list>

namespace phasewell::panels
{
namespace
{
struct OpenPanel
{
    std::uint64_t id = 0;
    std::unique_ptr<juce::Component> panel;
    std::unique_ptr<juce::CallOutBox> box;
};

// Message thread only.
std::list<OpenPanel>& openPanels()
{
    static std::list<OpenPanel> panels;
    return panels;
}

// Deletes the boxes `shouldClose` picks, each box before the panel it shows.
template <typename Predicate>
void closeWhere (Predicate shouldClose)
{
    auto& panels = openPanels();
    for (auto it = panels.begin(); it != panels.end();)
    {
        if (! shouldClose (*it))
        {
            ++it;
            continue;
        }

        auto closing = std::move (*it);
        it = panels.erase (it);
        closing.box.reset();
    }
}
} // namespace

ThemedPanel::~ThemedPanel()
{
    setLookAndFeel (nullptr);
}

void launchPanel (std::unique_ptr<juce::Component> panel, juce::Rectangle<int> area, juce::Component& parent)
{
    static std::uint64_t lastId = 0;
    auto& open = openPanels().emplace_back();
    open.id = ++lastId;
    open.panel = std::move (panel);
    open.box = std::make_unique<juce::CallOutBox> (*open.panel, area, &parent);
    open.box->setVisible (true);

    // Dismissing the box ends its modal state; it is deleted on the next pass of the loop.
    // The box takes the keyboard focus as JUCE's own boxes do, when it is on screen.
    const auto id = open.id;
    open.box->enterModalState (open.box->isShowing(), juce::ModalCallbackFunction::create ([id] (int)
    {
        juce::MessageManager::callAsync ([id] { closeWhere ([id] (const OpenPanel& open) { return open.id == id; }); });
    }));
}

void closePanelsOf (juce::Component& parent)
{
    closeWhere ([&parent] (const OpenPanel& open) { return open.box != nullptr && open.box->getParentComponent() == &parent; });
}
} // namespace phasewell::panels
