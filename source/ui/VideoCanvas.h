#pragma once

// The stage of the Video view: the newest decoded frame fitted into the component, the four scan
// bars drawn where the analyser last measured them, and the mouse editing of those bars.
//
// The canvas never works out bar geometry itself. It draws and hit-tests the end points of the
// last analysis and edits bars only by writing their parameters, each change inside a change
// gesture so hosts record it as automation. Message thread only: the analysis arrives as the
// editor's private copy and the frame is held by the decoder's shared pointer only while it is
// copied into frameImage.

#include "AnalysisSnapshot.h"
#include "DotSprite.h"
#include "FrameScaling.h"
#include "OwnedPopupMenu.h"
#include "VideoDecoder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace crv::ui
{
class VideoCanvas : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    enum class HitPart
    {
        none = 0,
        body = 1,
        startHandle = 2, // the end point x1, y1
        endHandle = 3    // the end point x2, y2
    };

    struct BarHit
    {
        int bar = -1; // -1: none
        HitPart part = HitPart::none;
    };

    // The last analysed end-point sets of one bar, a ring of 12 that rolls once per update.
    struct BarTrail
    {
        static constexpr int capacity = 12;
        float points[capacity][4] = {}; // x1, y1, x2, y2, normalised
        int head = 0;                   // the newest entry
        int count = 0;                  // filled entries, at most capacity
    };

    VideoCanvas (juce::AudioProcessorValueTreeState& parameters, crv::VideoDecoder& decoder);
    ~VideoCanvas() override;

    // Called with a bar index when the user selects or switches on a bar.
    std::function<void (int)> onBarSelected;
    // Called once per dropped file, in drop order; the editor decides what each file becomes.
    std::function<void (const juce::File&)> onFileDropped;

    // The editor's 30 Hz tick: the newest analysis, the trails, and the frame if a new one arrived.
    // Repaints everything for a new frame, otherwise only the bars that draw differently (their
    // line, dots or trail), so a still picture with still bars and faded trails repaints nothing.
    void update (const AnalysisSnapshot& snapshot);
    // Forgets the bars' recent places, so that no trail joins a place from before a pause.
    void clearTrails();
    // Selects a bar without reporting it through onBarSelected.
    void setSelectedBar (int bar);
    int getSelectedBar() const noexcept { return selectedBar; }

    // The frame's rectangle in the component, fitted and centred, not rounded to whole pixels.
    juce::Rectangle<float> getVideoBounds() const;
    BarHit hitTestBars (juce::Point<float> position) const;

    const juce::Image& getFrameImage() const noexcept { return frameImage; }
    const AnalysisSnapshot& getAnalysis() const noexcept { return analysis; }

    // Copies a frame into image when its sequence differs from sequence, re-creating the image only
    // when the size changed; a missing or inconsistent frame leaves a null image and sequence 0.
    static void copyFrameIntoImage (const crv::VideoFrame* frame, juce::Image& image, std::uint64_t& sequence);

    // The bar menu's items for a bar: its Detection and Sweep submenus, Centre and Remove.
    juce::PopupMenu createBarMenu (int bar) const;
    // What a menu choice does; nothing once the canvas is gone or for a dismissed menu (result 0).
    static void applyBarMenuResult (juce::Component::SafePointer<VideoCanvas> canvas, int bar, int result);

    enum MenuIds
    {
        centreItem = 1,
        removeItem = 2,
        detectionItemBase = 100,
        sweepItemBase = 200
    };

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

protected:
    // Opens the bar menu; callback receives the chosen item id (0 when dismissed). Asynchronous, at
    // the mouse position. A seam for the tests, which cannot open a menu window headless.
    virtual void launchBarMenu (juce::PopupMenu menu, std::function<void (int)> callback);

private:
    using NamedValue = std::pair<const char*, float>;

    void updateFrameImage();
    // Paints the stage (well, frame, placeholder, bars) where it meets area, under the current clip.
    void paintStage (juce::Graphics& g, juce::Rectangle<float> area);
    juce::Rectangle<float> barExtent (int bar) const;
    juce::Point<float> toCanvas (float u, float v) const;
    juce::Point<float> toNormalised (juce::Point<float> position) const;

    void drawPlaceholder (juce::Graphics& g, juce::Rectangle<float> r) const;
    void drawBar (juce::Graphics& g, int bar) const;
    // The quadrilateral a sliding bar's trail fills, from an old place (q) to the present one (p),
    // in canvas pixels; none for a bar that stands, turns or moved further than its own length.
    struct TrailShape
    {
        bool present = false;
        juce::Point<float> q1, q2, p1, p2;
        bool operator== (const TrailShape& o) const
        {
            return present == o.present && (! present || (q1 == o.q1 && q2 == o.q2 && p1 == o.p1 && p2 == o.p2));
        }
    };
    TrailShape trailShape (int bar) const;
    // Emphasis: 1 for the selected bar, 0.8 under the mouse, 0.55 otherwise.
    float emphasisOf (int bar) const;
    static juce::Colour unlitDotColour (float value, float emphasis);
    static bool barDrawsDifferently (const BarSnapshot& a, const BarSnapshot& b, float emphasis);
    void drawTrail (juce::Graphics& g, int bar, float emphasis) const;
    void drawHandle (juce::Graphics& g, juce::Point<float> centre, bool hot, float radius, bool selected) const;
    static void glowDot (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour);
    static void strokeLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float width,
                            juce::Colour colour);

    float readBarParameter (int bar, const char* name) const;
    void setBarParameter (int bar, const char* name, float value);
    void beginBarGestures (int bar, std::initializer_list<const char*> names);
    void endBarGestures();
    void setBarParametersWithGestures (int bar, std::initializer_list<NamedValue> values);
    void showBarMenu (int bar);

    juce::AudioProcessorValueTreeState& parameters;
    crv::VideoDecoder& decoder;
    AnalysisSnapshot analysis;
    juce::Image frameImage;
    std::uint64_t frameSequence = 0; // sequence of the frame in frameImage; 0 for none
    DimmedFrameCache displayImage;   // frameImage over the video rectangle in display pixels, dimmed
    int selectedBar = 0;             // drawn last and with full emphasis
    bool fileDragOver = false;       // an accepted file drag is over the canvas
    BarTrail trails[numBars];
    HitPart dragPart = HitPart::none;
    int dragBar = -1;
    float dragStartX = 0, dragStartY = 0;           // normalised mouse position at the press
    float dragCentreX = 0, dragCentreY = 0;         // analysed bar centre at the press
    float dragStartParamX = 0, dragStartParamY = 0; // the bar's "x" and "y" at the press
    std::vector<juce::RangedAudioParameter*> gestureParameters; // with an open change gesture
    int hoverBar = -1;
    HitPart hoverPart = HitPart::none;
    OwnedPopupMenu barMenu { *this };

    // The segment dots and the glow of an open gate, drawn from images made once.
    struct SegmentDots
    {
        DotSprite unlit, lit, smallGlow, largeGlow;
    };
    const SegmentDots dots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VideoCanvas)
};
} // namespace crv::ui
