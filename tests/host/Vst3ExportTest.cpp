// An export against playback, through the built Corvalune.vst3 in a headless VST3 host. A host
// exports offline, as fast as the plug-in takes the blocks, and tells the plug-in so; the notes and
// controllers must come out where playback in real time puts them, and must not depend on how
// fast the machine is.
//
// The clips: black, with a white stripe from 1 s on in the top half that steps one segment to the
// right every 0.25 s, and a colour ramp in the bottom half (red 255 t / 3, blue 255 (1 - t / 3)),
// at 640 x 360 and at 3840 x 2160 60 fps.

#include "HostSession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using crv::hosttest::HostSession;
using crv::hosttest::MidiRecord;
using crv::hosttest::Rendering;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double blockSeconds = blockSize / rate;
constexpr double renderSeconds = 2.5;
constexpr double stripeStart = 1.0;
constexpr double stepSeconds = 0.25;
constexpr double rampSeconds = 3.0;

struct ExportClip
{
    const char* name;
    int width, height, fps;
};

std::ostream& operator<<(std::ostream& os, const ExportClip& c) { return os << c.name; }

// Drawn small and scaled up without filtering, so that every size shows the same picture; a key
// frame every second.
juce::File makeClip(const ExportClip& clip)
{
    static const crv::testing::TempFolder folder("corvalune-export-clips");
    const auto file = folder[juce::String(clip.name) + ".mp4"];
    if (file.existsAsFile())
        return file;
    // stripeStart, stepSeconds and rampSeconds written out: from 1 s on the stripe lights segment
    // k = floor((t - 1) * 4).
    const juce::String stripe = "if(gte(T,1)*eq(floor(X/10),floor((T-1)*4)),255,0)";
    const juce::String fps(clip.fps);
    const juce::String source = "color=c=black:s=160x90:r=" + fps + ":d=3,format=gbrp,geq=r='if(lt(Y,H/2)," +
                                stripe + ",255*T/3)':g='if(lt(Y,H/2)," + stripe + ",0)':b='if(lt(Y,H/2)," +
                                stripe + ",255*(1-T/3))',scale=" + juce::String(clip.width) + ":" +
                                juce::String(clip.height) + ":flags=neighbor";
    crv::testing::runFfmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-crf",
                             "12", "-g", fps, "-pix_fmt", "yuv420p", file.getFullPathName()});
    return file;
}

struct Render
{
    bool ok = false;
    std::vector<MidiRecord> midi; // from the start of play on
    double wallSeconds = 0.0;     // the rendering itself
    double latestBlockMs = 0.0;   // in real time: the longest the host was late with a block
};

// A starved machine: the calling thread, and every thread it starts from now on (the plug-in's
// analyser and decoder threads, FFmpeg's), confined to one processor, which three busy threads
// share with them.
class StarvedMachine
{
public:
    StarvedMachine()
    {
        sched_getaffinity(0, sizeof(previous), &previous);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &previous))
            {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof(one), &one);
        for (auto& t : spinners)
            t = std::thread(
                [this]
                {
                    while (!stop.load(std::memory_order_relaxed))
                    {
                    }
                });
    }

    ~StarvedMachine()
    {
        stop = true;
        for (auto& t : spinners)
            t.join();
        sched_setaffinity(0, sizeof(previous), &previous);
    }

private:
    cpu_set_t previous;
    std::atomic<bool> stop{false};
    std::thread spinners[3];
};

Render render(const juce::File& clip, Rendering rendering)
{
    Render r;
    HostSession s(rate, blockSize, {}, rendering);
    if (!s.loaded() || !s.restore(crv::hosttest::sessionValues(), clip))
        return r;
    s.playHead.positionSamples = 0;
    if (rendering == Rendering::realTime)
    {
        // Playback starts once the picture shows: the transport stands at 0 until the ramp's
        // controllers arrive.
        s.playHead.playing = false;
        if (!s.runUntil([&] { return !s.midi.empty(); }, 15.0, [] { return blockSize; }))
            return r;
        s.midi.clear();
        s.latestBlockMs = 0.0;
    }
    s.playHead.playing = true;
    const auto started = std::chrono::steady_clock::now();
    s.run(renderSeconds, [] { return blockSize; });
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.midi = s.midi;
    r.latestBlockMs = s.latestBlockMs;
    r.ok = true;
    return r;
}

