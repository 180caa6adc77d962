#include "HostSession.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace crv::hosttest
{

namespace
{
Media makeMedia()
{
    static const crv::testing::TempFolder folder("corvalune-host-session");
    Media m;
    m.video = folder["stripe_and_ramp.mp4"];
    m.sample = folder["sine_220.wav"];

    // One expression for the stripe; the three channels share it in the top half.
    const juce::String stripe = "if(eq(floor(X/10),mod(floor(T*4),16)),255,0)";
    const juce::String source = "color=c=black:s=160x90:r=20:d=4,format=gbrp,geq=r='if(lt(Y,H/2)," + stripe +
                                ",255*T/4)':g='if(lt(Y,H/2)," + stripe + ",0)':b='if(lt(Y,H/2)," + stripe +
                                ",255*(1-T/4))'";
    const bool videoOk =
        crv::testing::runFfmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx264", "-qp", "0", "-g", "1",
                                 "-pix_fmt", "yuv444p", m.video.getFullPathName()});
    const bool sampleOk =
        crv::testing::writeWav(m.sample, 48000.0, 2, 96000,
                               [](int, juce::int64 frame)
                               {
                                   return 0.5f * std::sin(juce::MathConstants<float>::twoPi * 220.0f *
                                                          static_cast<float>(frame) / 48000.0f);
                               });
    m.ok = videoOk && sampleOk;
    return m;
}

juce::AudioProcessor::BusesLayout layoutFor(const Layout& layout)
{
    juce::AudioProcessor::BusesLayout buses;
    switch (layout.input)
    {
        case Layout::Input::stereo:
            buses.inputBuses.add(juce::AudioChannelSet::stereo());
            break;
        case Layout::Input::mono:
            buses.inputBuses.add(juce::AudioChannelSet::mono());
            break;
        case Layout::Input::disabled:
            buses.inputBuses.add(juce::AudioChannelSet::disabled());
            break;
    }
    buses.outputBuses.add(layout.monoOutput ? juce::AudioChannelSet::mono()
                                            : juce::AudioChannelSet::stereo());
    return buses;
}
} // namespace

std::map<juce::String, float> sessionValues()
{
    return {
        {"scan_smooth", 0.0f},
        {"bar1_on", 1.0f},
        {"bar1_mode", 0.0f},
        {"bar1_x", 0.5f},
        {"bar1_y", 0.25f},
        {"bar1_angle", 0.0f},
        {"bar1_length", 1.0f},
        {"bar1_segments", static_cast<float>(Clip::segments)},
        {"bar1_threshold", 0.5f},
        {"bar1_sweep", 0.0f},
        {"bar1_channel", static_cast<float>(noteChannel)},
        {"bar1_octave", 0.0f},
        {"bar2_on", 1.0f},
        {"bar2_mode", 0.0f},
        {"bar2_x", 0.5f},
        {"bar2_y", 0.75f},
        {"bar2_angle", 0.0f},
        {"bar2_length", 1.0f},
        {"bar2_segments", 8.0f},
        {"bar2_threshold", 1.0f},
        {"bar2_sweep", 0.0f},
        {"bar2_channel", static_cast<float>(controllerChannel)},
        {"bar2_octave", 0.0f},
        {"midi_scale", 0.0f}, // Chromatic
        {"midi_root", 0.0f},
        {"midi_low", static_cast<float>(lowestNote)},
        {"midi_high", static_cast<float>(lowestNote + Clip::segments - 1)},
        {"midi_pitch_src", 0.0f},
        {"midi_vel_src", 4.0f}, // Fixed: the maximum velocity
        {"midi_vel_max", 100.0f},
        {"cc1_on", 0.0f},
        {"cc2_on", 0.0f},
        {"cc5_on", 1.0f},
        {"cc5_bar", 1.0f},
        {"cc5_src", 1.0f}, // Red
        {"cc7_on", 1.0f},
        {"cc7_bar", 1.0f},
        {"cc7_src", 3.0f}, // Blue
    };
}

const Media& media()
{
    static const Media m = makeMedia();
    return m;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    PositionInfo info;
    info.setIsPlaying(playing);
    info.setBpm(bpm);
    info.setTimeSignature(TimeSignature{4, 4});
    info.setTimeInSamples(positionSamples);
    info.setTimeInSeconds(seconds());
    const double ppq = seconds() * bpm / 60.0;
    info.setPpqPosition(ppq);
    info.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
    return info;
}

