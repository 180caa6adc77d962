#include "GranularEngine.h"
#include "GrainRender.h"

#include "MidiBytes.h"

#include <algorithm>
#include <cmath>

namespace crv
{

namespace
{
constexpr float quarterPi = 0.78539816f;
constexpr float sqrt2 = 1.4142135f;
} // namespace

GranularEngine::GranularEngine()
{
    for (auto& peak : inputPeaks)
        peak.store(0.0f, std::memory_order_relaxed);
}

void GranularEngine::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const int ringLength = static_cast<int>(8.0 * sampleRate) + 1;
    liveRing.setSize(2, ringLength, false, false, true);
    liveRing.clear();
    liveWritePos = liveFill = 0;
    peakAccumulator = 0.0f;
    peakAccumulatorCount = 0;
    inputPeakWriteIndex.store(0, std::memory_order_relaxed);
    inputPeakCount.store(0, std::memory_order_relaxed);

    for (int i = 0; i < hannSize; ++i)
        hannTable[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * 6.2831855f / 2047.0f);

    silence();
}

void GranularEngine::reset() { silence(); }

void GranularEngine::silence()
{
    for (auto& g : grains)
        g.active = false;
    for (auto& v : voices)
        v = Voice{};
    activeGrainCount = 0;
}

void GranularEngine::process(juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                             const GrainSettings& settings)
{
    const int numSamples = output.getNumSamples();
    if (output.getNumChannels() == 0 || numSamples == 0)
        return;
    float* left = output.getWritePointer(0);
    float* right = output.getNumChannels() >= 2 ? output.getWritePointer(1) : nullptr;

    const bool notesAccepted = settings.on && settings.mode != 0;
    if (!notesAccepted)
        releaseAll();

    Voice& drone = voices[droneVoice];
    if (settings.on && settings.mode != 1)
    {
        if (!drone.active)
        {
            drone = Voice{};
            drone.active = true;
        }
        drone.releasing = false; // a fading drone comes back from its current level
    }
    else
        drone.releasing = true;

    // The voices run span by span; the grains are rendered once for the whole block, at the end.
    renderedUpTo = 0;
    pendingCount = 0;
    for (int slot = 0; slot < numGrains; ++slot)
    {
        const Grain& g = grains[slot];
        // A grain that cannot render is freed by the first span's pass.
        slotFreeFrom[slot] = !g.active ? 0 : canRender(g) ? g.length - g.age : 1;
        firstPending[slot] = lastPending[slot] = -1;
    }
    int p = 0, lastSpan = 0;
    for (const auto metadata : midi)
    {
        const int position = juce::jlimit(0, numSamples, metadata.samplePosition);
        if (position > p)
        {
            startGrains(left, right, p, position - p, settings);
            lastSpan = p;
            p = position;
        }
        const MidiNoteEvent event = readNoteEvent(metadata);
        if (event.kind == MidiNoteEvent::Kind::noteOn)
        {
            if (notesAccepted)
                noteOn(event.note, event.velocity);
        }
        else if (event.kind == MidiNoteEvent::Kind::noteOff)
            noteOff(event.note);
        else if (event.kind == MidiNoteEvent::Kind::allOff)
            releaseAll();
    }
    if (p < numSamples)
    {
        startGrains(left, right, p, numSamples - p, settings);
        lastSpan = p;
    }
    renderGrainsUpTo(left, right, numSamples);

    // The grains that sounded in the last span.
    activeGrainCount = 0;
    for (const auto freeFrom : slotFreeFrom)
        activeGrainCount += freeFrom > lastSpan ? 1 : 0;
}

void GranularEngine::noteOn(int note, float velocity)
{
    Voice* freeVoice = nullptr;
    for (int i = 0; i < numNoteVoices; ++i)
    {
        Voice& v = voices[i];
        if (v.active && v.note == note)
        {
            v.velocity = velocity;
            v.releasing = false;
            v.stamp = ++voiceStamp;
            return;
        }
        if (!v.active && freeVoice == nullptr)
            freeVoice = &v;
    }

    Voice* chosen = freeVoice;
    if (chosen == nullptr)
    {
        for (int i = 0; i < numNoteVoices; ++i)
            if (voices[i].releasing && (chosen == nullptr || voices[i].envelope < chosen->envelope))
                chosen = &voices[i];
    }
    if (chosen == nullptr)
    {
        chosen = &voices[0];
        for (int i = 1; i < numNoteVoices; ++i)
            if (voices[i].stamp < chosen->stamp)
                chosen = &voices[i];
    }

    *chosen = Voice{true, false, note, velocity, 0.0f, 0.0, ++voiceStamp};
}

