// Loads the built Corvalune.vst3 through JUCE's VST3 hosting, headless, and checks what a VST3 host
// sees: the class, its buses, its parameters, a processed block and the state round trip.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <map>

namespace
{

namespace Vst = Steinberg::Vst;

juce::File bundle() { return juce::File(CORVALUNE_VST3_BUNDLE); }

// What JUCE's VST3 format is given: the bundle, except on Windows, where JUCE 7.0.5 loads only the
// module inside it.
juce::String pluginPath()
{
#if JUCE_WINDOWS
    return bundle()
        .getChildFile("Contents")
        .getChildFile("x86_64-win")
        .getChildFile(bundle().getFileName())
        .getFullPathName();
#else
    return bundle().getFullPathName();
#endif
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::PluginDescription* descriptionOut = nullptr)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, pluginPath());
    if (types.size() != 1)
        return nullptr;
    if (descriptionOut != nullptr)
        *descriptionOut = *types[0];
    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

// Every ID the plug-in registers, in its own order.
juce::StringArray allParameterIds()
{
    juce::StringArray ids{"video_sync", "video_speed", "video_offset", "video_loop",
                          "video_play", "scan_width",  "scan_smooth",  "scan_hysteresis"};
    for (int n = 1; n <= 4; ++n)
        for (auto* s : {"on", "mode", "x", "y", "angle", "length", "segments", "threshold", "sweep", "rate",
                        "channel", "octave"})
            ids.add("bar" + juce::String(n) + "_" + s);
    ids.addArray({"midi_on", "midi_root", "midi_scale", "midi_low", "midi_high", "midi_pitch_src",
                  "midi_vel_src", "midi_vel_min", "midi_vel_max", "midi_trigger", "midi_grid", "midi_gate",
                  "midi_maxpoly", "midi_thru"});
    for (int k = 1; k <= 8; ++k)
        for (auto* s : {"on", "bar", "src", "num"})
            ids.add("cc" + juce::String(k) + "_" + s);
    ids.addArray({"gr_on",      "gr_source",     "gr_mode",     "gr_follow",    "gr_size",
                  "gr_density", "gr_pitch",      "gr_position", "gr_spray",     "gr_pan_spread",
                  "gr_reverse", "gr_pitch_rand", "gr_attack",   "gr_release",   "gr_gain",
                  "mod_bar",    "mod_density",   "mod_size",    "mod_position", "mod_pan",
                  "mod_cutoff", "mod_reso",      "mod_delay",   "mod_reverb",   "mod_pitch",
                  "flt_on",     "flt_type",      "flt_cutoff",  "flt_reso",     "dly_on",
                  "dly_div",    "dly_feedback",  "dly_mix",     "dly_pingpong", "rev_on",
                  "rev_size",   "rev_damp",      "rev_mix",     "rev_shimmer",  "out_gain"});
    return ids;
}

// JUCE's VST3 wrapper publishes each parameter under the hash of its string ID, top bit cleared.
juce::String vst3IdOf(const juce::String& id)
{
    return juce::String(static_cast<juce::uint32>(id.hashCode()) & 0x7fffffffu);
}

std::map<juce::String, juce::AudioProcessorParameter*> parametersByVst3Id(juce::AudioPluginInstance& plugin)
{
    std::map<juce::String, juce::AudioProcessorParameter*> map;
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            map[hosted->getParameterID()] = p;
    return map;
}

Vst::IComponent* componentOf(juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.getExtensions(visitor);
    return visitor.component;
}

juce::String toString(const Vst::String128 text)
{
    return juce::String(
        juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)));
}

TEST(Vst3Host, FindsOneInstrumentClass)
{
    ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
    juce::PluginDescription description;
    auto plugin = loadPlugin(&description);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(description.name, "Corvalune");
    EXPECT_EQ(description.version, "0.2.0");
    EXPECT_EQ(description.category, "Instrument|Synth");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(plugin->getName(), "Corvalune");
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_TRUE(plugin->producesMidi());
    EXPECT_DOUBLE_EQ(plugin->getTailLengthSeconds(), 8.0);
}

TEST(Vst3Host, SeesAnAuxiliarySidechainAnOutputAndMidiBothWays)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    auto* component = componentOf(*plugin);
    ASSERT_NE(component, nullptr);

    ASSERT_EQ(component->getBusCount(Vst::kAudio, Vst::kInput), 1);
    ASSERT_EQ(component->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kOutput), 1);

    Vst::BusInfo input{}, output{};
    ASSERT_EQ(component->getBusInfo(Vst::kAudio, Vst::kInput, 0, input), Steinberg::kResultOk);
    ASSERT_EQ(component->getBusInfo(Vst::kAudio, Vst::kOutput, 0, output), Steinberg::kResultOk);
    EXPECT_EQ(toString(input.name), "Sidechain");
    EXPECT_EQ(input.busType, Vst::kAux);
    EXPECT_EQ(input.channelCount, 2);
    EXPECT_EQ(toString(output.name), "Output");
    EXPECT_EQ(output.busType, Vst::kMain);
    EXPECT_EQ(output.channelCount, 2);
}

