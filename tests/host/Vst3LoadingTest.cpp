// Projects that name files the plug-in must handle with care, restored through the built
// Corvalune.vst3 as a host restores them: grain sources that only the video layer decodes, files
// that are no regular files or that lie about their size, and saves that a host makes from its
// own thread while a big clip is still opening.

#include "HostSession.h"
#include "TestSupport.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using crv::hosttest::HostSession;

const crv::testing::TempFolder& folder()
{
    static const crv::testing::TempFolder temp("corvalune-host-loading");
    return temp;
}

// The restored paths, as the plug-in saves them now.
std::pair<juce::String, juce::String> savedPaths(juce::AudioPluginInstance& plugin)
{
    const auto xml = crv::hosttest::componentStateOf(plugin);
    if (xml == nullptr)
        return {"no state", "no state"};
    return {xml->getStringAttribute("videoPath"), xml->getStringAttribute("samplePath")};
}

// A stream into memory, for IComponent::getState as a host calls it: from its own thread, without
// JUCE's hosting (whose getStateInformation waits for the message thread). The VST3 interfaces are
// never deleted through their base, which therefore has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MemoryStream final : public Steinberg::IBStream
{
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID requested, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(requested, Steinberg::IBStream::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(requested, Steinberg::FUnknown::iid))
        {
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; } // lives on the stack
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API read(void*, Steinberg::int32, Steinberg::int32*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* written) override
    {
        bytes.append(buffer, static_cast<size_t>(numBytes));
        if (written != nullptr)
            *written = numBytes;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32, Steinberg::int64*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* position) override
    {
        *position = static_cast<Steinberg::int64>(bytes.getSize());
        return Steinberg::kResultOk;
    }

    juce::MemoryBlock bytes;
};
#pragma GCC diagnostic pop

Steinberg::Vst::IComponent* componentOf(juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.getExtensions(visitor);
    return visitor.component;
}

// The paths in the plug-in's own state, saved straight from the component on the calling thread.
std::pair<juce::String, juce::String> componentPaths(Steinberg::Vst::IComponent& component)
{
    MemoryStream stream;
    if (component.getState(&stream) != Steinberg::kResultOk)
        return {"no state", "no state"};
    // JUCE's wrapper appends its private data; the binary XML header carries its own length.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(stream.bytes.getData(),
                                                            static_cast<int>(stream.bytes.getSize()));
    if (xml == nullptr)
        return {"no state", "no state"};
    return {xml->getStringAttribute("videoPath"), xml->getStringAttribute("samplePath")};
}

// A drone from the sample alone, so that the output is the grain source's sound.
const std::map<juce::String, float> droneOfTheSample{{"gr_on", 1.0f}, {"gr_mode", 0.0f}, {"gr_source", 0.0f}};

TEST(Vst3Loading, GrainSourcesThatOnlyTheVideoLayerDecodesPlayAfterARestore)
{
    const juce::String sine = "sine=f=440:r=48000:d=2", picture = "testsrc=s=160x120:r=10:d=2";
    const struct
    {
        const char* name;
        juce::StringArray encode;
    } cases[] = {
        {"opus.ogg", {"-f", "lavfi", "-i", sine, "-c:a", "libopus"}},
        {"alaw.aifc", {"-f", "lavfi", "-i", sine, "-c:a", "pcm_alaw"}},
        {"opus.webm",
         {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sine, "-c:v", "libvpx", "-c:a", "libopus"}},
        {"vorbis.webm",
         {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sine, "-c:v", "libvpx", "-c:a", "libvorbis"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder()[c.name];
        auto arguments = c.encode;
        arguments.add(file.getFullPathName());
        ASSERT_TRUE(crv::testing::runFfmpeg(arguments));

        HostSession session(48000.0, 480);
        ASSERT_TRUE(session.loaded());
        ASSERT_TRUE(session.restoreWithPaths({}, file.getFullPathName(), droneOfTheSample));
        crv::testing::runMessageLoop(500); // the sample loads on the plug-in's 5 Hz timer
        EXPECT_EQ(savedPaths(*session.plugin).second, file.getFullPathName());
        session.run(1.0);
        EXPECT_EQ(session.nonFiniteSamples, 0);
        EXPECT_GT(session.rms(), 1.0e-3);
    }
}

#if !JUCE_WINDOWS
// FIFOs named as media (a reader would wait for a writer for good) and an 88 KB WAV whose header
// claims 768 kHz stereo and 4 GB: a restore that names them passes on at once, opens no FIFO, and
// the WAV plays what it holds.
TEST(Vst3Loading, HostileFilesInARestoredProjectNeitherHangNorFloodTheHost)
{
    const crv::testing::FifoWatch videoFifo(folder()["fifo.mp4"]);
    const crv::testing::FifoWatch sampleFifo(folder()["fifo.wav"]);
    ASSERT_TRUE(videoFifo.made() && sampleFifo.made());

    const auto wav = folder()["claims-4gb.wav"];
    ASSERT_TRUE(crv::testing::writeWav(wav, 768000.0, 2, 22000,
                                       [](int, juce::int64 i)
                                       { return 0.5f * std::sin(0.01f * static_cast<float>(i)); }));
    ASSERT_TRUE(crv::testing::makeWavClaim(wav, 0xF0000000u));

    HostSession session(48000.0, 480);
    ASSERT_TRUE(session.loaded());
    ASSERT_TRUE(session.restoreWithPaths(folder()["fifo.mp4"].getFullPathName(),
                                         folder()["fifo.wav"].getFullPathName(), droneOfTheSample));
    crv::testing::runMessageLoop(500);
    ASSERT_TRUE(session.restoreWithPaths(folder()["fifo.mp4"].getFullPathName(), wav.getFullPathName(),
                                         droneOfTheSample));
    crv::testing::runMessageLoop(500);
    EXPECT_EQ(savedPaths(*session.plugin).second, wav.getFullPathName());
    session.run(1.0);
    EXPECT_GT(session.rms(), 1.0e-3);
    EXPECT_EQ(videoFifo.readersFound(), 0);
    EXPECT_EQ(sampleFifo.readersFound(), 0);
}
#endif

// A host that saves (an autosave) from its own thread while the files of a restore open: every
// saved project names them, in both roles. A 4K clip takes a while to open.
TEST(Vst3Loading, ProjectsSavedWhileARestoredClipOpensNameIt)
{
    const auto clip = folder()["4k60.mp4"];
    ASSERT_TRUE(
        crv::testing::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=60:d=1", "-f", "lavfi", "-i",
                                 "sine=f=440:r=48000:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", "-c:a", "aac", clip.getFullPathName()}));
    const auto path = clip.getFullPathName();

    HostSession session(48000.0, 480);
    ASSERT_TRUE(session.loaded());
    auto* component = componentOf(*session.plugin);
    ASSERT_NE(component, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::pair<juce::String, juce::String>> saved; // the saving thread's until it is joined
    ASSERT_TRUE(session.restoreWithPaths(path, path, droneOfTheSample));
    std::thread autosave(
        [&]
        {
            while (!stop.load())
                saved.push_back(componentPaths(*component));
        });
    // Until the grain source plays: the video opens first, then its soundtrack is read.
    const bool sounds = session.runUntil([&] { return session.rms() > 1.0e-4; }, 30.0);
    stop = true;
    autosave.join();
    EXPECT_TRUE(sounds);

    ASSERT_FALSE(saved.empty());
    size_t wrong = 0;
    for (const auto& [video, sample] : saved)
        if (video != path || sample != path)
            ++wrong;
    EXPECT_EQ(wrong, 0u) << "of " << saved.size() << " saves";
}

} // namespace
