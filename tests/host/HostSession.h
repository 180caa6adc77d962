#pragma once

// A small headless VST3 host around the built Corvalune.vst3: it loads the bundle, restores a state
// that names a clip and a sample, and plays blocks in real time against a host transport, keeping
// every MIDI event the plug-in sends and what its output looked like.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace crv::hosttest
{

// The clip every session plays, made with FFmpeg once per test program:
// - 160x90, 20 fps, 4 s, every frame a key frame (seeks land on the exact frame);
// - top half: black with a white stripe 10 px wide that steps to the right every 0.25 s: at video
//   time t it covers x from 10 k to 10 k + 10 with k = floor(4 t), so a 16-segment bar across the
//   top half lights segment k and nothing else;
// - bottom half: red 255 t / 4, no green, blue 255 (1 - t / 4), so a bar across it reads Red t / 4
//   and Blue 1 - t / 4.
struct Clip
{
    static constexpr double durationSeconds = 4.0;
    static constexpr double secondsPerSegment = 0.25;
    static constexpr int segments = 16;
};

// How a session reads the clips: bar 1 lies across the stripe (top half) and plays one chromatic
// note per segment from lowestNote on noteChannel, so a note says which segment is lit; bar 2 lies
// across the colour ramp (bottom half), never gates, and feeds the red and blue controllers on
// controllerChannel. Smoothing is off so that every pass shows the frame it measured. The plain
// parameter values for restore.
inline constexpr int lowestNote = 48;
inline constexpr int noteChannel = 5;
inline constexpr int controllerChannel = 9;
inline constexpr int redController = 20;  // slot 5's default number
inline constexpr int blueController = 22; // slot 7's default number
std::map<juce::String, float> sessionValues();

struct Media
{
    juce::File video;  // the clip above
    juce::File sample; // 2 s of a 220 Hz sine, stereo, 48 kHz
    bool ok = false;
};

// Made on first use in a temporary folder that lives until the program ends.
const Media& media();

// A host timeline: plays or stands, at a tempo, with its position in samples.
class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    double sampleRate = 48000.0;
    double bpm = 120.0;
    bool playing = true;
    juce::int64 positionSamples = 0;

    double seconds() const { return static_cast<double>(positionSamples) / sampleRate; }
};

struct MidiRecord
{
    double hostSeconds;    // host time of the event: block start plus its offset
    double sessionSeconds; // audio played before the event, the session's own clock
    juce::MidiMessage message;
};

// Where the host timeline stood: from `sessionSeconds` on it was at `hostSeconds`, advancing with
// the session while `playing`. A new point starts wherever the host jumped, stopped or started.
struct TimelinePoint
{
    double sessionSeconds;
    double hostSeconds;
    bool playing;
};

struct Layout
{
    enum class Input
    {
        stereo,
        mono,
        disabled
    };
    Input input = Input::stereo;
    bool monoOutput = false;
};

// How the host renders: in real time, each block when the wall clock reaches it, or offline (an
// export), telling the plug-in so and playing blocks as fast as it takes them.
enum class Rendering
{
    realTime,
    offline
};

// The host time at a moment of the session's clock.
double hostSecondsAt(const std::vector<TimelinePoint>& timeline, double sessionSeconds);

// JUCE's VST3 wrapper publishes each parameter under the hash of its string ID, top bit cleared.
juce::String vst3IdOf(const juce::String& id);

// The bundle this build made.
juce::File builtBundle();

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(double sampleRate, int blockSize);
// The same from another bundle (a build of another version, say).
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const juce::File& bundle, double sampleRate,
                                                      int blockSize);

// The plug-in's own state (JUCE binary XML of its parameter tree) inside a hosted instance's state,
// which JUCE's VST3 host wraps as "VST3PluginState" with the component's bytes in base64.
std::unique_ptr<juce::XmlElement> componentStateOf(juce::AudioPluginInstance& plugin);
std::unique_ptr<juce::XmlElement> componentStateOf(const juce::MemoryBlock& hostState);

// The hosted instance's state with the plug-in's own XML replaced by `componentXml`.
juce::MemoryBlock hostStateWith(juce::AudioPluginInstance& plugin, const juce::XmlElement& componentXml);

class HostSession
{
public:
    // The plug-in comes from `bundle`, or from this build's bundle when none is named.
    HostSession(double sampleRate, int maximumBlockSize, Layout layout = {},
                Rendering rendering = Rendering::realTime, const juce::File& bundle = {});
    ~HostSession();

    bool loaded() const { return plugin != nullptr && layoutAccepted; }

    // Restores the plug-in's state with the clip (or another video), the sample and the given plain
    // parameter values (in the units the parameter tree saves), then turns the message loop so
    // that the plug-in's 5 Hz timer reopens the files.
    bool restore(const std::map<juce::String, float>& plainValues, const juce::File& video = media().video);
    // The same with another video and sample.
    bool restoreWith(const juce::File& video, const juce::File& sample,
                     const std::map<juce::String, float>& plainValues);
    // The same with the paths given; it returns once the state is handed over, without waiting.
    bool restoreWithPaths(const juce::String& videoPath, const juce::String& samplePath,
                          const std::map<juce::String, float>& plainValues);

    // Plays one block at the play head's position and advances the play head when it plays. In
    // real time it waits first until the wall clock has caught up with the block's start: the
    // plug-in's analyser runs on the real clock.
    void processBlock(int numSamples);

    // Plays blocks for `seconds` of host time, their sizes from `blockSize` (a fixed 480 when empty).
    void run(double seconds, const std::function<int()>& blockSize = {});

    // Plays blocks until `condition` holds or `limitSeconds` have passed; returns the condition.
    bool runUntil(const std::function<bool()>& condition, double limitSeconds,
                  const std::function<int()>& blockSize = {});

    // Sets a hosted parameter by its normalised value; the host delivers it with the next block.
    void setNormalised(const juce::String& id, float normalised);

    HostPlayHead playHead;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<MidiRecord> midi;
    std::vector<TimelinePoint> timeline;

    double hostSecondsAt(double sessionSeconds) const;

    // What the output held over all blocks.
    double sumOfSquares = 0.0;
    juce::int64 outputSamples = 0;
    juce::int64 nonFiniteSamples = 0;
    juce::int64 blocks = 0;
    // In real time, the most a block started after the wall clock had reached it: how long a loaded
    // machine stalled the host meanwhile, the plug-in's analyser clock running on.
    double latestBlockMs = 0.0;

    double rms() const { return outputSamples > 0 ? std::sqrt(sumOfSquares / outputSamples) : 0.0; }

private:
    int maxBlock;
    Rendering rendering;
    bool layoutAccepted = false;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midiBuffer;
    juce::int64 samplesPlayed = 0;
    double wallStartMs = 0.0;
    double inputPhase = 0.0;
};

} // namespace crv::hosttest
