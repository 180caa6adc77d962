/*
 * Checks what a host sees of the processor: its bus layouts, its fixed answers, its editor, one
 * audio block, and the binary state it saves and takes back. The state tests save through a small
 * helper, take the bytes apart with JUCE's own decoder, change the XML where a case needs it, and
 * hand it back. Each test builds its own processors, so none depends on another's order. The
 * message loop is not turned here, so restored paths are seen only as pending values that a new
 * save writes out.
 */
#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using crv::testing::rawValue;

using Set = juce::AudioChannelSet;

// The output must be mono or stereo, while the side-chain may be mono, stereo or disabled and need
// not match the output. Each refused row breaks just one of these rules.
TEST(ProcessorFrame, BusLayouts)
{
    CorvaluneProcessor processor;
    const struct
    {
        const char* what;
        Set input;
        Set output;
        bool accepted;
    } cases[] = {
        {"stereo out, stereo side-chain", Set::stereo(), Set::stereo(), true},
        {"stereo out, disabled side-chain", Set::disabled(), Set::stereo(), true},
        {"mono out, mono side-chain", Set::mono(), Set::mono(), true},
        {"mono out, stereo side-chain", Set::stereo(), Set::mono(), true},
        {"5.1 out", Set::stereo(), Set::create5point1(), false},
        {"disabled out", Set::stereo(), Set::disabled(), false},
        {"LCR side-chain", Set::createLCR(), Set::stereo(), false},
        {"quadraphonic side-chain", Set::quadraphonic(), Set::stereo(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted) << c.what;
    }

    // This differs from a disabled output: the list of output buses is empty here, so the check
    // has no first entry to look at.
    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add(Set::stereo());
    EXPECT_FALSE(processor.checkBusesLayoutSupported(noOutput));
}

TEST(ProcessorFrame, DefaultBuses)
{
    CorvaluneProcessor processor;
    // The flag selects the direction: true asks for inputs, false for outputs.
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Sidechain");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE(processor.getBus(true, 0)->isEnabled());
}

TEST(ProcessorFrame, FixedAnswers)
{
    CorvaluneProcessor processor;
    EXPECT_EQ(processor.getName(), "Corvalune");
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 8.0);
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_TRUE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default");

    // There is one program, so index 3 does not exist, and renaming is not supported either. Both
    // calls must be ignored without changing the answers above.
    processor.setCurrentProgram(3);
    processor.changeProgramName(0, "Renamed");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default");

    auto* extensions = processor.getVST3ClientExtensions();
    ASSERT_NE(extensions, nullptr);
    // The only input bus is the side-chain, so the plug-in must not be announced as having a main
    // input.
    EXPECT_FALSE(extensions->getPluginHasMainInput());
    // JUCE 7's VST3 wrapper finds the extensions by casting the processor itself.
    auto* asSeenByWrapper =
        dynamic_cast<juce::VST3ClientExtensions*>(static_cast<juce::AudioProcessor*>(&processor));
    ASSERT_NE(asSeenByWrapper, nullptr);
    EXPECT_FALSE(asSeenByWrapper->getPluginHasMainInput());
}

TEST(ProcessorFrame, EditorIsCreatedOnTheProcessor)
{
    CorvaluneProcessor processor;
    // The caller owns the new editor. It is declared after the processor and so is destroyed
    // before it, which matters because the editor refers to the processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getAudioProcessor(), &processor);
}

TEST(ProcessorFrame, BlockClearsTheOutputAndLeavesTheMidi)
{
    CorvaluneProcessor processor;
    processor.setPlayConfigDetails(2, 2, 48000.0, 256);
    processor.prepareToPlay(48000.0, 256);

    // Filled with 0.5, so that a block which leaves the buffer untouched is noticed. No sample is
    // loaded, and the output must be exactly zero.
    juce::AudioBuffer<float> buffer(2, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample(ch, i, 0.5f);
    juce::MidiBuffer midi;
    // Position 17 and channel 3 are neither first nor default values, so an event that was rebuilt
    // or moved instead of left alone would show.
    midi.addEvent(juce::MidiMessage::noteOn(3, 64, static_cast<juce::uint8>(100)), 17);

    processor.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);
    ASSERT_EQ(midi.getNumEvents(), 1);
    const auto event = *midi.begin();
    EXPECT_EQ(event.samplePosition, 17);
    EXPECT_TRUE(event.getMessage().isNoteOn());
    EXPECT_EQ(event.getMessage().getChannel(), 3);
    processor.releaseResources();
}

// Carries the size as an int, which is what JUCE's state functions take, so that the casts stay in
// one place.
struct StateBytes
{
    juce::MemoryBlock data;
    int size() const { return static_cast<int>(data.getSize()); }
};

StateBytes saveState(CorvaluneProcessor& processor)
{
    StateBytes s;
    processor.getStateInformation(s.data);
    return s;
}

