#include "ChipIcon.h"

namespace crv::ui
{
void drawChipIcon (juce::Graphics& g, int kind, juce::Rectangle<float> area, juce::Colour colour)
{
    const auto c = area.getCentre();
    juce::Path path;

    switch (kind)
    {
        case ChipIcon::video:
            path.addRoundedRectangle (c.x - 7.0f, c.y - 5.0f, 14.0f, 10.0f, 2.5f);
            path.addTriangle (c.x - 1.6f, c.y - 2.4f, c.x - 1.6f, c.y + 2.4f, c.x + 2.6f, c.y);
            break;

        case ChipIcon::waveform:
        {
            const float heights[] = { 0.35f, 0.75f, 1.0f, 0.6f, 0.3f };
            for (int i = 0; i < 5; ++i)
            {
                const auto x = c.x + (float) (i - 2) * 2.8f;
                path.startNewSubPath (x, c.y - 6.0f * heights[i]);
                path.lineTo (x, c.y + 6.0f * heights[i]);
            }
            break;
        }

        case ChipIcon::cross:
            path.startNewSubPath (c.x - 3.2f, c.y - 3.2f);
            path.lineTo (c.x + 3.2f, c.y + 3.2f);
            path.startNewSubPath (c.x + 3.2f, c.y - 3.2f);
            path.lineTo (c.x - 3.2f, c.y + 3.2f);
            break;

        case ChipIcon::list:
            path.addRoundedRectangle (c.x - 6.5f, c.y - 1.5f, 13.0f, 8.0f, 2.0f);
            path.startNewSubPath (c.x - 4.5f, c.y - 3.5f);
            path.lineTo (c.x + 4.5f, c.y - 3.5f);
            path.startNewSubPath (c.x - 2.5f, c.y - 6.0f);
            path.lineTo (c.x + 2.5f, c.y - 6.0f);
            break;

        default:
            return;
    }

    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace crv::ui
