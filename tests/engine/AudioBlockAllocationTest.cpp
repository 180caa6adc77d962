// The audio block allocates nothing. Every global operator new and delete of this executable is
// replaced by one that counts while the calling thread has armed the counter; without sanitizers
// (which bring their own allocator) malloc, calloc, realloc and free are counted as well, because
// JUCE's containers (MidiBuffer, HeapBlock) grow through realloc rather than operator new.

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros; Clang is asked through __has_feature below.
#define CORVALUNE_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CORVALUNE_COUNT_MALLOC 0
#endif
#endif
#if !defined(CORVALUNE_COUNT_MALLOC) && defined(__GLIBC__)
// Only glibc offers the __libc_ entry points that the replacements forward to.
#define CORVALUNE_COUNT_MALLOC 1
#endif
#if !defined(CORVALUNE_COUNT_MALLOC)
// Elsewhere only the operators new and delete are counted.
#define CORVALUNE_COUNT_MALLOC 0
#endif

namespace allocation_counter
{
// Constant-initialised, so reading them from inside malloc needs no allocation of their own.
thread_local bool armed = false;
// One pair per thread, so work on other threads during a counted block does not show up here.
thread_local long allocations = 0;
thread_local long releases = 0;

inline void noteAllocation() noexcept
{
    if (armed)
        ++allocations;
}
// Releasing a null pointer frees nothing and is not counted.
inline void noteRelease(const void* p) noexcept
{
    if (armed && p != nullptr)
        ++releases;
}
} // namespace allocation_counter

#if CORVALUNE_COUNT_MALLOC
// Definitions in the executable take the place of the C library's own, for JUCE's calls as well.
// The __libc_ names lead to the same allocator without passing through the counters again.
extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* p, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
    void __libc_free(void* p);

    void* malloc(size_t size) noexcept
    {
        allocation_counter::noteAllocation();
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size) noexcept
    {
        allocation_counter::noteAllocation();
        return __libc_calloc(count, size);
    }
    // Counts as one allocation and no release, even when an existing block is moved or resized.
    void* realloc(void* p, size_t size) noexcept
    {
        allocation_counter::noteAllocation();
        return __libc_realloc(p, size);
    }
    void free(void* p) noexcept
    {
        allocation_counter::noteRelease(p);
        __libc_free(p);
    }
}
#endif

namespace
{

using crv::testing::setParameter;
// The allocator under operator new: glibc's own when malloc itself is counted (so that one new
// counts once), else whatever malloc the build has.
void* rawAllocate(size_t size) noexcept
{
    // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which countedNew would take for a failure.
    if (size == 0)
        size = 1;
#if CORVALUNE_COUNT_MALLOC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

void* rawAllocateAligned(size_t size, size_t alignment) noexcept
{
    if (size == 0)
        size = 1;
    // posix_memalign refuses alignments smaller than a pointer: a request for 4 becomes 8 on a
    // 64-bit build.
    alignment = std::max(alignment, sizeof(void*));
#if CORVALUNE_COUNT_MALLOC
    return __libc_memalign(alignment, size);
#else
    void* p = nullptr;
    // After a failure p has no dependable value, so null is returned explicitly.
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#endif
}

// Takes blocks from both functions above, since free also accepts aligned blocks. That is why the
// aligned deletes can share countedDelete.
void rawRelease(void* p) noexcept
{
#if CORVALUNE_COUNT_MALLOC
    __libc_free(p);
#else
    std::free(p);
#endif
}

// The count is taken before the attempt, so a failed allocation counts too. rawAllocate goes round
// the counted malloc, which keeps one new at one count.
void* countedNew(size_t size)
{
    allocation_counter::noteAllocation();
    if (void* p = rawAllocate(size))
        return p;
    throw std::bad_alloc();
}

void* countedNewAligned(size_t size, std::align_val_t alignment)
{
    allocation_counter::noteAllocation();
    if (void* p = rawAllocateAligned(size, static_cast<size_t>(alignment)))
        return p;
    throw std::bad_alloc();
}

// Counts first, then releases; a null pointer passes through both without effect.
void countedDelete(void* p) noexcept
{
    allocation_counter::noteRelease(p);
    rawRelease(p);
}
} // namespace

// All forms are replaced together, so that whichever new made a block, the matching delete returns
// it to the same allocator and both are counted.
void* operator new(size_t size) { return countedNew(size); }
void* operator new[](size_t size) { return countedNew(size); }
// The nothrow forms report failure by returning null, so they call the raw allocator directly
// instead of the throwing helpers.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    allocation_counter::noteAllocation();
    return rawAllocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    allocation_counter::noteAllocation();
    return rawAllocate(size);
}
void* operator new(size_t size, std::align_val_t alignment) { return countedNewAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return countedNewAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    allocation_counter::noteAllocation();
    return rawAllocateAligned(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    allocation_counter::noteAllocation();
    return rawAllocateAligned(size, static_cast<size_t>(alignment));
}

// The size and alignment arguments of the forms below go unused, because the allocator finds a
// block's extent from its pointer.
void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, size_t) noexcept { countedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }

