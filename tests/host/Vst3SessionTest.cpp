// The whole sound path of the built Corvalune.vst3 in a headless VST3 host: a restored state names
// a clip and a sample, the host plays its timeline in real time, and what comes out (notes,
// controllers, audio, the saved state) must follow the picture and the host's clock.

#include "HostSession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace
{

using crv::hosttest::Clip;
using crv::hosttest::HostSession;
using crv::hosttest::Layout;
using crv::hosttest::MidiRecord;

using crv::hosttest::blueController;
using crv::hosttest::controllerChannel;
using crv::hosttest::lowestNote;
using crv::hosttest::noteChannel;
using crv::hosttest::redController;
using crv::hosttest::sessionValues;

// The video time the host time implies: speed 1, no offset, looped over the clip.
double videoTimeAt(double hostSeconds)
{
    const double t = std::fmod(hostSeconds, Clip::durationSeconds);
    return t < 0.0 ? t + Clip::durationSeconds : t;
}

// A video time difference folded into half a clip either way.
double foldSeconds(double seconds)
{
    while (seconds >= Clip::durationSeconds / 2)
        seconds -= Clip::durationSeconds;
    while (seconds < -Clip::durationSeconds / 2)
        seconds += Clip::durationSeconds;
    return seconds;
}

// Generous, since the machine may be loaded: the picture may show up to about two segments late,
// and a little early (the analyser catches up on the time since the last block).
constexpr double earliestLag = -0.12;
constexpr double latestLag = 0.6;

// How long before an event (on the session's clock) the host timeline implied a video time that
// shows what the event says, from `pictureFrom` to `pictureTo` give or take `tolerance`: the lag of
// the picture behind the host. Looking back along the timeline rather than at the host's present
// keeps a frame decoded just before a jump from counting as wrong. Empty when the host implied no
// such time within the allowed lag.
std::optional<double> lagBehindHost(const std::vector<crv::hosttest::TimelinePoint>& timeline,
                                    double sessionSeconds, double pictureFrom, double pictureTo,
                                    double tolerance)
{
    const double centre = 0.5 * (pictureFrom + pictureTo);
    const double halfWidth = 0.5 * (pictureTo - pictureFrom) + tolerance;
    for (double lag = earliestLag; lag <= latestLag; lag += 0.002)
    {
        const double host = crv::hosttest::hostSecondsAt(timeline, sessionSeconds - lag);
        if (std::abs(foldSeconds(videoTimeAt(host) - centre)) <= halfWidth)
            return lag;
    }
    return std::nullopt;
}

// What the host implied at the event itself, for the failure message.
double presentLag(const std::vector<crv::hosttest::TimelinePoint>& timeline, double sessionSeconds,
                  double pictureSeconds)
{
    return foldSeconds(videoTimeAt(crv::hosttest::hostSecondsAt(timeline, sessionSeconds)) - pictureSeconds);
}

struct NoteLedger
{
    int noteOns = 0;
    int noteOffs = 0;
    int offsWithoutOn = 0;
    std::map<std::pair<int, int>, int> sounding;

    void add(const juce::MidiMessage& m)
    {
        const auto key = std::make_pair(m.getChannel(), m.getNoteNumber());
        if (m.isNoteOn())
        {
            ++noteOns;
            ++sounding[key];
        }
        else if (m.isNoteOff())
        {
            ++noteOffs;
            if (sounding[key] == 0)
                ++offsWithoutOn;
            else
                --sounding[key];
        }
    }

    int hanging() const
    {
        int n = 0;
        for (const auto& [key, count] : sounding)
            n += count;
        return n;
    }
};

bool isNoteOn(const MidiRecord& r) { return r.message.isNoteOn(); }

int countNoteOns(const std::vector<MidiRecord>& midi)
{
    return static_cast<int>(std::count_if(midi.begin(), midi.end(), isNoteOn));
}

//==============================================================================
// One session, played once per test program: the timeline stands at 1.3 s until the picture shows
// there, plays to 2.9 s, jumps back to 0.4 s and plays to 2.0 s.
struct SessionRecord
{
    bool loaded = false;
    bool restored = false;
    bool showedStartPosition = false;
    std::vector<MidiRecord> midi;
    std::vector<crv::hosttest::TimelinePoint> timeline;
    size_t playStart = 0; // first event after the transport started
    size_t jumpStart = 0; // first event after the jump back
    double rms = 0.0;
    juce::int64 nonFinite = 0;
    juce::MemoryBlock savedState;
    std::map<juce::String, float> savedValues; // hosted parameters by VST3 ID, normalised
};

constexpr double startSeconds = 1.3;
constexpr double jumpSeconds = 0.4;
constexpr double playSeconds = 1.6;

int segmentAt(double videoSeconds)
{
    return static_cast<int>(std::floor(videoSeconds / Clip::secondsPerSegment));
}

std::map<juce::String, float> hostedValues(juce::AudioPluginInstance& plugin)
{
    std::map<juce::String, float> values;
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            values[hosted->getParameterID()] = p->getValue();
    return values;
}

const SessionRecord& session()
{
    static const SessionRecord record = []
    {
        SessionRecord r;
        HostSession s(48000.0, 512);
        r.loaded = s.loaded();
        if (!r.loaded)
            return r;
        r.restored = s.restore(sessionValues());
        if (!r.restored)
            return r;

        s.playHead.positionSamples = static_cast<juce::int64>(startSeconds * 48000.0);
        s.playHead.playing = false;
        const int expectedNote = lowestNote + segmentAt(startSeconds);
        r.showedStartPosition = s.runUntil(
            [&]
            {
                return std::any_of(s.midi.begin(), s.midi.end(),
                                   [&](const MidiRecord& m) {
                                       return m.message.isNoteOn() &&
                                              m.message.getNoteNumber() == expectedNote;
                                   });
            },
            15.0);

        r.playStart = s.midi.size();
        s.playHead.playing = true;
        s.run(playSeconds);

        r.jumpStart = s.midi.size();
        s.playHead.positionSamples = static_cast<juce::int64>(jumpSeconds * 48000.0);
        s.run(playSeconds);

        r.midi = s.midi;
        r.timeline = s.timeline;
        r.rms = s.rms();
        r.nonFinite = s.nonFiniteSamples;
        s.plugin->getStateInformation(r.savedState);
        r.savedValues = hostedValues(*s.plugin);
        return r;
    }();
    return record;
}

class Vst3Session : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(crv::hosttest::media().ok) << "FFmpeg or the WAV writer failed";
        const auto& r = session();
        ASSERT_TRUE(r.loaded);
        ASSERT_TRUE(r.restored) << "the state did not take the clip, the sample and the session values";
    }
};

