#include "CorvaluneProcessor.h"

#include "BlockSettings.h"
#include "ParameterLayout.h"

CorvaluneProcessor::CorvaluneProcessor()
    : juce::AudioProcessor(makeBusesProperties()),
      parameters(*this, nullptr, juce::Identifier("Corvalune"), crv::createParameterLayout())
{
    crv::bindParameterRefs(parameterRefs, parameters);
    // What these readers leave (MP3 outside Windows, AAC, Opus, ...) the video layer decodes.
    formatManager.registerBasicFormats();
    videoAnalyzer.start();
    startTimerHz(5);
}

CorvaluneProcessor::~CorvaluneProcessor()
{
    stopTimer();
    cancelPendingUpdate();
    videoAnalyzer.stop();
    videoDecoder.close();
    delete pendingSample.exchange(nullptr);
    delete currentSample;
    currentSample = nullptr;
    deleteRetiredSamples();
}

juce::AudioProcessor::BusesProperties CorvaluneProcessor::makeBusesProperties()
{
    return BusesProperties()
        .withInput("Sidechain", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

const juce::String CorvaluneProcessor::getName() const { return "Corvalune"; }

void CorvaluneProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // What the host was told is sounding ends before the generator forgets it: the note-offs go out
    // at the start of the next block, behind whatever generated MIDI still waits for one.
    if (!midiWaiting)
        generatedMidi.clear();
    midiGenerator.endAllNotes(generatedMidi);
    midiWaiting = !generatedMidi.isEmpty();
    engineMidi.clear();

    midiGenerator.prepare(sampleRate);
    generatedMidi.ensureSize(8192);
    engineMidi.ensureSize(16384);
    granularEngine.prepare(sampleRate);
    videoNotesInEngine.clear();
    effectChain.prepare(sampleRate, maximumExpectedSamplesPerBlock);
    modSmootherPrimed = false;

    // A render that follows starts its own clock.
    endOfflineRender();
}

void CorvaluneProcessor::releaseResources()
{
    granularEngine.reset();
    videoNotesInEngine.clear();
    effectChain.reset();
}

void CorvaluneProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    updateTransport();
    if (isNonRealtime())
        followOfflineRender(n);
    else
        endOfflineRender();

    bool isNewSnapshot = false;
    const crv::AnalysisSnapshot& snapshot = videoAnalyzer.acquireAudioSnapshot(isNewSnapshot);

    // MIDI made in a block of no samples has no sample to sit on. It waits, in order, for the next
    // block with samples and goes out at its sample 0, which is the same moment.
    if (!midiWaiting)
    {
        generatedMidi.clear();
        engineMidi.clear();
    }
    crv::MidiBlockContext context;
    context.snapshot = &snapshot;
    context.isNewSnapshot = isNewSnapshot;
    context.hostPlaying = hostPlaying;
    context.hostHasPpq = hostHasPpq;
    context.hostPpq = hostPpq;
    context.hostBpm = hostBpm;
    context.numSamples = n;
    midiGenerator.process(context, parameterRefs, generatedMidi);

    adoptPendingSample();

    if (const int inputs = getTotalNumInputChannels(); inputs > 0)
        granularEngine.pushLiveInput(buffer, std::min(inputs, buffer.getNumChannels()), n);

    buffer.clear();

    // The host's events first: at equal positions they come before the generated ones. The video's
    // notes reach the engine while "Play Video Notes" is on; once it is off, the voices they started
    // are ended at the start of the block.
    midiWaiting = n == 0;
    if (!midiWaiting && !crv::readSwitch(parameterRefs.grFollow))
        videoNotesInEngine.endAll(engineMidi, 0);
    engineMidi.addEvents(midi, 0, std::max(n, 1), 0); // in an empty block, what sits at its one instant
    if (!midiWaiting && crv::readSwitch(parameterRefs.grFollow))
    {
        engineMidi.addEvents(generatedMidi, 0, n, 0);
        videoNotesInEngine.record(generatedMidi);
    }

    crv::smoothModFeatures(smoothedModFeatures, modSmootherPrimed, snapshot,
                           crv::readIndex(parameterRefs.modBar), n, getSampleRate());
    const crv::GrainSettings settings = crv::makeGrainSettings(parameterRefs, smoothedModFeatures);
    displayPosition.store(settings.position, std::memory_order_relaxed);
    displaySpray.store(settings.spray, std::memory_order_relaxed);
    displaySizeMs.store(settings.sizeMs, std::memory_order_relaxed);
    displayBasePosition.store(crv::readFloat(parameterRefs.grPosition), std::memory_order_relaxed);
    displayBaseSpray.store(crv::readFloat(parameterRefs.grSpray), std::memory_order_relaxed);
    displayBaseSizeMs.store(crv::readFloat(parameterRefs.grSize), std::memory_order_relaxed);

    granularEngine.process(buffer, engineMidi, settings);
    activeGrainCount.store(granularEngine.getActiveGrainCount(), std::memory_order_relaxed);
    granularEngine.getGrainDisplay(grainDisplayScratch);
    grainDisplay.store(grainDisplayScratch);

    // The effects shape the grains before the output gain.
    effectChain.process(buffer, crv::makeEffectSettings(parameterRefs, smoothedModFeatures, hostBpm));

    buffer.applyGain(crv::decibelsToGain(crv::readFloat(parameterRefs.outGain)));

    if (!crv::readSwitch(parameterRefs.midiThru))
        midi.clear();
    if (!midiWaiting)
        midi.addEvents(generatedMidi, 0, n, 0);
}

