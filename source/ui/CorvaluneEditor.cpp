#include "CorvaluneEditor.h"

#include "BinaryData.h"
#include "ChipIcon.h"
#include "EditorLayout.h"
#include "OnScreen.h"
#include "Palette.h"

namespace
{
namespace ChipIcon = crv::ui::ChipIcon;

juce::String joined (const char* left, const char* right)
{
    return juce::String (left) + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + right;
}

void addTabPage (juce::TabbedComponent& tabs, const juce::String& name, juce::Component* page)
{
    // The pages belong to the editor's own pointers, never to the tab set.
    tabs.addTab (name, juce::Colours::transparentBlack, page, false, -1);
}
} // namespace

CorvaluneEditor::CorvaluneEditor (CorvaluneProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      tooltipWindow (this, 700),
      viewSwitch (juce::StringArray { "Video", "Granular" }),
      videoChip (ChipIcon::video),
      removeVideoChip (ChipIcon::cross),
      sampleChip (ChipIcon::waveform),
      presetChip (ChipIcon::list),
      canvas (p.getParameterTree(), p.getVideoDecoder()),
      inspector (p.getParameterTree()),
      videoTabs (juce::TabbedButtonBar::TabsAtTop),
      granularTabs (juce::TabbedButtonBar::TabsAtTop)
{
    setLookAndFeel (&lookAndFeel);
    // The editor paints every one of its pixels: the window behind it (the host's wrapper, the
    // standalone window) need not paint first.
    setOpaque (true);
    logo = juce::ImageCache::getFromMemory (BinaryData::iconmark_png, BinaryData::iconmark_pngSize);

    viewSwitch.onChange = [this] (int index) { setView (index); };
    videoChip.onClick = [this] { chooseVideo(); };
    videoChip.setTooltip ("Load a video (or drop one on the stage)");
    removeVideoChip.onClick = [this]
    {
        processorRef.clearVideo();
        refreshHeader();
    };
    removeVideoChip.setTooltip ("Remove the video");
    removeVideoChip.setText ({}, {});
    sampleChip.onClick = [this] { chooseSample(); };
    sampleChip.setTooltip ("Load the granular source sample");
    presetChip.onClick = [this] { showPresetMenu(); };
    presetChip.setTooltip ("Save and load presets");

    addAndMakeVisible (viewSwitch);
    addAndMakeVisible (sampleChip);
    addAndMakeVisible (videoChip);
    addChildComponent (removeVideoChip);
    addAndMakeVisible (presetChip);

    canvas.onBarSelected = [this] (int bar) { selectBar (bar); };
    canvas.onFileDropped = [this] (const juce::File& file) { loadFile (file, false); };
    inspector.onBarSelected = [this] (int bar) { selectBar (bar); };
    addChildComponent (canvas);
    addChildComponent (inspector);

    addPages();

    setResizable (true, true);
    setResizeLimits (1100, 800, 2000, 1400);
    setSize (1200, 800);

    setView (processorRef.viewIndex);
    refreshHeader();
    startTimerHz (30);
}

void CorvaluneEditor::addPages()
{
    auto& tree = processorRef.getParameterTree();

    scanMidiPage = std::make_unique<crv::ui::ParameterPage> (tree);
    auto& scan = scanMidiPage->panel;
    scan.addSection ("Video", { "video_sync", "video_speed", "video_offset", "video_loop", "video_play" });
    scan.addSection ("Scan", { "scan_width", "scan_smooth", "scan_hysteresis" });
    scan.addSection ("Pitch", { "midi_on", "midi_root", "midi_scale", "midi_pitch_src", "midi_low", "midi_high" });
    scan.addSection ("Trigger", { "midi_trigger", "midi_grid", "midi_gate", "midi_maxpoly", "midi_thru" });
    scan.addSection ("Velocity", { "midi_vel_src", "midi_vel_min", "midi_vel_max" });
    ccMapPanel = std::make_unique<crv::ui::CcMapPanel> (tree);

    styleTabs (videoTabs);
    addTabPage (videoTabs, "Scan & MIDI", scanMidiPage.get());
    addTabPage (videoTabs, "CC Map", ccMapPanel.get());
    addChildComponent (videoTabs);

    granularHero = std::make_unique<crv::ui::GranularHero> (processorRef);
    granularHero->onFileDropped = [this] (const juce::File& file) { loadFile (file, true); };
    granularHero->onOpenVideoView = [this] { setView (0); };
    addChildComponent (*granularHero);

    grainsPage = std::make_unique<crv::ui::ParameterPage> (tree);
    auto& grains = grainsPage->panel;
    grains.addSection ("Engine", { "gr_on", "gr_source", "gr_mode", "gr_follow", "gr_gain" });
    grains.addSection ("Grains", { "gr_size", "gr_density", "gr_position", "gr_spray", "gr_pitch", "gr_pitch_rand",
                                   "gr_pan_spread", "gr_reverse" });
    grains.addSection ("Envelope", { "gr_attack", "gr_release" });
    grains.addSection ("Output", { "out_gain" });

    modulationPage = std::make_unique<crv::ui::ParameterPage> (tree);
    auto& modulation = modulationPage->panel;
    modulation.addSection ("Source", { "mod_bar" });
    modulation.addSection (joined ("Motion", "Grains"),
                           { "mod_density", "mod_size", "mod_position", "mod_pan", "mod_pitch" });
    modulation.addSection (joined ("Colour", "Tone & Space"), { "mod_cutoff", "mod_reso", "mod_delay", "mod_reverb" });

    effectsPage = std::make_unique<crv::ui::ParameterPage> (tree);
    auto& effects = effectsPage->panel;
    effects.addSection ("Filter", { "flt_on", "flt_type", "flt_cutoff", "flt_reso" });
    effects.addSection ("Delay", { "dly_on", "dly_div", "dly_pingpong", "dly_feedback", "dly_mix" });
    effects.addSection ("Reverb", { "rev_on", "rev_size", "rev_damp", "rev_mix", "rev_shimmer" });

    styleTabs (granularTabs);
    addTabPage (granularTabs, "Grains", grainsPage.get());
    addTabPage (granularTabs, "Modulation", modulationPage.get());
    addTabPage (granularTabs, "Effects", effectsPage.get());
    addChildComponent (granularTabs);
}

CorvaluneEditor::~CorvaluneEditor()
{
    stopTimer();
    // The tab sets let go of the pages before the pointers that own them die.
    videoTabs.clearTabs();
    granularTabs.clearTabs();
    setLookAndFeel (nullptr);
}

void CorvaluneEditor::styleTabs (juce::TabbedComponent& tabs)
{
    tabs.setTabBarDepth (34);
    tabs.setOutline (0);
}

void CorvaluneEditor::setView (int index)
{
    const int largest = granularHero != nullptr ? 1 : 0;
    currentView = juce::jlimit (0, largest, index);
    processorRef.viewIndex = currentView;
    viewSwitch.setIndex (currentView, false);

    const bool video = currentView == 0;
    canvas.setVisible (video);
    inspector.setVisible (video);
    videoTabs.setVisible (video);
    if (granularHero != nullptr)
        granularHero->setVisible (! video);
    granularTabs.setVisible (! video);

    resized();
    repaint();
}

void CorvaluneEditor::selectBar (int bar)
{
    // Neither side reports a selection made from here, so nothing comes back.
    canvas.setSelectedBar (bar);
    inspector.selectBar (bar);
}

void CorvaluneEditor::timerCallback()
{
    // Nothing is spent on a picture nobody sees. The trails of the canvas would join the bars'
    // places from before the pause to the present ones, so they start afresh.
    const bool onScreen = crv::ui::isOnScreen (*this);
    if (onScreen && ! onScreenAtLastTimer)
        canvas.clearTrails();
    onScreenAtLastTimer = onScreen;
    if (onScreen)
        tick();
}

void CorvaluneEditor::tick()
{
    processorRef.getVideoAnalyzer().copyLatestSnapshot (latestSnapshot);

    if (currentView != 0 && granularHero != nullptr)
        granularHero->update (latestSnapshot);
    else
    {
        canvas.update (latestSnapshot);
        inspector.updateReadout (latestSnapshot);
        if (ccMapPanel != nullptr && videoTabs.getCurrentContentComponent() == ccMapPanel.get())
            ccMapPanel->updateValues (latestSnapshot);
    }
    reportVideoWithoutPicture();
    refreshHeader();
}

void CorvaluneEditor::resized()
{
    layoutHeaderRow();

    const auto zones = crv::ui::EditorLayout::layoutZones (getLocalBounds());
    if (currentView != 0 && granularHero != nullptr)
    {
        granularHero->setBounds (zones.stage);
        granularTabs.setBounds (zones.tabs);
    }
    else
    {
        inspector.setBounds (zones.inspector);
        canvas.setBounds (zones.canvas);
        videoTabs.setBounds (zones.tabs);
    }
}

juce::Rectangle<int> CorvaluneEditor::getTabAreaBounds() const
{
    return crv::ui::EditorLayout::tabAreaBounds (getLocalBounds());
}

void CorvaluneEditor::paint (juce::Graphics& g)
{
    {
        // The stage's components cover all but their rounded corners (10 px) opaquely: the ground
        // is filled around them only. Their last column is left to it too: where a component's
        // rounded fill meets its right edge JUCE covers that column 255/256 of the way.
        const juce::Graphics::ScopedSaveState saved (g);
        for (const auto* stage : { static_cast<juce::Component*> (&canvas), static_cast<juce::Component*> (&inspector),
                                   static_cast<juce::Component*> (granularHero.get()) })
            if (stage != nullptr && stage->isVisible())
                for (const auto inside : { stage->getBounds().reduced (10, 0), stage->getBounds().reduced (0, 10) })
                    g.excludeClipRegion (inside.withTrimmedRight (1));
        g.fillAll (crv::ui::Palette::bg);
    }
    paintHeader (g);
    g.setColour (crv::ui::Palette::panel);
    g.fillRoundedRectangle (getTabAreaBounds().toFloat(), 10.0f);
}
