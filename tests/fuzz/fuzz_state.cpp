// libFuzzer target: any bytes as the saved state of one long-lived processor, which must then hold
// sane parameters and save again.

#include "FuzzChecks.h"

#include <cstddef>
#include <cstdint>

namespace
{
CorvaluneProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::initialiseJuce_GUI(); // the processor's timer needs a message manager
    processor = new CorvaluneProcessor();
    std::atexit([] { delete processor; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    processor->setStateInformation(data, static_cast<int>(size));
    crv::fuzz::checkParameters(*processor);
    crv::fuzz::checkSavedState(*processor);
    return 0;
}
