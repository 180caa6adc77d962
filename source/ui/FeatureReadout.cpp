#include "FeatureReadout.h"

#include "Fonts.h"
#include "Palette.h"

#include <algorithm>

namespace crv::ui
{
namespace
{
constexpr int rows = 4;
constexpr float columnGap = 16.0f;

// The Hue dot's colour: the hue itself, softened.
juce::Colour levelColourOfHue (float hue) { return juce::Colour::fromHSV (hue, 0.45f, 0.88f, 1.0f); }
} // namespace

bool FeatureReadout::Drawn::operator== (const Drawn& o) const
{
    return valid == o.valid && hueColour == o.hueColour && swatchColour == o.swatchColour
           && std::equal (std::begin (places), std::end (places), std::begin (o.places));
}

FeatureReadout::Drawn FeatureReadout::drawnFor (const float (&features)[NumFeatures], bool readoutValid) const
{
    Drawn drawn;
    drawn.valid = readoutValid;
    if (! readoutValid)
        return drawn;
    const float trackWidth = getLayout().trackWidth;
    for (int i = 0; i < NumFeatures; ++i)
        drawn.places[i] = juce::roundToInt (trackWidth * juce::jlimit (0.0f, 1.0f, features[i]) * 256.0f);
    drawn.hueColour = levelColourOfHue (juce::jlimit (0.0f, 1.0f, features[Hue])).getARGB();
    drawn.swatchColour = juce::Colour::fromFloatRGBA (features[Red], features[Green], features[Blue], 1.0f).getARGB();
    return drawn;
}

bool FeatureReadout::setValues (const float (&features)[NumFeatures], bool readoutValid)
{
    const bool changed = ! (drawnFor (features, readoutValid) == drawnFor (values, valid));
    std::copy (std::begin (features), std::end (features), std::begin (values));
    valid = readoutValid;
    return changed;
}

juce::Rectangle<float> FeatureReadout::Layout::cell (int column, int row) const
{
    return { (float) column * (cellWidth + columnGap), gridTop + (float) row * rowHeight, cellWidth, rowHeight };
}

juce::Rectangle<float> FeatureReadout::Layout::track (int column, int row) const
{
    const auto c = cell (column, row);
    return { c.getX() + labelWidth, c.getCentreY() - 1.0f, trackWidth, 2.0f };
}

FeatureReadout::Layout FeatureReadout::getLayout() const
{
    const auto b = getLocalBounds().toFloat();
    Layout layout;
    layout.headerHeight = std::min (b.getHeight(), 12.0f);
    const float rest = b.getHeight() - layout.headerHeight;
    const float gap = std::min (rest, 10.0f);
    layout.gridTop = b.getY() + layout.headerHeight + gap;
    layout.rowHeight = (rest - gap) / (float) rows;
    layout.cellWidth = (b.getWidth() - 2.0f * columnGap) / 3.0f;
    layout.labelWidth = std::min (layout.cellWidth, 0.56f * layout.cellWidth);
    layout.trackWidth = layout.cellWidth - layout.labelWidth;
    return layout;
}

void FeatureReadout::paint (juce::Graphics& g)
{
    const auto layout = getLayout();
    drawCapsText (g, "Readout", getLocalBounds().toFloat().withHeight (layout.headerHeight),
                  juce::Justification::centredLeft, Palette::textDim.withAlpha (0.7f), 9.0f);

    const auto level = [this] (int feature) { return valid ? juce::jlimit (0.0f, 1.0f, values[feature]) : 0.0f; };
    const auto& names = getFeatureNames();
    for (int i = 0; i < NumFeatures; ++i)
    {
        const int column = i / rows, row = i % rows;
        drawCapsText (g, names[i], layout.cell (column, row).withWidth (layout.labelWidth),
                      juce::Justification::centredLeft, Palette::textFaint, 7.75f);
        const auto track = layout.track (column, row);
        g.setColour (Palette::track);
        g.fillRoundedRectangle (track, 1.0f);

        const float v = level (i);
        if (i == Hue || i == Centroid)
        {
            // A position, not a level: a dot along the track.
            if (! valid)
                continue;
            g.setColour (i == Hue ? levelColourOfHue (v) : Palette::highlight);
            g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ track.getX() + track.getWidth() * v, track.getCentreY() }));
        }
        else
        {
            g.setColour (Palette::highlight.withAlpha (0.85f));
            g.fillRoundedRectangle (track.withWidth (std::max (track.getWidth() * v, 0.0f)), 1.0f);
        }
    }

    // The last cell: the bar's mean colour.
    const auto swatchCell = layout.cell (2, rows - 1);
    drawCapsText (g, "Colour", swatchCell.withWidth (layout.labelWidth), juce::Justification::centredLeft,
                  Palette::textFaint, 7.75f);
    const juce::Rectangle<float> swatch (swatchCell.getX() + layout.labelWidth, swatchCell.getCentreY() - 3.0f,
                                         layout.trackWidth, 6.0f);
    g.setColour (valid ? juce::Colour::fromFloatRGBA (values[Red], values[Green], values[Blue], 1.0f) : Palette::track);
    g.fillRoundedRectangle (swatch, 3.0f);
}
} // namespace crv::ui