void GranularEngine::noteOff(int note)
{
    for (int i = 0; i < numNoteVoices; ++i)
        if (voices[i].active && voices[i].note == note)
            voices[i].releasing = true;
}

void GranularEngine::releaseAll()
{
    for (int i = 0; i < numNoteVoices; ++i)
        if (voices[i].active)
            voices[i].releasing = true;
}

bool GranularEngine::hasGrainSource(const GrainSettings& settings) const
{
    if (settings.source == 1)
        return liveFill > static_cast<int>(0.1 * sampleRate);
    return sample != nullptr && sample->buffer.getNumSamples() >= 1 && sample->buffer.getNumChannels() >= 1;
}

bool GranularEngine::canRender(const Grain& g) const
{
    if (g.live)
        return liveRing.getNumSamples() >= 2;
    return sample != nullptr && sample->buffer.getNumChannels() > 0 && sample->buffer.getNumSamples() >= 2;
}

void GranularEngine::startGrains(float* left, float* right, int start, int numSamples,
                                 const GrainSettings& settings)
{
    // With more than a span's worth of grains waiting, they are rendered up to this span first.
    if (pendingCount > maxPendingGrains - numGrains)
        renderGrainsUpTo(left, right, start);

    // Envelopes move once per span; onsets are scheduled with a +-20 % jitter.
    const bool mayStart = settings.on && hasGrainSource(settings);
    const float n = static_cast<float>(numSamples);
    const float srate = static_cast<float>(sampleRate);
    const float attackStep = n / std::max(settings.attackMs * 0.001f * srate, 1.0f);
    const float releaseStep = n / std::max(settings.releaseMs * 0.001f * srate, 1.0f);
    const double hop = sampleRate / static_cast<double>(std::max(settings.density, 0.1f));

    for (auto& voice : voices)
    {
        if (!voice.active)
            continue;
        if (voice.releasing)
        {
            voice.envelope -= releaseStep;
            if (voice.envelope <= 0.0f)
            {
                voice.active = false;
                voice.releasing = false;
                voice.envelope = 0.0f;
                continue;
            }
        }
        else
            voice.envelope = std::min(voice.envelope + attackStep, 1.0f);

        if (mayStart)
            while (voice.nextOnset < static_cast<double>(numSamples))
            {
                spawnGrain(voice, static_cast<int>(voice.nextOnset), settings, start);
                const double r = random.nextDouble();
                voice.nextOnset += hop * (1.0 + 0.2 * (2.0 * r - 1.0));
            }
        voice.nextOnset = std::max(voice.nextOnset - static_cast<double>(numSamples), 0.0);
    }
}

