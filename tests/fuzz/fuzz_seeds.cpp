// Writes what the fuzzers start from into the folder given: corpus/state and corpus/preset hold a
// saved state and a preset of a processor with files on record and its parameters off their
// defaults; regressions/state and regressions/preset hold inputs that each fuzzer runs once.

#include "CorvaluneProcessor.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceRunning;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    // A fresh folder on every run keeps the runs alike.
    folder.deleteRecursively();
    const auto corpus = folder.getChildFile("corpus");
    const auto regressions = folder.getChildFile("regressions");
    for (const auto* kind : {"state", "preset"})
        if (!corpus.getChildFile(kind).createDirectory() || !regressions.getChildFile(kind).createDirectory())
        {
            std::fprintf(stderr, "cannot create the folders in %s\n", folder.getFullPathName().toRawUTF8());
            return 1;
        }

    CorvaluneProcessor processor;
    int i = 0;
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost(static_cast<float>((++i * 37) % 100) / 100.0f);
    // Missing files are recorded all the same, so both paths appear in the seeds.
    juce::String error;
    processor.loadVideo(corpus.getChildFile("clip.mp4"), error);
    processor.loadSample(corpus.getChildFile("sample.wav"), error);

    juce::MemoryBlock state;
    processor.getStateInformation(state);

    // Regression inputs: well-formed XML in which a processing instruction is followed by text
    // inside an element, which JUCE 7's XML parser never finishes reading.
    const char* const instructionThenText = "<Corvalune><?x?>y</Corvalune>";
    juce::MemoryBlock instructionState("VC2!", 4);
    const auto length =
        juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint32>(std::strlen(instructionThenText) + 1));
    instructionState.append(&length, sizeof(length));
    instructionState.append(instructionThenText, std::strlen(instructionThenText) + 1);

    if (!corpus.getChildFile("state/valid-state").replaceWithData(state.getData(), state.getSize()) ||
        !regressions.getChildFile("state/instruction-then-text")
             .replaceWithData(instructionState.getData(), instructionState.getSize()) ||
        !processor.writePresetFile(corpus.getChildFile("preset/valid.crvpreset"), error) ||
        !regressions.getChildFile("preset/instruction-then-text.crvpreset")
             .replaceWithText(instructionThenText))
    {
        std::fprintf(stderr, "cannot write the seeds: %s\n", error.toRawUTF8());
        return 1;
    }
    return 0;
}
