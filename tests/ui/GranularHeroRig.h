#pragma once

// A granular view on a real processor, driven the way the editor drives it: blocks are processed
// on this thread so the processor publishes what the view draws, mouse events are real
// juce::MouseEvents, and a listener on the parameters records every change and gesture.

#include "GranularHero.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace crv::testing
{
class HeroRig
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    explicit HeroRig (int inputChannels = 0)
    {
        processor.setPlayConfigDetails (inputChannels, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        const_cast<crv::GranularEngine&> (processor.getGranularEngine()).setRandomSeed (7);
        for (const char* id : { "flt_on", "dly_on", "rev_on" })
            setParameter (processor, id, 0.0f);
        hero.setSize (1172, 426);
    }

    // A stereo sample whose first `loudSeconds` are a full-scale tone and the rest silence.
    void loadSample (double seconds, double loudSeconds)
    {
        const auto file = folder["take.01.wav"];
        const auto frames = static_cast<juce::int64> (seconds * 44100.0);
        const auto loudFrames = static_cast<juce::int64> (loudSeconds * 44100.0);
        ASSERT_TRUE (writeWav (file, 44100.0, 2, frames, [=] (int, juce::int64 i) {
            return i < loudFrames ? 0.9f * std::sin (static_cast<float> (i) * 0.05f) : 0.0f;
        }));
        juce::String error;
        ASSERT_TRUE (processor.loadSample (file, error)) << error;
    }

    // Processes blocks so the processor publishes grains, position, spray and size; with a side-chain,
    // `inputLevel` is a square wave of that height on both input channels.
    void runBlocks (int count, float inputLevel = 0.0f)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, (i & 32) != 0 ? inputLevel : -inputLevel);
            midi.clear();
            processor.processBlock (buffer, midi);
        }
    }

    juce::MouseEvent mouse (juce::Point<float> at, juce::Point<float> pressedAt, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &hero, &hero, now,
                                 pressedAt, now, 1, dragged);
    }

    // Press, optional drags, release: one stroke of the mouse.
    void stroke (juce::Point<float> press, std::initializer_list<juce::Point<float>> drags = {})
    {
        hero.mouseDown (mouse (press, press));
        for (const auto& p : drags)
            hero.mouseDrag (mouse (p, press, true));
        hero.mouseUp (mouse (drags.size() > 0 ? *(drags.end() - 1) : press, press, drags.size() > 0));
    }

    void wheel (juce::Point<float> at, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        hero.mouseWheelMove (mouse (at, at), details);
    }

    // The x of a fraction of the plot, and a point at the plot's vertical middle.
    juce::Point<float> plotPoint (float fraction) const
    {
        const auto plot = hero.computeLayout().plotArea;
        return { plot.getX() + plot.getWidth() * fraction, plot.getCentreY() };
    }

    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, hero.getWidth(), hero.getHeight(), true);
        juce::Graphics g (image);
        hero.paintEntireComponent (g, true);
        return image;
    }

    TempFolder folder;
    CorvaluneProcessor processor;
    crv::ui::GranularHero hero { processor };
};

// Every change and gesture of the parameters it watches, in order.
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    struct Event
    {
        juce::String id;
        enum Kind
        {
            begin,
            end,
            value
        } kind;
        float normalised = 0; // for value events
    };

    GestureLog (CorvaluneProcessor& processor, std::initializer_list<const char*> ids)
    {
        for (const char* id : ids)
        {
            auto* parameter = processor.getParameterTree().getParameter (id);
            parameter->addListener (this);
            watched.push_back (parameter);
        }
    }

    ~GestureLog() override
    {
        for (auto* parameter : watched)
            parameter->removeListener (this);
    }

    int count (const juce::String& id, Event::Kind kind) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.id == id && e.kind == kind ? 1 : 0;
        return n;
    }

    // Every value change fell inside an open gesture of its own parameter, and every gesture closed.
    bool everyChangeInsideAGesture() const
    {
        std::map<juce::String, int> open;
        for (const auto& e : events)
        {
            if (e.kind == Event::begin && open[e.id]++ != 0)
                return false;
            if (e.kind == Event::end && --open[e.id] != 0)
                return false;
            if (e.kind == Event::value && open[e.id] != 1)
                return false;
        }
        for (const auto& [id, depth] : open)
            if (depth != 0)
                return false;
        return true;
    }

    std::vector<Event> events;

private:
    juce::String idOf (int index) const
    {
        for (auto* parameter : watched)
            if (parameter->getParameterIndex() == index)
                return parameter->getParameterID();
        return {};
    }

    void parameterValueChanged (int index, float value) override { events.push_back ({ idOf (index), Event::value, value }); }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ({ idOf (index), starting ? Event::begin : Event::end, 0.0f });
    }

    std::vector<juce::RangedAudioParameter*> watched;
};
} // namespace crv::testing