TEST_F(Vst3Session, VideoClockFollowsTheHostPositionAndItsJumps)
{
    const auto& r = session();
    // Standing at 1.3 s, the picture of 1.3 s (segment 5) shows: the clock takes the host's position
    // even while the transport stands.
    ASSERT_TRUE(r.showedStartPosition) << "no note for segment " << segmentAt(startSeconds);

    const struct
    {
        const char* phase;
        size_t from, to;
        double hostFrom;
    } phases[] = {{"playing from 1.3 s", r.playStart, r.jumpStart, startSeconds},
                  {"after the jump to 0.4 s", r.jumpStart, r.midi.size(), jumpSeconds}};
    for (const auto& phase : phases)
    {
        SCOPED_TRACE(phase.phase);
        std::vector<int> segments;
        for (size_t i = phase.from; i < phase.to; ++i)
        {
            const auto& event = r.midi[i];
            if (!event.message.isNoteOn())
                continue;
            const int segment = event.message.getNoteNumber() - lowestNote;
            segments.push_back(segment);
            // The stripe lights segment k from k / 4 s of video to (k + 1) / 4 s.
            const double picture = segment * Clip::secondsPerSegment;
            EXPECT_TRUE(lagBehindHost(r.timeline, event.sessionSeconds, picture,
                                      picture + Clip::secondsPerSegment, 0.03)
                            .has_value())
                << "segment " << segment << " at host " << event.hostSeconds << " s, "
                << presentLag(r.timeline, event.sessionSeconds, picture) << " s behind";
        }
        // 1.6 s of play cross six segment boundaries; a late start or a slow decoder may miss one or two.
        EXPECT_GE(segments.size(), 4u);
        // The stripe only moves right while the host plays forward.
        for (size_t i = 1; i < segments.size(); ++i)
            EXPECT_GT(segments[i], segments[i - 1]);
        if (!segments.empty())
        {
            EXPECT_LE(segments.front(), segmentAt(phase.hostFrom) + 2);
        }
    }
}

TEST_F(Vst3Session, GatedSegmentsPlayPairedNotesOnTheBarChannel)
{
    const auto& r = session();
    NoteLedger ledger;
    for (const auto& event : r.midi)
    {
        if (!event.message.isNoteOnOrOff())
            continue;
        EXPECT_EQ(event.message.getChannel(), noteChannel);
        if (event.message.isNoteOn())
        {
            EXPECT_EQ(event.message.getVelocity(), 100);
            // One segment is lit at a time. Where the stripe jumps left (the jump back), the new
            // segment's note may start in the same pass just before the old one ends.
            EXPECT_LE(ledger.hanging(), 1)
                << "note " << event.message.getNoteNumber() << " at " << event.hostSeconds << " s";
        }
        ledger.add(event.message);
    }
    EXPECT_GE(ledger.noteOns, 8);
    EXPECT_EQ(ledger.offsWithoutOn, 0);
    // The last lit segment still sounds when the session ends; everything before it was released.
    EXPECT_LE(ledger.hanging(), 1);
    EXPECT_EQ(ledger.noteOffs, ledger.noteOns - ledger.hanging());
}