juce::String vst3IdOf(const juce::String& id)
{
    return juce::String(static_cast<juce::uint32>(id.hashCode()) & 0x7fffffffu);
}

juce::File builtBundle() { return juce::File(CORVALUNE_VST3_BUNDLE); }

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(double sampleRate, int blockSize)
{
    return loadPlugin(builtBundle(), sampleRate, blockSize);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const juce::File& file, double sampleRate,
                                                      int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, file.getFullPathName());
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*types[0], sampleRate, blockSize, error);
}

std::unique_ptr<juce::XmlElement> componentStateOf(const juce::MemoryBlock& hostState)
{
    const auto outer =
        juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (outer == nullptr || !outer->hasTagName("VST3PluginState"))
        return nullptr;
    const auto* component = outer->getChildByName("IComponent");
    if (component == nullptr)
        return nullptr;
    juce::MemoryBlock bytes;
    if (!bytes.fromBase64Encoding(component->getAllSubText()))
        return nullptr;
    // JUCE's wrapper appends its private data after the plug-in's bytes; the binary XML header
    // carries its own length, so the reader stops before it.
    return juce::AudioProcessor::getXmlFromBinary(bytes.getData(), static_cast<int>(bytes.getSize()));
}

std::unique_ptr<juce::XmlElement> componentStateOf(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return componentStateOf(state);
}

juce::MemoryBlock hostStateWith(juce::AudioPluginInstance& plugin, const juce::XmlElement& componentXml)
{
    juce::MemoryBlock current;
    plugin.getStateInformation(current);
    auto outer =
        juce::AudioProcessor::getXmlFromBinary(current.getData(), static_cast<int>(current.getSize()));
    if (outer == nullptr)
        return {};
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary(componentXml, bytes);
    auto* component = outer->getChildByName("IComponent");
    if (component == nullptr)
        component = outer->createNewChildElement("IComponent");
    component->deleteAllTextElements();
    component->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(*outer, result);
    return result;
}

HostSession::HostSession(double sampleRate, int maximumBlockSize, Layout layout, Rendering renderingMode,
                         const juce::File& bundle)
    : plugin(bundle == juce::File() ? loadPlugin(sampleRate, maximumBlockSize)
                                    : loadPlugin(bundle, sampleRate, maximumBlockSize)),
      maxBlock(maximumBlockSize), rendering(renderingMode)
{
    playHead.sampleRate = sampleRate;
    if (plugin == nullptr)
        return;

    // JUCE's hosting counts the first input bus as the main one, whatever its VST3 bus type, so a
    // host turns the side-chain off by deactivating that bus.
    if (layout.input == Layout::Input::disabled && !layout.monoOutput)
    {
        auto* sidechain = plugin->getBus(true, 0);
        layoutAccepted =
            sidechain != nullptr && sidechain->enable(false) && plugin->getTotalNumInputChannels() == 0;
    }
    else
        layoutAccepted = plugin->setBusesLayout(layoutFor(layout));

    plugin->setPlayHead(&playHead);
    // A host announces an offline render before it prepares for it.
    plugin->setNonRealtime(rendering == Rendering::offline);
    plugin->prepareToPlay(sampleRate, maximumBlockSize);
    buffer.setSize(juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels(), 1),
                   maximumBlockSize);
    midiBuffer.ensureSize(16384);
}

HostSession::~HostSession()
{
    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin->setPlayHead(nullptr);
    }
}

bool HostSession::restore(const std::map<juce::String, float>& plainValues, const juce::File& video)
{
    return media().ok && restoreWith(video, media().sample, plainValues);
}

bool HostSession::restoreWith(const juce::File& video, const juce::File& sample,
                              const std::map<juce::String, float>& plainValues)
{
    if (!restoreWithPaths(video.getFullPathName(), sample.getFullPathName(), plainValues))
        return false;
    // The plug-in reopens the files on its 5 Hz timer.
    crv::testing::runMessageLoop(500);
    return true;
}

bool HostSession::restoreWithPaths(const juce::String& videoPath, const juce::String& samplePath,
                                   const std::map<juce::String, float>& plainValues)
{
    if (plugin == nullptr)
        return false;
    auto xml = componentStateOf(*plugin);
    if (xml == nullptr || !xml->hasTagName("Corvalune"))
        return false;
    xml->setAttribute("videoPath", videoPath);
    xml->setAttribute("samplePath", samplePath);

    int found = 0;
    for (auto* child : xml->getChildIterator())
        if (const auto it = plainValues.find(child->getStringAttribute("id")); it != plainValues.end())
        {
            child->setAttribute("value", static_cast<double>(it->second));
            ++found;
        }
    if (found != static_cast<int>(plainValues.size()))
        return false;

    const auto state = hostStateWith(*plugin, *xml);
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    return true;
}

