#pragma once

// What the Video view's tests share: a parameter tree with the real layout and no engine behind it,
// a listener that checks every change against the change-gesture protocol, real mouse events for a
// component, and analyses built by hand.

#include "AnalysisSnapshot.h"
#include "ParameterHost.h"
#include "ParameterLayout.h"
#include "ParameterRefs.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace crv::testing
{

// The bare host with the setters the tests use.
class ParameterHost : public BareParameterHost
{
public:
    // In the parameter's own units, as a host's automation would set it.
    void set (const juce::String& id, float value)
    {
        auto* parameter = tree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    float raw (const juce::String& id) const { return tree.getRawParameterValue (id)->load(); }
};

// Listens to every parameter of a processor and checks the gesture protocol as a host sees it:
// no gesture begins while one is open on the same parameter, none ends that was not begun, and no
// value changes outside a gesture. Counts completed gestures and changes per parameter ID.
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureLog (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }
    ~GestureLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    int gestures (const juce::String& id) const { return lookup (completed, id); }
    int changes (const juce::String& id) const { return lookup (changeCount, id); }
    int totalGestures() const
    {
        int total = 0;
        for (const auto& [id, count] : completed)
            total += count;
        return total;
    }
    int totalChanges() const
    {
        int total = 0;
        for (const auto& [id, count] : changeCount)
            total += count;
        return total;
    }
    std::set<juce::String> openGestures() const { return open; }
    const std::vector<std::string>& violations() const { return errors; }
    // The order in which gestures began, by parameter ID.
    const std::vector<juce::String>& beginOrder() const { return begins; }

    void clear()
    {
        completed.clear();
        changeCount.clear();
        errors.clear();
        begins.clear();
    }

    // Every change was inside a gesture and nothing is left open.
    void expectClean() const
    {
        EXPECT_TRUE (errors.empty()) << (errors.empty() ? std::string() : errors.front());
        EXPECT_TRUE (open.empty()) << "a gesture is still open on " << (open.empty() ? "" : open.begin()->toStdString());
    }

private:
    static int lookup (const std::map<juce::String, int>& map, const juce::String& id)
    {
        const auto found = map.find (id);
        return found == map.end() ? 0 : found->second;
    }

    juce::String idOf (int index) const
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]))
            return ranged->getParameterID();
        return juce::String (index);
    }

    void parameterValueChanged (int index, float) override
    {
        const auto id = idOf (index);
        ++changeCount[id];
        if (open.count (id) == 0)
            errors.push_back ("change outside a gesture on " + id.toStdString());
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        const auto id = idOf (index);
        if (starting)
        {
            begins.push_back (id);
            if (! open.insert (id).second)
                errors.push_back ("gesture begun twice on " + id.toStdString());
        }
        else if (open.erase (id) == 0)
            errors.push_back ("gesture ended without a begin on " + id.toStdString());
        else
            ++completed[id];
    }

    juce::AudioProcessor& processor;
    std::set<juce::String> open;
    std::map<juce::String, int> completed, changeCount;
    std::vector<std::string> errors;
    std::vector<juce::String> begins;
};

// Mouse events delivered straight to a component's handlers, as its peer would deliver them.
class Mouse
{
public:
    explicit Mouse (juce::Component& target) : component (target) {}

    void move (juce::Point<float> p) { component.mouseMove (event (p, {}, p, 0, false)); }
    void exit (juce::Point<float> p) { component.mouseExit (event (p, {}, p, 0, false)); }

    void press (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        downAt = p;
        buttons = mods;
        component.mouseDown (event (p, mods, p, 1, false));
    }
    void drag (juce::Point<float> p, juce::ModifierKeys extra = {})
    {
        component.mouseDrag (event (p, buttons.withFlags (extra.getRawFlags()), downAt, 1, true));
    }
    void release (juce::Point<float> p)
    {
        component.mouseUp (event (p, buttons, downAt, 1, p != downAt));
        buttons = {};
    }
    void click (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        press (p, mods);
        release (p);
    }
    void rightClick (juce::Point<float> p) { click (p, juce::ModifierKeys::rightButtonModifier); }

    // What a peer sends for a double-click: down, up, down, double-click, up.
    void doubleClick (juce::Point<float> p)
    {
        click (p);
        downAt = p;
        buttons = juce::ModifierKeys::leftButtonModifier;
        component.mouseDown (event (p, buttons, p, 2, false));
        component.mouseDoubleClick (event (p, buttons, p, 2, false));
        component.mouseUp (event (p, buttons, p, 2, false));
        buttons = {};
    }

private:
    juce::MouseEvent event (juce::Point<float> p, juce::ModifierKeys mods, juce::Point<float> down, int clicks,
                            bool dragged) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &component, &component, now, down, now, clicks,
                                 dragged);
    }

    juce::Component& component;
    juce::Point<float> downAt;
    juce::ModifierKeys buttons;
};

// An active bar with a readout between two normalised end points, its segments closed and at 0.
inline void placeBar (AnalysisSnapshot& snapshot, int bar, float x1, float y1, float x2, float y2, int segments = 8)
{
    auto& b = snapshot.bars[bar];
    b.active = true;
    b.readoutValid = true;
    b.segmentCount = segments;
    b.x1 = x1;
    b.y1 = y1;
    b.x2 = x2;
    b.y2 = y2;
}

inline juce::Image paintToImage (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

inline int brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

// A colour's channels within tolerance of another's.
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

inline std::string describe (juce::Colour c) { return c.toDisplayString (true).toStdString(); }

} // namespace crv::testing
