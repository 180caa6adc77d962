#pragma once

// The plug-in's editor window: a header band (logo, title, view switch, file chips, transport
// block), a stage (the video canvas with the bar inspector, or the granular view) and a rounded
// bottom panel with the current view's tabbed parameter pages.
//
// Message thread only. The 30 Hz timer is the interface's only clock: each tick copies the
// analyser's newest analysis (under the analyser's own lock) and hands it to the visible view.
// The processor creates the editor and never depends on it; the host owns and deletes it.
//
// The members are split over three files: CorvaluneEditor.cpp (window, views, timer, layout),
// EditorHeader.cpp (the header band) and EditorDialogs.cpp (file and preset dialogs).

#include "AnalysisSnapshot.h"
#include "BarInspector.h"
#include "CcMapPanel.h"
#include "ChipButton.h"
#include "CorvaluneProcessor.h"
#include "GranularHero.h"
#include "LookAndFeel.h"
#include "OwnedPopupMenu.h"
#include "ParameterPage.h"
#include "VideoCanvas.h"
#include "ViewSwitch.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class CorvaluneEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit CorvaluneEditor (CorvaluneProcessor& processor);
    ~CorvaluneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Ticks while the editor is on screen; does nothing while it cannot be seen (hidden, its
    // window minimised or hidden by the host), and the first tick after that catches up at once.
    void timerCallback() override;

    // One tick of the editor's clock: the newest analysis to the visible view, then the header.
    void tick();

    void setView (int index);
    int getView() const noexcept { return currentView; }
    void selectBar (int bar);
    juce::Rectangle<int> getTabAreaBounds() const;
    static void styleTabs (juce::TabbedComponent& tabs);

    // Header (EditorHeader.cpp).
    void refreshHeader();
    static juce::String formatTime (double seconds);
    juce::Rectangle<int> getTransportBounds() const;

    // What the transport block shows now.
    struct TransportState
    {
        juce::String position, duration, label;
        bool shown = false, clockRunning = false;
    };
    TransportState getTransportState() const { return { positionText, durationText, syncText, transportShown, clockRunningShown }; }

    // Files and presets (EditorDialogs.cpp).
    void loadFile (const juce::File& file, bool asGranularSource);
    void showMessage (const juce::String& message);
    void chooseVideo();
    void chooseSample();
    void savePresetAs();
    void loadPreset (const juce::File& file);
    // Asks whether an existing file may be replaced, in an alert box; replace runs on a yes, while
    // the editor still exists. Returns at once.
    void confirmReplacing (const juce::File& file, std::function<void (CorvaluneEditor&)> replace);
    void choosePresetToLoad();
    void showPresetMenu();
    enum PresetMenuItem
    {
        savePresetItem = 1,
        loadPresetItem = 2
    };
    void applyPresetMenuResult (int result);
    // Tells once, in an alert, when a video that this editor loaded turns out to give no picture.
    void reportVideoWithoutPicture();

    // What a file dialog asks for.
    struct ChooserRequest
    {
        juce::String title;
        juce::File start;
        juce::String patterns;
        int flags = 0;
    };
    using ChooserResult = std::function<void (const juce::File&)>;

    // Seams for tests, which have no screen for alert boxes and dialogs. When set, messages go to
    // messageSink instead of an alert box, and each dialog's request goes to chooserLauncher with
    // the function that delivers the user's answer (the empty file for a cancel).
    std::function<void (const juce::String&)> messageSink;
    // When set, confirmReplacing's question goes here with the function that takes the answer.
    std::function<void (const juce::String& question, std::function<void (bool)> answer)> questionSink;
    std::function<void (const ChooserRequest&, ChooserResult)> chooserLauncher;

    // The children, for the tests that drive them as a user would.
    crv::ui::ViewSwitch& getViewSwitch() noexcept { return viewSwitch; }
    crv::ui::ChipButton& getVideoChip() noexcept { return videoChip; }
    crv::ui::ChipButton& getRemoveVideoChip() noexcept { return removeVideoChip; }
    crv::ui::ChipButton& getSampleChip() noexcept { return sampleChip; }
    crv::ui::ChipButton& getPresetChip() noexcept { return presetChip; }
    crv::ui::VideoCanvas& getCanvas() noexcept { return canvas; }
    crv::ui::BarInspector& getInspector() noexcept { return inspector; }
    juce::TabbedComponent& getVideoTabs() noexcept { return videoTabs; }
    juce::TabbedComponent& getGranularTabs() noexcept { return granularTabs; }
    crv::ui::CcMapPanel* getCcMapPanel() noexcept { return ccMapPanel.get(); }
    crv::ui::GranularHero* getGranularHero() noexcept { return granularHero.get(); }

private:
    void addPages();
    void layoutHeaderRow();
    void paintHeader (juce::Graphics& g);
    void writePreset (const juce::File& file);
    void launchChooser (const ChooserRequest& request, std::function<void (CorvaluneEditor&, const juce::File&)> onResult);

    CorvaluneProcessor& processorRef;
    crv::ui::LookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    crv::ui::ViewSwitch viewSwitch;
    crv::ui::ChipButton videoChip;
    crv::ui::ChipButton removeVideoChip;
    crv::ui::ChipButton sampleChip;
    crv::ui::ChipButton presetChip;
    crv::ui::VideoCanvas canvas;
    crv::ui::BarInspector inspector;
    juce::TabbedComponent videoTabs;
    std::unique_ptr<crv::ui::ParameterPage> scanMidiPage;
    std::unique_ptr<crv::ui::CcMapPanel> ccMapPanel;
    std::unique_ptr<crv::ui::GranularHero> granularHero;
    juce::TabbedComponent granularTabs;
    std::unique_ptr<crv::ui::ParameterPage> grainsPage, modulationPage, effectsPage;
    int currentView = 0; // 0 Video view, 1 Granular view
    std::unique_ptr<juce::FileChooser> chooser;
    // The decoder's open made by this editor's last video load, until it shows a picture, gives
    // none, or another open replaces it; 0 when there is nothing to watch.
    std::uint64_t watchedVideoOpen = 0;
    crv::ui::OwnedPopupMenu presetMenu { *this };
    crv::AnalysisSnapshot latestSnapshot; // refilled in place every tick
    juce::Image logo;
    bool onScreenAtLastTimer = false; // the last timer callback found the editor on screen

    // What the transport block shows now; a refresh repaints it only when one of these changes.
    juce::String positionText, durationText, syncText;
    bool transportShown = false, clockRunningShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaluneEditor)
};