void GranularEngine::renderGrainsUpTo(float* left, float* right, int end)
{
    const int from = renderedUpTo;
    if (end <= from)
        return;
    const float* liveL = liveRing.getReadPointer(0);
    const float* liveR = liveRing.getReadPointer(1);
    const int liveLength = liveRing.getNumSamples();
    const bool hasSample = sample != nullptr && sample->buffer.getNumChannels() > 0;
    const float* sampleL = hasSample ? sample->buffer.getReadPointer(0) : nullptr;
    const float* sampleR =
        hasSample ? sample->buffer.getReadPointer(std::min(sample->buffer.getNumChannels() - 1, 1)) : nullptr;
    const int sampleLength = hasSample ? sample->buffer.getNumSamples() : 0;
    const int numSamples = end - from;

    const auto render = [&](Grain& g)
    {
        const int length = g.live ? liveLength : sampleLength;
        if (length < 2)
        {
            g.active = false;
            return;
        }
        if (g.live)
        {
            if (right != nullptr)
                grains::renderGrain<true, true>(g, hannTable, liveL, liveR, length, left, right, from,
                                                numSamples);
            else
                grains::renderGrain<true, false>(g, hannTable, liveL, liveR, length, left, right, from,
                                                 numSamples);
        }
        else if (right != nullptr)
            grains::renderGrain<false, true>(g, hannTable, sampleL, sampleR, length, left, right, from,
                                             numSamples);
        else
            grains::renderGrain<false, false>(g, hannTable, sampleL, sampleR, length, left, right, from,
                                              numSamples);
        if (g.age >= g.length)
            g.active = false;
    };
    const auto prefetch = [&](const Grain& g)
    {
        if (g.live && liveLength >= 2)
            grains::prefetchSpan(g, liveL, liveR, liveLength, numSamples);
        else if (!g.live && sampleLength >= 2)
            grains::prefetchSpan(g, sampleL, sampleR, sampleLength, numSamples);
    };

    // Slot by slot, so that each output sample adds the grains in slot order, as span by span; a
    // slot's waiting grains take it in turn, each after the one before has ended.
    for (int slot = 0; slot < numGrains; ++slot)
    {
        Grain& g = grains[slot];
        if (g.active)
        {
            // The next slot's frames are fetched while this one renders.
            for (int next = slot + 1; next < numGrains; ++next)
                if (grains[next].active)
                {
                    prefetch(grains[next]);
                    break;
                }
            render(g);
        }
        for (int waiting = firstPending[slot]; waiting >= 0; waiting = pendingGrains[waiting].next)
        {
            const PendingGrain& pending = pendingGrains[waiting];
            g = pending.grain;
            g.startOffset = pending.begin - from;
            render(g);
        }
        firstPending[slot] = lastPending[slot] = -1;
    }
    pendingCount = 0;
    renderedUpTo = end;
}

void GranularEngine::spawnGrain(Voice& voice, int startOffset, const GrainSettings& settings, int spanStart)
{
    // The first slot whose grains have all ended before this span.
    int index = 0;
    while (index < numGrains && slotFreeFrom[index] > spanStart)
        ++index;
    if (index == numGrains)
        return;

    const bool live = settings.source == 1;
    const double sourceRate = live ? sampleRate : sample->sampleRate;
    const float noteOffset = voice.note >= 0 ? static_cast<float>(voice.note - 60) : 0.0f;

    const float r1 = random.nextFloat();
    const float semitones = (noteOffset + settings.pitch) + (2.0f * r1 - 1.0f) * settings.pitchRandom;
    const double ratio = std::pow(2.0, static_cast<double>(semitones) / 12.0);
    double speed = ratio * sourceRate / sampleRate;
    const int length =
        std::max(static_cast<int>(static_cast<double>(settings.sizeMs) * 0.001 * sampleRate), 16);
    const double span = static_cast<double>(length) * speed;

    const float r2 = random.nextFloat();
    const bool reversed = r2 < settings.reverse;

    const float r3 = random.nextFloat();
    const float p = juce::jlimit(0.0f, 1.0f, settings.position + (2.0f * r3 - 1.0f) * settings.spray * 0.5f);

    double start = 0.0;
    if (live)
    {
        const double lower = span + 64.0;
        const double upper = static_cast<double>(liveFill) - 64.0;
        if (lower >= upper)
            return;
        const double back = juce::jlimit(
            lower, upper, (1.0 - static_cast<double>(p)) * static_cast<double>(liveFill) + span / 2.0);
        start = static_cast<double>(liveWritePos) - back;
    }
    else
    {
        const double lastFrame = static_cast<double>(sample->buffer.getNumSamples() - 1);
        start = juce::jlimit(0.0, std::max(lastFrame - span, 0.0),
                             static_cast<double>(p) * lastFrame - span / 2.0);
    }
    if (reversed)
    {
        start += span;
        speed = -speed;
    }

    const float v = voice.note >= 0 ? voice.velocity : 1.0f;
    const float amp = settings.gain * voice.envelope * v /
                      std::sqrt(std::max(settings.density * settings.sizeMs * 0.001f, 1.0f));
    if (amp < 0.00001f)
        return;

    const float r4 = random.nextFloat();
    const float pan = juce::jlimit(-1.0f, 1.0f, settings.pan + (2.0f * r4 - 1.0f) * settings.panSpread);
    const float angle = (pan + 1.0f) * quarterPi;

    PendingGrain& pending = pendingGrains[pendingCount];
    Grain& slot = pending.grain;
    slot.readPos = start;
    slot.active = true;
    slot.age = 0;
    slot.startOffset = startOffset;
    slot.length = length;
    slot.speed = speed;
    slot.gainL = std::cos(angle) * amp * sqrt2;
    slot.gainR = std::sin(angle) * amp * sqrt2;
    slot.live = live;
    pending.begin = spanStart + startOffset;
    pending.next = -1;

    // In the slot's queue; a grain that cannot render is freed by its own span's pass.
    if (lastPending[index] >= 0)
        pendingGrains[lastPending[index]].next = pendingCount;
    else
        firstPending[index] = pendingCount;
    lastPending[index] = pendingCount;
    slotFreeFrom[index] = canRender(slot) ? pending.begin + length : spanStart + 1;
    ++pendingCount;
}