TEST(Vst3Host, PublishesAll142ParametersWithTheirDefaults)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    const auto byId = parametersByVst3Id(*plugin);
    const auto ids = allParameterIds();
    ASSERT_EQ(ids.size(), 142);

    for (const auto& id : ids)
    {
        const auto found = byId.find(vst3IdOf(id));
        ASSERT_NE(found, byId.end()) << id;
        // A fresh instance sits at its defaults.
        EXPECT_FLOAT_EQ(found->second->getValue(), found->second->getDefaultValue()) << id;
    }

    const struct
    {
        const char* id;
        const char* name;
        const char* defaultText;
    } cases[] = {
        {"video_sync", "Video Sync", "Host Timeline"},
        {"video_speed", "Video Speed", "1.00x"},
        {"scan_width", "Scan Width", "3 px"},
        {"bar1_on", "Bar 1 On", "On"},
        {"bar1_angle", "Bar 1 Angle", "-90\xc2\xb0"},
        {"bar4_octave", "Bar 4 Octave", "+1"},
        {"bar3_channel", "Bar 3 Channel", "3"},
        {"midi_scale", "Scale", "Minor Pentatonic"},
        {"midi_low", "Lowest Note", "C2"},
        {"cc1_src", "CC 1 Source", "Hue"},
        {"cc8_num", "CC 8 Number", "23"},
        {"gr_attack", "Attack", "30 ms"},
        {"gr_density", "Density", "25.0 /s"},
        {"mod_size", "Activity > Size", "-30%"},
        {"flt_cutoff", "Cutoff", "6.0 kHz"},
        {"dly_div", "Delay Time", "1/8D"},
        {"out_gain", "Output", "0.0 dB"},
    };
    for (const auto& c : cases)
    {
        auto* p = byId.at(vst3IdOf(c.id));
        EXPECT_EQ(p->getName(100), c.name) << c.id;
        EXPECT_EQ(p->getText(p->getDefaultValue(), 100), juce::String::fromUTF8(c.defaultText)) << c.id;
    }
}

TEST(Vst3Host, ProcessesABlockAndPassesMidiThrough)
{
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);

    const int channels = juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    ASSERT_GE(channels, 2);
    juce::AudioBuffer<float> buffer(channels, 512);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.25f, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(2, 60, static_cast<juce::uint8>(90)), 100);

    plugin->processBlock(buffer, midi);

    for (int ch = 0; ch < plugin->getTotalNumOutputChannels(); ++ch)
        EXPECT_EQ(buffer.getMagnitude(ch, 0, 512), 0.0f) << "channel " << ch;
    int noteOns = 0;
    for (const auto event : midi)
    {
        const auto message = event.getMessage();
        if (message.isNoteOn())
        {
            ++noteOns;
            EXPECT_EQ(message.getChannel(), 2);
            EXPECT_EQ(message.getNoteNumber(), 60);
            EXPECT_EQ(event.samplePosition, 100);
        }
    }
    EXPECT_EQ(noteOns, 1);
    plugin->releaseResources();
}

TEST(Vst3Host, StateSavedInOneInstanceRestoresInAnother)
{
    auto first = loadPlugin();
    ASSERT_NE(first, nullptr);
    const auto firstById = parametersByVst3Id(*first);
    const struct
    {
        const char* id;
        float normalised;
    } changes[] = {
        {"flt_cutoff", 0.25f}, {"bar2_on", 1.0f}, {"midi_scale", 2.0f / 18.0f}, {"cc5_num", 64.0f / 127.0f}};
    for (const auto& c : changes)
        firstById.at(vst3IdOf(c.id))->setValueNotifyingHost(c.normalised);

    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto second = loadPlugin();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto secondById = parametersByVst3Id(*second);
    for (const auto& id : allParameterIds())
    {
        const auto key = vst3IdOf(id);
        EXPECT_NEAR(secondById.at(key)->getValue(), firstById.at(key)->getValue(), 1e-6f) << id;
    }
    for (const auto& c : changes)
        EXPECT_NEAR(secondById.at(vst3IdOf(c.id))->getValue(), c.normalised, 1e-4f) << c.id;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