TEST_F(Vst3Session, ControllersFollowTheColourOfTheirBar)
{
    const auto& r = session();
    int reds = 0, blues = 0;
    int lowest = 127, highest = 0;
    for (size_t i = r.playStart; i < r.midi.size(); ++i)
    {
        const auto& m = r.midi[i].message;
        if (!m.isController())
            continue;
        // Only the two slots that are on send, each on the channel of its bar.
        EXPECT_EQ(m.getChannel(), controllerChannel);
        const int number = m.getControllerNumber();
        const double value = m.getControllerValue() / 127.0;
        std::optional<double> pictureSeconds;
        if (number == redController)
        {
            ++reds;
            pictureSeconds = value * Clip::durationSeconds;
            lowest = std::min(lowest, m.getControllerValue());
            highest = std::max(highest, m.getControllerValue());
        }
        else if (number == blueController)
        {
            ++blues;
            pictureSeconds = (1.0 - value) * Clip::durationSeconds;
        }
        else
        {
            ADD_FAILURE() << "controller " << number;
            continue;
        }
        // The ramps move 127 steps in 4 s; rounding and colour conversion cost a few steps.
        const auto& event = r.midi[i];
        EXPECT_TRUE(lagBehindHost(r.timeline, event.sessionSeconds, *pictureSeconds, *pictureSeconds, 0.1)
                        .has_value())
            << "controller " << number << " = " << m.getControllerValue() << " at host " << event.hostSeconds
            << " s, " << presentLag(r.timeline, event.sessionSeconds, *pictureSeconds) << " s behind";
    }
    // 3.2 s of ramps: a change every frame or two.
    EXPECT_GE(reds, 20);
    EXPECT_GE(blues, 20);
    EXPECT_GE(highest - lowest, 40);
}

TEST_F(Vst3Session, OutputCarriesTheGrainsOfTheSample)
{
    const auto& r = session();
    EXPECT_EQ(r.nonFinite, 0);
    EXPECT_GT(r.rms, 1.0e-3);
}

TEST_F(Vst3Session, StateSavedInTheHostRestoresParametersAndPathsInASecondInstance)
{
    const auto& r = session();
    const auto saved = crv::hosttest::componentStateOf(r.savedState);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("videoPath"), crv::hosttest::media().video.getFullPathName());
    EXPECT_EQ(saved->getStringAttribute("samplePath"), crv::hosttest::media().sample.getFullPathName());

    HostSession second(48000.0, 512);
    ASSERT_TRUE(second.loaded());
    second.plugin->setStateInformation(r.savedState.getData(), static_cast<int>(r.savedState.getSize()));
    crv::testing::runMessageLoop(500); // the files reopen on the timer

    const auto values = hostedValues(*second.plugin);
    ASSERT_EQ(values.size(), r.savedValues.size());
    for (const auto& [id, value] : r.savedValues)
        EXPECT_NEAR(values.at(id), value, 1e-6f) << "parameter " << id;
    // Not just the defaults twice: the session's own values came across.
    EXPECT_NEAR(values.at(crv::hosttest::vst3IdOf("bar1_channel")), (noteChannel - 1) / 15.0f, 1e-6f);
    EXPECT_NEAR(values.at(crv::hosttest::vst3IdOf("cc7_on")), 1.0f, 1e-6f);

    const auto restored = crv::hosttest::componentStateOf(*second.plugin);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getStringAttribute("videoPath"), crv::hosttest::media().video.getFullPathName());
    EXPECT_EQ(restored->getStringAttribute("samplePath"), crv::hosttest::media().sample.getFullPathName());
    for (const auto& [id, plain] : sessionValues())
    {
        const auto* param = restored->getChildByAttribute("id", id);
        ASSERT_NE(param, nullptr) << id;
        EXPECT_NEAR(param->getDoubleAttribute("value"), plain, 1e-6) << id;
    }

    // And the second instance plays the reopened files: sound, and notes from the picture.
    second.playHead.positionSamples = static_cast<juce::int64>(startSeconds * 48000.0);
    EXPECT_TRUE(second.runUntil([&] { return countNoteOns(second.midi) >= 2; }, 15.0));
    EXPECT_GT(second.rms(), 1.0e-4);
}

