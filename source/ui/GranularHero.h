#pragma once

// The stage of the Granular view: a status line, the waveform of the grain source with the
// sounding grains, the playhead and the spray window, a time ruler, and in a right-hand column a
// thumbnail of the newest video frame with its scan bars and the video-to-sound panel.
//
// The user drags the playhead ("gr_position") or an edge of the spray window ("gr_spray"), turns
// the wheel over the waveform to change the spray, clicks the thumbnail to open the Video view and
// drops audio or video files to make them the grain source. Every parameter change goes through a
// complete change gesture so hosts record it as automation.
//
// Message thread only. What the audio thread publishes (grain display, display position, spray and
// size, grain count, input peaks) is read through relaxed atomics on every paint; values of two
// different blocks may meet in one drawing, which it tolerates.

#include "GranularGeometry.h"

#include "AnalysisSnapshot.h"
#include "CorvaluneProcessor.h"
#include "VideoFrame.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace crv::ui
{
// Brings `image` up to date with `frame`: pixels are copied only for a new sequence number, and the
// image is reallocated only when the frame's size changes. A missing frame, or one whose pixel
// count does not match its size, clears both.
void refreshThumbnail (juce::Image& image, std::uint64_t& sequence, const crv::VideoFrame* frame);

class GranularHero : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    enum class DragMode
    {
        none = 0,
        position = 1,
        spray = 2
    };

    explicit GranularHero (CorvaluneProcessor& processor);
    ~GranularHero() override;

    // Called by the editor's 30 Hz timer while the Granular view is shown.
    void update (const AnalysisSnapshot& snapshot);
    void updateThumbnail();

    GranularLayout computeLayout() const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool hasContent() const;
    bool isLiveSource() const;
    double lengthSeconds() const;
    bool nearSprayEdge (juce::Point<float> p) const;

    // The waveform of the grain source as one filled shape mirrored about the area's middle.
    juce::Path buildWaveformPath (juce::Rectangle<float> area) const;

    DragMode getDragMode() const noexcept { return dragMode; }
    const juce::Image& getThumbnail() const noexcept { return thumbnail; }
    std::uint64_t getThumbnailSequence() const noexcept { return thumbnailSequence; }

    std::function<void (const juce::File&)> onFileDropped; // once for every dropped file
    std::function<void()> onOpenVideoView;                 // the thumbnail was clicked

private:
    void drawStatusLine (juce::Graphics& g, juce::Rectangle<float> area);
    void drawWaveformPanel (juce::Graphics& g, const GranularLayout& layout);
    void drawEmptyWaveform (juce::Graphics& g, juce::Rectangle<float> panel);
    void drawGrains (juce::Graphics& g, juce::Rectangle<float> plot);
    void drawTimeRuler (juce::Graphics& g, juce::Rectangle<float> area);
    void drawVideoThumbnail (juce::Graphics& g, juce::Rectangle<float> area);
    void drawModulationPanel (juce::Graphics& g, juce::Rectangle<float> area);

    void fillWaveformValues (std::vector<float>& values) const;
    float rawValue (const char* parameterId) const;
    // The position, spray and size to show and aim at: the last block's, or the parameters as
    // they stand when they have moved since.
    GrainReadout readout() const;
    void beginGesture (const juce::String& parameterId);
    void setParameter (const juce::String& parameterId, float value);
    void endGesture();

    CorvaluneProcessor& processor;
    AnalysisSnapshot analysis;             // copied in by update; the thumbnail draws its bars
    juce::Image thumbnail;                 // the newest decoded frame, null without one
    std::uint64_t thumbnailSequence = 0;   // sequence number of the frame in thumbnail; 0 = none
    DragMode dragMode = DragMode::none;    // what the current mouse drag edits
    float positionOffset = 0.0f;           // displayed minus parameter position, taken at the press
    juce::RangedAudioParameter* gestureParameter = nullptr; // the parameter whose gesture is open
    bool hoverThumbnail = false;
    bool hoverWaveform = false; // over the waveform panel with something to show
    bool hoverSprayEdge = false;
    bool fileDragOver = false;  // an accepted file drag is over the view

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GranularHero)
};
} // namespace crv::ui