TEST(ProcessorState, SavesBinaryXmlOfTheTreeWithBothPaths)
{
    CorvaluneProcessor processor;
    const auto state = saveState(processor);
    // The first eight bytes are the header, four of magic and four of length, so a state with any
    // XML in it is longer.
    ASSERT_GT(state.size(), 8);
    EXPECT_EQ(std::memcmp(state.data.getData(), "VC2!", 4), 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.data.getData(), state.size());
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("Corvalune"));
    EXPECT_TRUE(xml->hasAttribute("videoPath"));
    EXPECT_TRUE(xml->hasAttribute("samplePath"));
    EXPECT_EQ(xml->getStringAttribute("videoPath"), juce::String());
    // One child for each parameter. Adding or removing a parameter changes this number, and the
    // test has to follow.
    EXPECT_EQ(xml->getNumChildElements(), 142);
}

TEST(ProcessorState, RoundTripRestoresParametersAndKeepsRestoredPathsPending)
{
    CorvaluneProcessor source;
    auto& p = *source.getParameterTree().getParameter("flt_cutoff");
    // The host's setter takes a value from 0 to 1, so the wanted 1234 is converted first. The way
    // there and back in floats is why it is compared with a tolerance below.
    p.setValueNotifyingHost(p.convertTo0to1(1234.0f));
    auto& q = *source.getParameterTree().getParameter("bar4_sweep");
    q.setValueNotifyingHost(q.convertTo0to1(2.0f));

    auto state = saveState(source);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.data.getData(), state.size());
    xml->setAttribute("videoPath", "/media/clips/sweep.mp4");
    xml->setAttribute("samplePath", "/media/samples/pad.wav");
    juce::MemoryBlock withPaths;
    juce::AudioProcessor::copyXmlToBinary(*xml, withPaths);

    CorvaluneProcessor target;
    target.setStateInformation(withPaths.getData(), static_cast<int>(withPaths.getSize()));
    EXPECT_NEAR(rawValue(target, "flt_cutoff"), 1234.0f, 0.05f);
    EXPECT_EQ(rawValue(target, "bar4_sweep"), 2.0f);

    // Saved again before the files are reopened: the restored paths are written back.
    const auto again = saveState(target);
    const auto xml2 = juce::AudioProcessor::getXmlFromBinary(again.data.getData(), again.size());
    ASSERT_NE(xml2, nullptr);
    EXPECT_EQ(xml2->getStringAttribute("videoPath"), "/media/clips/sweep.mp4");
    EXPECT_EQ(xml2->getStringAttribute("samplePath"), "/media/samples/pad.wav");
    // Compared exactly: saving, restoring and saving again must not let a value drift, however
    // often a project is reopened.
    EXPECT_EQ(xml2->getChildByAttribute("id", "flt_cutoff")->getDoubleAttribute("value"),
              xml->getChildByAttribute("id", "flt_cutoff")->getDoubleAttribute("value"));
}

TEST(ProcessorState, ForeignOrBrokenDataChangesNothing)
{
    juce::MemoryBlock otherRoot;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("SomeOtherPlugin"), otherRoot);
    juce::MemoryBlock truncated;
    {
        CorvaluneProcessor donor;
        donor.getStateInformation(truncated);
        // The header survives and still announces the full length, while only half of the bytes
        // are there.
        truncated.setSize(truncated.getSize() / 2);
    }
    const juce::String plainXml = "<Corvalune videoPath=\"/x.mp4\"/>";
    juce::Random random(42);
    juce::MemoryBlock noise(4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char>(random.nextInt(256));
    // The last four bytes, read as little-endian, announce 2147483647 bytes of XML, and none
    // follow.
    juce::MemoryBlock magicOnly("VC2!\xff\xff\xff\x7f", 8);

    // The rows point into the blocks and the string above without owning them, so those must stay
    // alive and unchanged while the loop runs.
    const struct
    {
        const char* what;
        const void* data;
        int size;
    } cases[] = {
        {"another plug-in's root", otherRoot.getData(), static_cast<int>(otherRoot.getSize())},
        {"truncated state", truncated.getData(), static_cast<int>(truncated.getSize())},
        {"plain XML text", plainXml.toRawUTF8(), static_cast<int>(plainXml.getNumBytesAsUTF8())},
        {"random bytes", noise.getData(), static_cast<int>(noise.getSize())},
        {"magic with a lying length", magicOnly.getData(), static_cast<int>(magicOnly.getSize())},
        {"nothing", nullptr, 0},
    };

    for (const auto& c : cases)
    {
        CorvaluneProcessor processor;
        auto& p = *processor.getParameterTree().getParameter("rev_mix");
        p.setValueNotifyingHost(p.convertTo0to1(0.9f));
        const auto before = saveState(processor);

        processor.setStateInformation(c.data, c.size);
        EXPECT_NEAR(rawValue(processor, "rev_mix"), 0.9f, 1e-6f) << c.what;
        EXPECT_EQ(saveState(processor).data, before.data) << c.what;
    }
}

} // namespace
