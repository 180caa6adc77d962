#pragma once

// The canvas's frame scaling before it was made separable and opaque: the tests' reference.

#include <juce_graphics/juce_graphics.h>

namespace crv::ui::testing
{
// The frame stretched bilinearly over target (in destination's pixels, edges antialiased by
// coverage) and dimmed as by black at alpha 0.14, into a premultiplied ARGB image.
void referenceScaleDimmedInto (const juce::Image& source, juce::Rectangle<float> target, juce::Image& destination);
} // namespace crv::ui::testing