void CorvaluneProcessor::followOfflineRender(int numSamples)
{
    // The host renders as fast as it can: the picture of this block's time is analysed before the
    // block reads it (a bounded wait; when it gives up the block reads the newest analysis).
    if (!renderingOffline)
    {
        renderingOffline = true;
        ++offlineRender;
        offlineSamples = 0;
    }
    crv::VideoAnalyzer::OfflineBlock block;
    block.render = offlineRender;
    block.startMs =
        getSampleRate() > 0.0 ? 1000.0 * static_cast<double>(offlineSamples) / getSampleRate() : 0.0;
    block.host = crv::readHostPosition(transport);
    videoAnalyzer.followOfflineBlock(block);
    offlineSamples += numSamples;
}

void CorvaluneProcessor::endOfflineRender()
{
    if (renderingOffline)
        videoAnalyzer.endOffline();
    renderingOffline = false;
}

void CorvaluneProcessor::adoptPendingSample()
{
    // A replaced sample goes back to the message thread through the FIFO. When the FIFO is full the
    // new sample waits in pendingSample for a later block: the audio thread never deletes or waits.
    if (currentSample != nullptr && retiredFifo.getFreeSpace() == 0)
        return;
    crv::LoadedSample* incoming = pendingSample.exchange(nullptr);
    if (incoming == nullptr)
        return;

    crv::LoadedSample* replaced = std::exchange(currentSample, incoming);
    granularEngine.setSample(currentSample);
    if (replaced != nullptr)
    {
        const auto scope = retiredFifo.write(1);
        retiredSamples[scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2] = replaced;
    }
}

void CorvaluneProcessor::updateTransport()
{
    hostPlaying = false;
    hostHasPpq = false;

    // The standalone player's play head only counts the samples the device asked for (in seconds
    // at the rate the device claims) and never plays: there is no host, and the clock runs freely.
    auto* head = wrapperType == wrapperType_Standalone ? nullptr : getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (!position.hasValue())
        return;

    if (const auto bpm = position->getBpm())
        hostBpm = *bpm;
    if (const auto ppq = position->getPpqPosition())
    {
        hostPpq = *ppq;
        hostHasPpq = true;
    }
    hostPlaying = position->getIsPlaying();

    double seconds = 0.0;
    if (const auto timeInSeconds = position->getTimeInSeconds())
        seconds = *timeInSeconds;
    else if (const auto timeInSamples = position->getTimeInSamples(); timeInSamples && getSampleRate() > 0.0)
        seconds = static_cast<double>(*timeInSamples) / getSampleRate();
    else
        return;

    // valid last: the analyser trusts the other fields once it sees it.
    transport.timeSeconds.store(seconds);
    transport.playing.store(hostPlaying);
    transport.stampMs.store(juce::Time::getMillisecondCounterHiRes());
    transport.valid.store(true);
}

double CorvaluneProcessor::getTailLengthSeconds() const { return 8.0; }
bool CorvaluneProcessor::acceptsMidi() const { return true; }
bool CorvaluneProcessor::producesMidi() const { return true; }
bool CorvaluneProcessor::hasEditor() const { return true; }
int CorvaluneProcessor::getNumPrograms() { return 1; }
int CorvaluneProcessor::getCurrentProgram() { return 0; }
void CorvaluneProcessor::setCurrentProgram(int) {}
// VST3 hosts list the one program by name; an empty name shows as a blank entry.
const juce::String CorvaluneProcessor::getProgramName(int) { return "Default"; }
void CorvaluneProcessor::changeProgramName(int, const juce::String&) {}

juce::VST3ClientExtensions* CorvaluneProcessor::getVST3ClientExtensions() { return &vst3Extensions; }

bool CorvaluneProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input.isDisabled() || input == juce::AudioChannelSet::mono() ||
           input == juce::AudioChannelSet::stereo();
}

void CorvaluneProcessor::deleteRetiredSamples()
{
    const auto scope = retiredFifo.read(retiredFifo.getNumReady());
    const auto release = [this](int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            delete retiredSamples[i];
            retiredSamples[i] = nullptr;
        }
    };
    release(scope.startIndex1, scope.blockSize1);
    release(scope.startIndex2, scope.blockSize2);
}