// Host time of the first note-on of each note.
std::map<int, double> firstNoteOns(const std::vector<MidiRecord>& midi)
{
    std::map<int, double> first;
    for (const auto& m : midi)
        if (m.message.isNoteOn() && first.count(m.message.getNoteNumber()) == 0)
            first[m.message.getNoteNumber()] = m.hostSeconds;
    return first;
}

// Host time at which each value of one controller was first sent, once the ramp has moved.
std::map<int, double> firstControllerValues(const std::vector<MidiRecord>& midi, int number)
{
    std::map<int, double> first;
    for (const auto& m : midi)
        if (m.message.isController() && m.message.getControllerNumber() == number && m.hostSeconds >= 0.1 &&
            first.count(m.message.getControllerValue()) == 0)
            first[m.message.getControllerValue()] = m.hostSeconds;
    return first;
}

// When the picture lights a note's segment: the first frame at or after its step.
double pictureSeconds(int note, int fps)
{
    const double step = stripeStart + (note - crv::hosttest::lowestNote) * stepSeconds;
    return std::ceil(step * fps - 1e-9) / fps;
}

// The latest an export's note comes after its picture: the first pass (every 10 ms) at or after
// the picture requests its frame, the next analyses it, and the block after that reads it.
constexpr double latestNoteSeconds = 0.020 + blockSeconds;

bool withinOneBlock(double seconds) { return std::abs(seconds) <= blockSeconds + 1e-9; }

// Where an export and a playback differ by more than one block. A loaded machine can make playback
// late; and while it holds the host's blocks back, the analyser's clock runs on from the last one,
// so the frames come early to the blocks that follow. A playback that is only ever late, or whose
// host stalled for half a block, may be played again.
constexpr double stalledBlockMs = 500.0 * blockSeconds;

struct Differences
{
    std::string lines;
    bool onlyPlaybackLate = true;

    void add(const std::string& line, double exportMinusPlayback)
    {
        lines += line + "\n";
        onlyPlaybackLate = onlyPlaybackLate && exportMinusPlayback < 0.0;
    }
};

Differences compare(const Render& exported, const Render& playback)
{
    Differences found;
    const auto played = firstNoteOns(playback.midi);
    for (const auto& [note, seconds] : firstNoteOns(exported.midi))
    {
        const auto it = played.find(note);
        const double difference = it != played.end() ? seconds - it->second : -1.0;
        if (!withinOneBlock(difference))
            found.add("note " + std::to_string(note) + ": export " + std::to_string(seconds) +
                          " s, playback " +
                          (it != played.end() ? std::to_string(it->second) + " s" : std::string("none")),
                      difference);
    }

    // The ramps step about every other frame, and playback sees a frame a pass late now and then:
    // a controller's values come within one block of playback's in the middle and three in four.
    for (const int number : {crv::hosttest::redController, crv::hosttest::blueController})
    {
        const auto playedValues = firstControllerValues(playback.midi, number);
        std::vector<double> differences;
        for (const auto& [value, seconds] : firstControllerValues(exported.midi, number))
            if (const auto it = playedValues.find(value); it != playedValues.end())
                differences.push_back(seconds - it->second);
        const auto name = "controller " + std::to_string(number);
        if (differences.size() < 40)
        {
            found.add(name + ": " + std::to_string(differences.size()) + " values in common", -1.0);
            continue;
        }
        std::sort(differences.begin(), differences.end());
        const double median = differences[differences.size() / 2];
        if (!withinOneBlock(median))
            found.add(name + ": the median value " + std::to_string(median) + " s apart", median);
        std::vector<double> outside;
        std::copy_if(differences.begin(), differences.end(), std::back_inserter(outside),
                     [](double d) { return !withinOneBlock(d); });
        if (4 * outside.size() > differences.size())
            found.add(name + ": " + std::to_string(outside.size()) + " of " +
                          std::to_string(differences.size()) + " values more than one block apart",
                      outside[outside.size() / 2]);
    }
    return found;
}