// JUCE is built here without modal loops, so MessageManager::runDispatchLoopUntil is missing; this
// is the platform call that it loops over.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{

struct Counted
{
    long allocations = 0;
    long releases = 0;
};

// Counts what the calling thread allocates and frees inside f.
template <typename F>
Counted countDuring(F&& f)
{
    // The counts start at zero and are read after disarming, so only f is measured. Calls must not
    // be nested: an inner one would clear the outer counts and disarm the thread.
    allocation_counter::allocations = 0;
    allocation_counter::releases = 0;
    allocation_counter::armed = true;
    f();
    allocation_counter::armed = false;
    return {allocation_counter::allocations, allocation_counter::releases};
}

void* volatile sink = nullptr; // keeps the compiler from eliding the probes' allocations

// Proves that the replacements are really in force. Without it, the zeros expected by the block
// test could just mean that nothing was counting.
TEST(AllocationCounter, SeesEveryKindOfAllocation)
{
    // An alignment of 64 is above what plain operator new usually guarantees, so new and delete of
    // this type go through the align_val_t forms.
    struct alignas(64) Wide
    {
        char bytes[64];
    };
    // The lambdas capture nothing and so convert to plain function pointers; calling a probe
    // allocates nothing beyond what it tests.
    const struct
    {
        const char* what;
        void (*probe)();
    } probes[] = {
        {"operator new",
         []
         {
             sink = ::operator new(24);
             ::operator delete(sink);
         }},
        {"operator new[]",
         []
         {
             sink = ::operator new[](24);
             ::operator delete[](sink);
         }},
        {"nothrow new",
         []
         {
             sink = ::operator new(24, std::nothrow);
             ::operator delete(sink, std::nothrow);
         }},
        {"aligned new",
         []
         {
             sink = new Wide;
             delete static_cast<Wide*>(sink);
         }},
        {"aligned new[]",
         []
         {
             sink = new Wide[3];
             delete[] static_cast<Wide*>(sink);
         }},
#if CORVALUNE_COUNT_MALLOC
        {"malloc",
         []
         {
             sink = std::malloc(24);
             std::free(sink);
         }},
        {"calloc",
         []
         {
             sink = std::calloc(3, 8);
             std::free(sink);
         }},
        {"realloc",
         []
         {
             // With a null pointer realloc acts as malloc, which gives the probe a fresh block to
             // free.
             sink = std::realloc(nullptr, 24);
             std::free(sink);
         }},
#endif
    };
    for (const auto& p : probes)
    {
        const Counted counted = countDuring(p.probe);
        // Exactly one: two would mean that an operator new was counted again in malloc underneath
        // it.
        EXPECT_EQ(counted.allocations, 1) << p.what;
        EXPECT_EQ(counted.releases, 1) << p.what;
    }
    // The measuring itself must add nothing.
    EXPECT_EQ(countDuring([] {}).allocations, 0);
}

constexpr double rate = 48000.0;
constexpr int maxBlock = 512;

juce::File writeTone(const juce::File& file, double frequency, int frames)
{
    // The second channel runs at twice the frequency, 440 Hz beside 220 Hz, so the two channels
    // differ.
    const auto tone = [frequency](int channel, juce::int64 i)
    {
        return 0.7f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency *
                                                  (channel + 1) * static_cast<double>(i) / 44100.0));
    };
    juce::WavAudioFormat wav;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return.
    EXPECT_TRUE(crv::testing::writeAudio(file, wav, 44100.0, 2, frames, tone, 24)) << file.getFullPathName();
    return file;
}