void HostSession::setNormalised(const juce::String& id, float normalised)
{
    const auto key = vst3IdOf(id);
    for (auto* p : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            if (hosted->getParameterID() == key)
            {
                p->setValueNotifyingHost(normalised);
                return;
            }
    ADD_FAILURE() << "no hosted parameter " << id;
}

void HostSession::processBlock(int numSamples)
{
    numSamples = juce::jlimit(0, maxBlock, numSamples);
    const double rate = playHead.sampleRate;

    if (blocks == 0)
        wallStartMs = juce::Time::getMillisecondCounterHiRes();
    const double dueMs = wallStartMs + 1000.0 * static_cast<double>(samplesPlayed) / rate;
    if (const double aheadMs = dueMs - juce::Time::getMillisecondCounterHiRes();
        rendering == Rendering::realTime && aheadMs > 2.0)
        crv::testing::runMessageLoop(static_cast<int>(aheadMs) - 1);
    if (rendering == Rendering::realTime)
        latestBlockMs = std::max(latestBlockMs, juce::Time::getMillisecondCounterHiRes() - dueMs);

    // A quiet tone on the side-chain, so the live input has something to record.
    const int inputs = plugin->getTotalNumInputChannels();
    buffer.clear();
    for (int i = 0; i < numSamples; ++i)
    {
        const float value = 0.1f * static_cast<float>(std::sin(inputPhase));
        inputPhase += juce::MathConstants<double>::twoPi * 330.0 / rate;
        for (int ch = 0; ch < inputs; ++ch)
            buffer.setSample(ch, i, value);
    }
    inputPhase = std::fmod(inputPhase, juce::MathConstants<double>::twoPi);

    juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);
    midiBuffer.clear();
    plugin->processBlock(block, midiBuffer);

    const double start = playHead.seconds();
    const double sessionStart = static_cast<double>(samplesPlayed) / rate;
    if (timeline.empty() || timeline.back().playing != playHead.playing ||
        std::abs(hostSecondsAt(sessionStart) - start) > 0.5 / rate)
        timeline.push_back({sessionStart, start, playHead.playing});
    for (const auto event : midiBuffer)
        midi.push_back({start + event.samplePosition / rate, sessionStart + event.samplePosition / rate,
                        event.getMessage()});

    for (int ch = 0; ch < plugin->getTotalNumOutputChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = block.getSample(ch, i);
            if (!std::isfinite(v))
                ++nonFiniteSamples;
            else
                sumOfSquares += static_cast<double>(v) * static_cast<double>(v);
            ++outputSamples;
        }

    ++blocks;
    samplesPlayed += numSamples;
    if (playHead.playing)
        playHead.positionSamples += numSamples;
}

double HostSession::hostSecondsAt(double sessionSeconds) const
{
    return timeline.empty() ? playHead.seconds() : crv::hosttest::hostSecondsAt(timeline, sessionSeconds);
}

double hostSecondsAt(const std::vector<TimelinePoint>& timeline, double sessionSeconds)
{
    if (timeline.empty())
        return 0.0;
    auto point = timeline.front();
    for (const auto& p : timeline)
        if (p.sessionSeconds <= sessionSeconds)
            point = p;
    const double since = juce::jmax(0.0, sessionSeconds - point.sessionSeconds);
    return point.hostSeconds + (point.playing ? since : 0.0);
}

void HostSession::run(double seconds, const std::function<int()>& blockSize)
{
    runUntil([] { return false; }, seconds, blockSize);
}

bool HostSession::runUntil(const std::function<bool()>& condition, double limitSeconds,
                           const std::function<int()>& blockSize)
{
    const auto end = samplesPlayed + static_cast<juce::int64>(limitSeconds * playHead.sampleRate);
    while (samplesPlayed < end)
    {
        if (condition())
            return true;
        const int wanted = blockSize ? blockSize() : 480;
        processBlock(static_cast<int>(juce::jmin<juce::int64>(wanted, end - samplesPlayed)));
    }
    return condition();
}

} // namespace crv::hosttest
