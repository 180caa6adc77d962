#pragma once

// The bottom of the bar inspector: the selected bar's 11 features of the latest analysis as small
// level bars (position dots for Hue and Centroid) in three columns, and a swatch of the bar's mean
// colour. Empty tracks, no dots and a track-coloured swatch while the bar has no readout. Message
// thread only.

#include "ParameterRefs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace crv::ui
{
class FeatureReadout : public juce::Component
{
public:
    FeatureReadout() = default;

    // Copies the features (in Feature order) and their validity; true when the readout draws them
    // differently from the values it held, so that the owner repaints it only then. A change too
    // small to move a level, a dot or a colour (a smoothing filter's last bit) draws nothing new.
    bool setValues (const float (&features)[NumFeatures], bool readoutValid);
    float getValue (int feature) const noexcept { return values[feature]; }
    bool isValid() const noexcept { return valid; }

    // Where the grid's parts lie at the current size.
    struct Layout
    {
        float headerHeight = 0; // the "Readout" caption's strip
        float gridTop = 0;
        float cellWidth = 0;
        float labelWidth = 0;
        float trackWidth = 0;
        float rowHeight = 0;
        juce::Rectangle<float> cell (int column, int row) const;
        juce::Rectangle<float> track (int column, int row) const; // 2 pixels high, centred in the row
    };
    Layout getLayout() const;

    void paint (juce::Graphics&) override;

private:
    // What the drawing of a set of values comes to: level widths and dot places in the 1/256 px
    // that JUCE rasterises at, colours in 8-bit channels.
    struct Drawn
    {
        bool valid = false;
        int places[NumFeatures] = {};
        juce::uint32 hueColour = 0, swatchColour = 0;
        bool operator== (const Drawn& o) const;
    };
    Drawn drawnFor (const float (&features)[NumFeatures], bool readoutValid) const;

    float values[NumFeatures] = {}; // the selected bar's features
    bool valid = false;             // the bar's readoutValid

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeatureReadout)
};
} // namespace crv::ui