// Hands out whatever position the test last set. The test writes it between blocks on the thread
// that also calls processBlock, so it needs no lock.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    PositionInfo position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// Plays 16 uncounted and 400 counted blocks with changing sizes, notes, settings and samples, and
// expects no allocation and no release inside processBlock. Everything that the test itself
// allocates happens outside the counted call.
TEST(AudioBlockAllocation, HeavyBlocksAllocateNothing)
{
    // Declared outside the inner block, so that the folder outlives the processor that loads files
    // from it.
    const crv::testing::TempFolder folder("corvalune-alloc");
    {
        CorvaluneProcessor processor;
        processor.setPlayConfigDetails(2, 2, rate, maxBlock);
        // Announces the largest block. The loop keeps to it: 1 + nextInt(512) gives 1 to 512.
        processor.prepareToPlay(rate, maxBlock);

        juce::String error;
        ASSERT_TRUE(processor.loadSample(writeTone(folder["a.wav"], 220.0, 88200), error)) << error;
        // Written now and loaded only in the middle of the run.
        const juce::File second = writeTone(folder["b.wav"], 330.0, 44100);

        // Everything that works per block at once: all three effects with shimmer and ping-pong,
        // the drone and sixteen note voices, dense long grains with every random spread.
        setParameter(processor, "flt_on", 1.0f);
        setParameter(processor, "flt_reso", 0.8f);
        setParameter(processor, "dly_on", 1.0f);
        setParameter(processor, "dly_pingpong", 1.0f);
        setParameter(processor, "dly_feedback", 0.9f);
        setParameter(processor, "rev_on", 1.0f);
        setParameter(processor, "rev_shimmer", 1.0f);
        setParameter(processor, "rev_mix", 0.8f);
        setParameter(processor, "gr_mode", 2.0f);
        setParameter(processor, "gr_density", 200.0f);
        setParameter(processor, "gr_size", 1000.0f);
        setParameter(processor, "gr_spray", 1.0f);
        setParameter(processor, "gr_pan_spread", 1.0f);
        setParameter(processor, "gr_reverse", 0.5f);
        setParameter(processor, "gr_pitch_rand", 12.0f);
        setParameter(processor, "midi_thru", 1.0f);

        ScriptedPlayHead head;
        head.position.setBpm(128.0);
        head.position.setIsPlaying(true);
        processor.setPlayHead(&head);

        // One buffer serves all blocks; each pass wraps its first n samples.
        juce::AudioBuffer<float> storage(2, maxBlock);
        juce::MidiBuffer midi;
        // Reserved before the loop, so that adding events does not have to grow the buffer.
        midi.ensureSize(8192);
        // A host's SysEx, longer than a juce::MidiMessage keeps without allocating.
        juce::uint8 sysexBytes[40];
        // SysEx data bytes must stay below 128; these run from 0 to 39. With the start and end
        // bytes the message is 42 bytes long.
        for (int i = 0; i < 40; ++i)
            sysexBytes[i] = static_cast<juce::uint8>(i);
        const auto sysex = juce::MidiMessage::createSysExMessage(sysexBytes, 40);
        // The fixed seed repeats the same sizes and events on every run, so a failure can be
        // reproduced.
        juce::Random random(1234);
        double seconds = 0.0;

        // Counted apart from the totals, to tell a single bad block from a steady allocation in
        // all of them.
        long failingBlocks = 0;
        int mostGrains = 0;
        float loudest = 0.0f;
        Counted total;
        // The first blocks run uncounted, which leaves room for work done only once at the start.
        constexpr int warmUp = 16;
        constexpr int blocks = 400;
        for (int b = 0; b < warmUp + blocks; ++b)
        {
            // Block sizes up to the prepared maximum, the empty and the one-sample block included.
            const int n = b % 50 == 7   ? 0
                          : b % 50 == 8 ? 1
                          : b % 3 == 0  ? maxBlock
                                        : 1 + random.nextInt(maxBlock);
            // Refers to the storage's channels without copying them, and is made before the
            // counter is armed.
            juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    block.setSample(c, i, 0.4f * std::sin(0.02f * static_cast<float>(b * maxBlock + i + c)));

            // The processor may leave its output in this buffer, which would otherwise be fed back
            // as input.
            midi.clear();
            if (b % 5 == 0)
                midi.addEvent(sysex, n > 0 ? random.nextInt(n) : 0);
            // nextInt needs a bound above zero, so an empty block gets no notes.
            if (n > 0)
            {
                // Enough notes to use all sixteen voices and steal, with offs, controllers and bends.
                const int events = random.nextInt(12);
                for (int e = 0; e < events; ++e)
                {
                    const int at = random.nextInt(n);
                    const int note = 36 + random.nextInt(40);
                    // Three of the six cases are note-ons and one is a note-off, so held notes
                    // pile up.
                    switch (random.nextInt(6))
                    {
                        case 0:
                        case 1:
                        case 2:
                            midi.addEvent(juce::MidiMessage::noteOn(1 + random.nextInt(16), note,
                                                                    0.2f + 0.8f * random.nextFloat()),
                                          at);
                            break;
                        case 3:
                            midi.addEvent(juce::MidiMessage::noteOff(1, note), at);
                            break;
                        case 4:
                            // Covers the whole 14-bit range of the wheel, 0 to 16383, with its
                            // centre at 8192.
                            midi.addEvent(juce::MidiMessage::pitchWheel(1, random.nextInt(16384)), at);
                            break;
                        default:
                            // The first choice falls only in every fortieth block; otherwise the
                            // modulation wheel, controller 1, moves.
                            midi.addEvent(b % 40 == 0
                                              ? juce::MidiMessage::allNotesOff(1)
                                              : juce::MidiMessage::controllerEvent(1, 1, random.nextInt(128)),
                                          at);
                            break;
                    }
                }
            }

            head.position.setTimeInSeconds(seconds);
            // Beats follow from the time at 128 a minute: 1.5 s is beat 3.2.
            head.position.setPpqPosition(seconds * 128.0 / 60.0);
            // Advances by the samples just given, so the transport follows the audio without gaps
            // and an empty block leaves it standing.
            seconds += n / rate;

            // Between blocks, as a host's message thread would: settings change, a new sample is
            // loaded (adopted inside a counted block), and the timer frees retired samples.
            if (b == warmUp + 100)
                setParameter(processor, "gr_source", 1.0f);
            if (b == warmUp + 150)
                setParameter(processor, "gr_source", 0.0f);
            if (b == warmUp + 200)
            {
                // After 200 counted blocks, so half of the counted run plays before the change and
                // half after it.
                ASSERT_TRUE(processor.loadSample(second, error)) << error;
            }
            if (b == warmUp + 250)
            {
                setParameter(processor, "dly_pingpong", 0.0f);
                setParameter(processor, "flt_type", 2.0f);
                setParameter(processor, "dly_div", 8.0f);
            }
            // The call returns false once the queue is empty. Waiting messages are thus handled on
            // this thread while the counter is disarmed, and what they allocate or free is not
            // charged to the audio block.
            if (b % 100 == 0)
                while (juce::dispatchNextMessageOnSystemQueue(true))
                {
                }

            if (b < warmUp)
            {
                processor.processBlock(block, midi);
                continue;
            }
            // Only processBlock runs while armed; the lambda captures by reference and needs no
            // memory of its own.
            const Counted counted = countDuring([&] { processor.processBlock(block, midi); });
            total.allocations += counted.allocations;
            total.releases += counted.releases;
            // A release fails the block as well, because free may wait on a lock in the allocator
            // just as malloc may.
            if (counted.allocations != 0 || counted.releases != 0)
                ++failingBlocks;
            mostGrains = std::max(mostGrains, processor.getActiveGrainCount());
            // An empty block has a magnitude of 0 and leaves the maximum as it is.
            for (int c = 0; c < 2; ++c)
                loudest = std::max(loudest, block.getMagnitude(c, 0, n));
        }

        // The counted blocks did the heavy work: a crowded grain pool and sound at the output.
        EXPECT_GT(mostGrains, 200);
        // About 60 dB below full scale: enough to tell sound from silence.
        EXPECT_GT(loudest, 1e-3f);
        // loadSample only offers the new sample; the engine must have taken it over during the
        // blocks for this name to appear.
        EXPECT_EQ(processor.getGranularEngine().getSample()->name, "b.wav") << "the new sample was adopted";
        // The number of failing blocks helps to place a fault: one points to a single event such
        // as the sample change, hundreds to the regular path.
        EXPECT_EQ(total.allocations, 0) << "in " << failingBlocks << " of " << blocks << " blocks";
        EXPECT_EQ(total.releases, 0) << "in " << failingBlocks << " of " << blocks << " blocks";
        // head was declared after the processor and is destroyed before it, so the processor must
        // let go of the pointer first.
        processor.setPlayHead(nullptr);
    }
}

} // namespace
