#pragma once

// Records the areas a component asks to repaint, without a window: JUCE hands every repaint of a
// visible component (and of its children, through it, in its coordinates) to its cached image
// first. While attached the component paints nothing through JUCE's window path; snapshots still
// paint it, so painting `region` after a tick paints what a window would have.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace crv::testing
{

class RepaintRecorder : public juce::CachedComponentImage
{
public:
    // The component owns the recorder from here on.
    static RepaintRecorder& attachTo(juce::Component& component)
    {
        auto* recorder = new RepaintRecorder();
        component.setCachedComponentImage(recorder);
        recorder->areas.clear();
        return *recorder;
    }

    int countOf(juce::Rectangle<int> area) const
    {
        int n = 0;
        for (const auto& a : areas)
            n += a == area ? 1 : 0;
        return n;
    }

    int countTouching(juce::Rectangle<int> area) const
    {
        int n = 0;
        for (const auto& a : areas)
            n += a.intersects(area) ? 1 : 0;
        return n;
    }

    // Everything asked for since the last clear, within `bounds`, as a window would gather it.
    juce::RectangleList<int> region(juce::Rectangle<int> bounds) const
    {
        juce::RectangleList<int> dirty;
        for (const auto& a : areas)
            dirty.add(a.getIntersection(bounds));
        dirty.consolidate();
        return dirty;
    }

    // Paints into `image` (the component's size) only what was asked for since the last clear, as
    // a window would: that region filled with the background that lies behind the component, then
    // the component painted with the region as its clip. Forgets the areas; returns the bounds of
    // what it painted.
    juce::Rectangle<int> paintAskedFor(juce::Component& component, juce::Image& image, juce::Colour background)
    {
        const auto dirty = region(component.getLocalBounds());
        areas.clear();
        if (dirty.isEmpty())
            return {};
        for (const auto& r : dirty)
            image.clear(r, background);
        juce::Graphics g(image);
        g.reduceClipRegion(dirty);
        component.paintEntireComponent(g, true);
        return dirty.getBounds();
    }

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back({0, 0, 1 << 20, 1 << 20});
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return true;
    }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> areas;
};

} // namespace crv::testing
