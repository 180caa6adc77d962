// libFuzzer target: any bytes as a preset file, read by one long-lived processor. A refused file
// must explain itself and change nothing; an accepted one must leave sane parameters.

#include "FuzzChecks.h"

#include <cstddef>
#include <cstdint>

#include <unistd.h>

namespace
{
CorvaluneProcessor* processor = nullptr;
juce::File* presetFile = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::initialiseJuce_GUI(); // the processor's timer needs a message manager
    processor = new CorvaluneProcessor();
    // In the working folder, so that the file a hang or crash leaves behind stays in the build tree.
    presetFile = new juce::File(juce::File::getCurrentWorkingDirectory().getChildFile(
        "fuzz_preset-" + juce::String(static_cast<int>(getpid())) + ".crvpreset"));
    std::atexit(
        []
        {
            presetFile->deleteFile();
            delete presetFile;
            delete processor;
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // No bytes leave no file, which is one more way for a preset to be unreadable.
    if (!presetFile->replaceWithData(data, size) && size > 0)
        return 0;

    juce::MemoryBlock before;
    processor->getStateInformation(before);
    processor->presetName = "before";

    juce::String error;
    if (processor->readPresetFile(*presetFile, error))
    {
        crv::fuzz::checkParameters(*processor);
        crv::fuzz::checkSavedState(*processor);
        if (processor->presetName != presetFile->getFileNameWithoutExtension())
            crv::fuzz::fail("presetName is not the file's name", processor->presetName);
        return 0;
    }

    if (error.isEmpty())
        crv::fuzz::fail("a refused preset gave no reason", {});
    if (processor->presetName != "before")
        crv::fuzz::fail("a refused preset renamed the preset", processor->presetName);
    juce::MemoryBlock after;
    processor->getStateInformation(after);
    if (after != before)
        crv::fuzz::fail("a refused preset changed the state", error);
    return 0;
}
