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
