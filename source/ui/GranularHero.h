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
// size, grain count, input peaks) is read through relaxed atomics once a tick (by a paint before
// the first), into the look that paints draw; values of two different blocks may meet in one look,
// which it tolerates.

#include "DotSprite.h"
#include "FrameScaling.h"
#include "GranularGeometry.h"

#include "AnalysisSnapshot.h"
#include "CorvaluneProcessor.h"
#include "VideoFrame.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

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

    // Called by the editor's 30 Hz timer while the Granular view is shown: repaints each part of
    // the view only when what it shows changed.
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

    DragMode getDragMode() const noexcept { return dragMode; }
    const juce::Image& getThumbnail() const noexcept { return thumbnail; }
    std::uint64_t getThumbnailSequence() const noexcept { return thumbnailSequence; }

    std::function<void (const juce::File&)> onFileDropped; // once for every dropped file
    std::function<void()> onOpenVideoView;                 // the thumbnail was clicked

private:
    // What the view shows of the processor's values, read in one go: update reads one each tick,
    // repaints the parts where it differs from the last, and paints draw it, so that whatever part
    // of the view a paint covers shows one and the same tick.
    struct StatusLook
    {
        bool live = false;
        juce::String name;    // the source's name as shown; empty shows neither name nor length
        double length = 0;    // seconds; no length text at 0
        juce::String readout; // position, spray, size and grain count
        bool operator== (const StatusLook&) const;
    };
    struct WaveformLook
    {
        bool live = false, content = false;
        float position = 0, spray = 0, rawPosition = 0, sizeMs = 0; // position clamped to 0..1
        double length = 0;
        crv::GrainDisplay grains;  // count clamped to what can be shown
        std::vector<float> values; // the waveform, oldest first
        bool operator== (const WaveformLook&) const;
        // The same still ground (the panel's fill, its centre line and the waveform): only the
        // parts that move over it (spray window, grain window, playhead, grains) can differ.
        bool sameGround (const WaveformLook&) const;
    };
    struct RulerLook
    {
        bool live = false, content = false;
        double length = 0;
        bool operator== (const RulerLook& o) const { return live == o.live && content == o.content && length == o.length; }
    };
    struct Look
    {
        StatusLook status;
        WaveformLook waveform;
        RulerLook ruler;
    };
    Look readLook() const;

    // Where each part draws, margins and overhangs included: the waveform's grain window can reach
    // beyond its panel, the ruler's labels beyond the plot and its ticks above its row.
    static juce::Rectangle<int> statusBounds (const GranularLayout& layout);
    static juce::Rectangle<int> waveformBounds (const GranularLayout& layout, const WaveformLook& look);
    static juce::Rectangle<int> rulerBounds (const GranularLayout& layout);
    // Where the parts that move over the waveform's ground draw: a strip the panel's height (and
    // the knob's glow above it) across the spray window, the grain window, the playhead with its
    // knob, the parameter's own mark and each grain with its glow.
    static void addMovingStrips (juce::RectangleList<int>& strips, const GranularLayout& layout, const WaveformLook& look);
    // The pixels one grain covers across the plot: the width of the grain window; 0 without a length.
    static float grainWindowWidth (const WaveformLook& look, juce::Rectangle<float> plot);
    // Whether the thumbnail draws bars or gates differently for the two analyses.
    static bool thumbnailBarsDiffer (const AnalysisSnapshot& a, const AnalysisSnapshot& b);

    void drawStatusLine (juce::Graphics& g, juce::Rectangle<float> area, const StatusLook& look);
    void drawWaveformPanel (juce::Graphics& g, const GranularLayout& layout, const WaveformLook& look);
    void drawEmptyWaveform (juce::Graphics& g, juce::Rectangle<float> panel, bool live);
    // The panel's fill, its centre line and the dim waveform: copied from waveformGround when it
    // holds this very picture, drawn directly otherwise.
    void drawWaveformGround (juce::Graphics& g, const GranularLayout& layout, const WaveformLook& look, const juce::Path& path);
    static void paintWaveformGround (juce::Graphics& g, const GranularLayout& layout, const juce::Path& path);
    void drawGrains (juce::Graphics& g, juce::Rectangle<float> plot, const crv::GrainDisplay& grains);
    void drawTimeRuler (juce::Graphics& g, juce::Rectangle<float> area, const RulerLook& look);
    void drawVideoThumbnail (juce::Graphics& g, juce::Rectangle<float> area);
    void drawModulationPanel (juce::Graphics& g, juce::Rectangle<float> area);

    void fillWaveformValues (std::vector<float>& values) const;
    // The waveform values as one filled shape mirrored about the area's middle.
    static juce::Path waveformPath (juce::Rectangle<float> area, const std::vector<float>& values, bool live);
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
    std::optional<Look> ticked; // what the last update read, which paints draw; none before the first

    // The thumbnail scaled into its place and darkened, opaque over the well: made once per frame
    // (or place) and copied by every paint that shows it, at one device pixel per pixel.
    DimmedFrameCache thumbnailPicture;
    const DotSprite gateDot { DotSprite::Shape::disc, 3.0f };

    // The waveform panel's still ground over the view's own, kept while the waveform and the panel
    // stay as they were, so that a paint copies it and draws only what moves over it. Made the
    // second time a paint shows the same waveform, at one device pixel per pixel: a sample's
    // waveform stands, live input's changes with every block and is drawn directly.
    struct WaveformGround
    {
        juce::Image image;                  // the panel's pixels and one more column and row; null until made
        juce::Rectangle<float> panel, plot; // what it was drawn for
        bool live = false;
        std::vector<float> values;
    };
    WaveformGround waveformGround;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GranularHero)
};
} // namespace crv::ui
