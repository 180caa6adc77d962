// The granular engine runs on the audio thread: after prepare, processing, recording live input and
// taking the display snapshot must not allocate. This executable replaces the global allocation
// functions to count calls made by the test thread while a scope is armed; it is kept apart so
// that no other test runs with the replacement.

#include "GranularEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace
{

// Only the arming thread counts; JUCE or gtest threads allocating meanwhile are not the engine.
thread_local bool armed = false;
std::atomic<long> allocations{0};

void noteAllocation() noexcept
{
    if (armed)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}

struct Armed
{
    Armed() { armed = true; }
    ~Armed() { armed = false; }
};

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// JUCE's buffers (HeapBlock) allocate with malloc, not operator new. The sanitizers bring their own
// malloc, so the C allocator is only wrapped without them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define CORVALUNE_COUNTS_MALLOC 1
extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* p, std::size_t size);

    void* malloc(std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* p, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc(p, size);
    }
}
#endif

namespace
{

TEST(GranularAllocation, CounterSeesAllocations)
{
    allocations = 0;
    {
        const Armed scope;
        auto boxed = std::make_unique<int>(3);
        EXPECT_EQ(*boxed, 3);
    }
    EXPECT_GE(allocations.load(), 1); // operator new, and malloc beneath it where that is wrapped
#if CORVALUNE_COUNTS_MALLOC
    allocations = 0;
    {
        const Armed scope;
        juce::AudioBuffer<float> buffer(2, 4096);
        buffer.clear();
    }
    EXPECT_GE(allocations.load(), 1);
#endif
}

TEST(GranularAllocation, NothingAllocatesAfterPrepare)
{
    constexpr int blockSize = 512;
    auto engine = std::make_unique<crv::GranularEngine>();
    engine->prepare(48000.0);
    engine->setRandomSeed(3);

    crv::LoadedSample sample;
    sample.buffer.setSize(2, 96000);
    juce::Random random(1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sample.buffer.getNumSamples(); ++i)
            sample.buffer.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    sample.sampleRate = 44100.0;
    engine->setSample(&sample);

    juce::AudioBuffer<float> stereo(2, blockSize), mono(1, blockSize), stereoIn(2, blockSize),
        monoIn(1, blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        stereoIn.setSample(0, i, random.nextFloat() - 0.5f);
        stereoIn.setSample(1, i, random.nextFloat() - 0.5f);
        monoIn.setSample(0, i, random.nextFloat() - 0.5f);
    }

    // Every kind of event the engine handles, built before counting starts.
    juce::MidiBuffer notes, retrigger, endings, empty;
    for (int n = 0; n < 16; ++n)
        notes.addEvent(juce::MidiMessage::noteOn(1, 60 + n, static_cast<juce::uint8>(100)), n * 7);
    for (int n = 0; n < 20; ++n) // more notes than voices: steals
        retrigger.addEvent(juce::MidiMessage::noteOn(2, 50 + n * 2, static_cast<juce::uint8>(90)), 100 + n);
    endings.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(0)), 10);
    endings.addEvent(juce::MidiMessage::noteOff(1, 61), 20);
    endings.addEvent(juce::MidiMessage::controllerEvent(1, 1, 64), 30);
    endings.addEvent(juce::MidiMessage::allNotesOff(1), 40);
    endings.addEvent(juce::MidiMessage::allSoundOff(1), 700);
    const juce::MidiBuffer* schedule[] = {&notes, &empty,   &empty, &retrigger,
                                          &empty, &endings, &empty, &empty};

    crv::GrainSettings s;
    s.on = true;
    s.mode = 2;
    s.sizeMs = 1000.0f;
    s.density = 200.0f;
    s.pitchRandom = 12.0f;
    s.reverse = 0.5f;
    s.spray = 1.0f;
    s.panSpread = 1.0f;
    s.attackMs = 5.0f;
    s.releaseMs = 200.0f;

    crv::GrainDisplay display;
    int peakGrains = 0;
    allocations = 0;
    for (int block = 0; block < 1200; ++block)
    {
        s.source = (block / 300) % 2; // sample, then live once the ring holds enough
        s.on = block % 97 != 96;      // an occasional block switched off
        auto& output = block % 3 == 0 ? mono : stereo;
        output.clear();
        const auto& midi = *schedule[block % 8];
        {
            const Armed scope;
            if (block % 2 == 0)
                engine->pushLiveInput(stereoIn, 2, blockSize);
            else
                engine->pushLiveInput(monoIn, 1, blockSize);
            engine->process(output, midi, s);
            engine->getGrainDisplay(display);
        }
        peakGrains = std::max(peakGrains, engine->getActiveGrainCount());
    }
    EXPECT_EQ(allocations.load(), 0);
    // The run reached full load, so the count covers the busiest paths.
    EXPECT_EQ(peakGrains, crv::GranularEngine::numGrains);
}

} // namespace