//==============================================================================
// The same session under the conditions a host may impose. Each must play without a crash or a
// non-finite sample, and switching MIDI off mid-run must end every note it started.
struct Case
{
    const char* name;
    double sampleRate = 48000.0;
    Layout layout{};
    bool playing = true;
    int fixedBlock = 0; // 0: seeded random sizes from 1 to 4,096
    juce::int64 seed = 0;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class Vst3SessionUnder : public ::testing::TestWithParam<Case>
{
};

TEST_P(Vst3SessionUnder, PlaysCleanlyAndEndsEveryNoteWhenMidiStops)
{
    ASSERT_TRUE(crv::hosttest::media().ok);
    const auto& c = GetParam();
    constexpr int maxBlock = 4096;
    HostSession s(c.sampleRate, maxBlock, c.layout);
    ASSERT_TRUE(s.loaded()) << "layout refused";
    const int outputs = c.layout.monoOutput ? 1 : 2;
    const int inputs = c.layout.input == Layout::Input::disabled ? 0
                       : c.layout.input == Layout::Input::mono   ? 1
                                                                 : 2;
    EXPECT_EQ(s.plugin->getTotalNumOutputChannels(), outputs);
    EXPECT_EQ(s.plugin->getTotalNumInputChannels(), inputs);
    ASSERT_TRUE(s.restore(sessionValues()));

    juce::Random random(c.seed);
    const std::function<int()> blockSize = [&]
    {
        if (c.fixedBlock > 0)
            return c.fixedBlock;
        // Half of them short, where per-block rounding and offsets bite.
        return random.nextBool() ? 1 + random.nextInt(64) : 1 + random.nextInt(maxBlock);
    };

    s.playHead.positionSamples = static_cast<juce::int64>(startSeconds * c.sampleRate);
    s.playHead.playing = c.playing;
    ASSERT_TRUE(s.runUntil([&] { return countNoteOns(s.midi) >= 1; }, 15.0, blockSize)) << "no note at all";
    s.run(0.8, blockSize);

    s.setNormalised("midi_on", 0.0f);
    const size_t midiOff = s.midi.size();
    s.run(0.5, blockSize);

    EXPECT_EQ(s.nonFiniteSamples, 0);
    EXPECT_GT(s.rms(), 1.0e-4);

    NoteLedger ledger;
    for (const auto& event : s.midi)
        ledger.add(event.message);
    EXPECT_GE(ledger.noteOns, 1);
    EXPECT_EQ(ledger.offsWithoutOn, 0);
    EXPECT_EQ(ledger.hanging(), 0);
    EXPECT_EQ(ledger.noteOffs, ledger.noteOns);
    for (size_t i = midiOff; i < s.midi.size(); ++i)
        EXPECT_FALSE(s.midi[i].message.isNoteOn())
            << "note-on at " << s.midi[i].hostSeconds << " s after MIDI off";
}

Layout layout(Layout::Input input, bool monoOutput) { return Layout{input, monoOutput}; }

INSTANTIATE_TEST_SUITE_P(
    HostConditions, Vst3SessionUnder,
    ::testing::Values(Case{"Stereo48kRandomBlocks", 48000.0, {}, true, 0, 1},
                      Case{"TransportStopped", 48000.0, {}, false, 0, 2},
                      Case{"SidechainDisabled", 48000.0, layout(Layout::Input::disabled, false), true, 0, 3},
                      Case{"MonoOutput", 48000.0, layout(Layout::Input::stereo, true), true, 0, 4},
                      Case{"MonoSidechainMonoOutput", 48000.0, layout(Layout::Input::mono, true), true, 0, 5},
                      Case{"NoSidechainMonoOutput", 48000.0, layout(Layout::Input::disabled, true), true, 0,
                           6},
                      Case{"Rate44k1", 44100.0, {}, true, 0, 7}, Case{"Rate96k", 96000.0, {}, true, 0, 8},
                      Case{"OneSampleBlocks", 48000.0, {}, true, 1, 0},
                      Case{"LargestBlocks", 48000.0, {}, true, 4096, 0}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Layouts a host may offer but the plug-in cannot serve are refused, and the instance keeps its own.
TEST(Vst3Layouts, RefusesOutputsOtherThanMonoOrStereo)
{
    auto plugin = crv::hosttest::loadPlugin(48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    const auto before = plugin->getBusesLayout();
    for (const auto& output : {juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::create5point1()})
    {
        juce::AudioProcessor::BusesLayout wanted;
        wanted.inputBuses.add(juce::AudioChannelSet::stereo());
        wanted.outputBuses.add(output);
        EXPECT_FALSE(plugin->setBusesLayout(wanted)) << output.getDescription();
        EXPECT_EQ(plugin->getBusesLayout(), before) << output.getDescription();
    }
}

} // namespace
