// What one repaint of a parameter page costs the message thread: the Grains tab (four sections,
// 16 controls) at the editor's default tab size, painted into an image as the editor's 30 Hz
// repaints would paint it, and the page's layout on a resize.

#include "CorvaluneProcessor.h"
#include "LookAndFeel.h"
#include "ParameterPage.h"

#include <benchmark/benchmark.h>

namespace
{
// The processor starts timers, so JUCE's message manager must exist for its whole life.
struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

struct GrainsPage
{
    explicit GrainsPage (juce::AudioProcessorValueTreeState& tree) : page (tree)
    {
        page.setLookAndFeel (&lookAndFeel);
        page.panel.addSection ("Engine", { "gr_on", "gr_source", "gr_mode", "gr_follow", "gr_gain" });
        page.panel.addSection ("Grains", { "gr_size", "gr_density", "gr_position", "gr_spray", "gr_pitch",
                                           "gr_pitch_rand", "gr_pan_spread", "gr_reverse" });
        page.panel.addSection ("Envelope", { "gr_attack", "gr_release" });
        page.panel.addSection ("Output", { "out_gain" });
        page.setBounds (0, 0, 1172, 262);
        page.setVisible (true);
    }
    ~GrainsPage() { page.setLookAndFeel (nullptr); }

    crv::ui::LookAndFeel lookAndFeel;
    crv::ui::ParameterPage page;
};

void paintGrainsPage (benchmark::State& state)
{
    Juce juce;
    CorvaluneProcessor processor;
    GrainsPage grains (processor.getParameterTree());
    const auto scale = (float) state.range (0);
    juce::Image image (juce::Image::ARGB, (int) (1172 * scale), (int) (262 * scale), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (juce::Colour (0xFF17181B));
        grains.page.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (600, 100));
    }
    state.SetLabel ("1172 x 262 at scale " + std::to_string (state.range (0)));
}
BENCHMARK (paintGrainsPage)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void layOutGrainsPage (benchmark::State& state)
{
    Juce juce;
    CorvaluneProcessor processor;
    GrainsPage grains (processor.getParameterTree());
    int width = 1172;
    for (auto _ : state)
    {
        width = width == 1172 ? 1173 : 1172; // a real resize every time
        grains.page.setSize (width, 262);
        benchmark::DoNotOptimize (grains.page.panel.getWidth());
    }
}
BENCHMARK (layOutGrainsPage)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