void GranularEngine::pushLiveInput(const juce::AudioBuffer<float>& input, int numChannels, int numSamples)
{
    const int ringLength = liveRing.getNumSamples();
    if (numChannels < 1 || numSamples <= 0 || ringLength == 0)
        return;

    for (int c = 0; c < 2; ++c)
    {
        const float* src = input.getReadPointer(std::min(c, numChannels - 1));
        float* ring = liveRing.getWritePointer(c);
        int position = liveWritePos;
        int remaining = numSamples;
        while (remaining > 0)
        {
            const int piece = std::min(ringLength - position, remaining);
            juce::FloatVectorOperations::copy(ring + position, src, piece);
            src += piece;
            remaining -= piece;
            position = 0;
        }
    }

    const int entryLength = std::max(1, ringLength / numInputPeaks);
    const float* ringL = liveRing.getReadPointer(0);
    const float* ringR = liveRing.getReadPointer(1);
    int position = liveWritePos;
    for (int i = 0; i < numSamples; ++i)
    {
        peakAccumulator = std::max({peakAccumulator, std::abs(ringL[position]), std::abs(ringR[position])});
        if (++peakAccumulatorCount >= entryLength)
        {
            const int index = inputPeakWriteIndex.load(std::memory_order_relaxed);
            inputPeaks[index].store(peakAccumulator, std::memory_order_relaxed);
            inputPeakWriteIndex.store((index + 1) % numInputPeaks, std::memory_order_relaxed);
            inputPeakCount.store(std::min(inputPeakCount.load(std::memory_order_relaxed) + 1, numInputPeaks),
                                 std::memory_order_relaxed);
            peakAccumulator = 0.0f;
            peakAccumulatorCount = 0;
        }
        if (++position == ringLength)
            position = 0;
    }

    liveWritePos =
        static_cast<std::int32_t>((static_cast<std::int64_t>(liveWritePos) + numSamples) % ringLength);
    liveFill = std::min(liveFill + numSamples, ringLength);
}

void GranularEngine::getGrainDisplay(GrainDisplay& out) const
{
    const int ringLength = liveRing.getNumSamples();
    const int frames = sample != nullptr ? sample->buffer.getNumSamples() : 0;
    int count = 0;
    for (int index = 0; index < numGrains && count < maxDisplayGrains; ++index)
    {
        const Grain& g = grains[index];
        if (!g.active || g.length <= 0)
            continue;

        float position = 0.0f;
        if (g.live)
        {
            if (liveFill <= 0 || ringLength <= 0)
                continue;
            const double L = static_cast<double>(ringLength);
            double d = static_cast<double>(liveWritePos) - g.readPos;
            d -= std::floor(d / L) * L;
            position = 1.0f - juce::jlimit(0.0f, 1.0f, static_cast<float>(d / static_cast<double>(liveFill)));
        }
        else
        {
            if (frames <= 1)
                continue;
            position =
                juce::jlimit(0.0f, 1.0f, static_cast<float>(g.readPos / static_cast<double>(frames - 1)));
        }

        const auto windowIndex = static_cast<std::int64_t>(std::min(g.age, g.length - 1)) * 2047 /
                                 static_cast<std::int64_t>(g.length);
        const float heightCycle = static_cast<float>(index) * 0.618034f;

        out.positions[count] = position;
        out.intensities[count] = std::min(4.0f * hannTable[windowIndex] * std::max(g.gainL, g.gainR), 1.0f);
        out.heights[count] = heightCycle - std::floor(heightCycle);
        ++count;
    }
    out.count = count;
}

} // namespace crv
