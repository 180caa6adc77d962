// What a Windows VST3 host sees beyond the shared host checks: the whole parameter list as hosts
// count it, and that loading and playing the plug-in leaves Media Foundation unloaded (it is
// delay-loaded and bound only when a video is opened).

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <windows.h>

namespace
{

std::unique_ptr<juce::AudioPluginInstance> loadWindowsPlugin()
{
    const juce::File bundle(CORVALUNE_VST3_BUNDLE);
    const auto module =
        bundle.getChildFile("Contents").getChildFile("x86_64-win").getChildFile(bundle.getFileName());
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, module.getFullPathName());
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
}

TEST(WindowsVst3Host, CountsThePluginsParametersTheMidiControllerProxiesAndBypass)
{
    auto plugin = loadWindowsPlugin();
    ASSERT_NE(plugin, nullptr);

    int controllerProxies = 0, bypass = 0, own = 0;
    for (auto* p : plugin->getParameters())
    {
        const auto name = p->getName(100);
        if (name.startsWith("MIDI CC "))
            ++controllerProxies;
        else if (p == plugin->getBypassParameter())
            ++bypass;
        else
            ++own;
    }
    EXPECT_EQ(own, 142);
    // 16 channels of 128 controllers, aftertouch and pitch bend.
    EXPECT_EQ(controllerProxies, 16 * 130);
    EXPECT_EQ(bypass, 1);
    EXPECT_EQ(plugin->getParameters().size(), 142 + 16 * 130 + 1);
}

TEST(WindowsVst3Host, LoadingAndPlayingLeavesMediaFoundationUnloaded)
{
    ASSERT_EQ(GetModuleHandleW(L"mfplat.dll"), nullptr) << "the test program itself loaded Media Foundation";
    auto plugin = loadWindowsPlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(
        juce::jmax(2, plugin->getTotalNumOutputChannels(), plugin->getTotalNumInputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(100)), 0);
    for (int block = 0; block < 20; ++block)
        plugin->processBlock(buffer, midi);
    plugin->releaseResources();

    EXPECT_EQ(GetModuleHandleW(L"mfplat.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"mfreadwrite.dll"), nullptr);
}

} // namespace