class Vst3Export : public ::testing::TestWithParam<ExportClip>
{
protected:
    void SetUp() override
    {
        clip = makeClip(GetParam());
        ASSERT_TRUE(clip.existsAsFile()) << "FFmpeg could not write the clip";
    }

    juce::File clip;
};

TEST_P(Vst3Export, NotesAndControllersComeWherePlaybackPutsThem)
{
    const auto exported = render(clip, Rendering::offline);
    ASSERT_TRUE(exported.ok);
    std::printf("the export took %.2f s of wall time\n", exported.wallSeconds);
    const auto notes = firstNoteOns(exported.midi);
    // The stripe lights a new segment every 0.25 s from 1 s on: six notes in 2.5 s.
    ASSERT_EQ(notes.size(), 6u);
    for (const auto& [note, seconds] : notes)
    {
        const double lag = seconds - pictureSeconds(note, GetParam().fps);
        EXPECT_GE(lag, 0.0) << "note " << note << " before its picture";
        EXPECT_LE(lag, latestNoteSeconds) << "note " << note << " after its picture";
    }

    // The ramps' controllers say which picture they come from, give or take the few steps the
    // colour conversions cost (a quarter of a second of the ramp at most).
    int controllers = 0;
    for (const auto& m : exported.midi)
        if (m.message.isController())
        {
            ++controllers;
            const double value = m.message.getControllerValue() / 127.0;
            const double picture =
                (m.message.getControllerNumber() == crv::hosttest::redController ? value : 1.0 - value) *
                rampSeconds;
            EXPECT_NEAR(m.hostSeconds, picture, 0.25) << m.message.getDescription();
        }
    EXPECT_GE(controllers, 100);
    Differences found;
    bool loaded = false;
    for (int playback = 1; playback <= 3; ++playback)
    {
        const auto played = render(clip, Rendering::realTime);
        ASSERT_TRUE(played.ok);
        std::printf("playback %d: the host was up to %.1f ms late with a block\n", playback, played.latestBlockMs);
        for (const auto& [note, seconds] : firstNoteOns(played.midi))
            std::printf("note %d: export %.4f s, playback %.4f s\n", note,
                        notes.count(note) ? notes.at(note) : -1.0, seconds);
        found = compare(exported, played);
        loaded = played.latestBlockMs > stalledBlockMs || found.onlyPlaybackLate;
        if (found.lines.empty() || !loaded)
            break;
        std::printf("playback %d fell behind:\n%s", playback, found.lines.c_str());
    }
    // A machine this loaded (or a sanitizer's slowness) plays nothing in real time: there is no
    // playback to compare with. The export's own times were checked against the picture above.
    if (!found.lines.empty() && loaded)
        GTEST_SKIP() << "three playbacks in a row fell behind the picture:\n" << found.lines;
    EXPECT_TRUE(found.lines.empty()) << found.lines;
}

TEST_P(Vst3Export, AStarvedMachineExportsTheSameMidi)
{
    const auto free = render(clip, Rendering::offline);
    ASSERT_TRUE(free.ok);
    std::optional<Render> starved;
    {
        const StarvedMachine starvedMachine;
        starved = render(clip, Rendering::offline);
    }
    ASSERT_TRUE(starved->ok);
    std::printf("export %.2f s, starved %.2f s of wall time\n", free.wallSeconds, starved->wallSeconds);

    EXPECT_EQ(firstNoteOns(free.midi).size(), 6u);
    ASSERT_EQ(free.midi.size(), starved->midi.size());
    for (size_t i = 0; i < free.midi.size(); ++i)
    {
        const auto& a = free.midi[i];
        const auto& b = starved->midi[i];
        EXPECT_EQ(a.hostSeconds, b.hostSeconds) << "event " << i;
        EXPECT_EQ(a.message.getDescription(), b.message.getDescription()) << "event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, Vst3Export,
                         ::testing::Values(ExportClip{"Small640x360", 640, 360, 30},
                                           ExportClip{"Uhd3840x2160at60", 3840, 2160, 60}),
                         [](const ::testing::TestParamInfo<ExportClip>& param)
                         { return std::string(param.param.name); });

} // namespace
