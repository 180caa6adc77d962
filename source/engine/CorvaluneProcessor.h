#pragma once

// The audio processor: the owner of everything that lives as long as one plug-in instance.
//
// Threads that meet here:
// - message thread: construction and destruction, the 5 Hz housekeeping timer, the restored
//   files' opening, file loading, the editor;
// - audio thread: processBlock, which takes no lock, allocates nothing and waits for nothing;
// - host threads: state saving and restoring, which hold fileLock only for string copies.
// In an offline render (isNonRealtime) processBlock may wait, bounded, for the picture of its time.
// A sample travels message -> audio through pendingSample (atomic exchange) and back through
// retiredFifo (single producer, single consumer); only the message thread deletes samples.

#include "AnalysisSnapshot.h"
#include "EffectChain.h"
#include "GranularEngine.h"
#include "LoadedSample.h"
#include "MidiGenerator.h"
#include "ParameterRefs.h"
#include "PublishedGrainDisplay.h"
#include "VideoNoteLedger.h"
#include "VideoAnalyzer.h"
#include "VideoDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

namespace crv
{
// The only input is a side-chain: VST3 hosts then see it as an auxiliary bus, not a main input.
struct ProcessorVst3Extensions : juce::VST3ClientExtensions
{
    bool getPluginHasMainInput() const override { return false; }
};
} // namespace crv

// JUCE 8 asks the processor for its extensions; JUCE 7 looks for them by dynamic_cast on the
// processor itself, so there the processor also derives from them.
#if JUCE_MAJOR_VERSION >= 8
#define CORVALUNE_VST3_EXTENSIONS_BASE
#else
#define CORVALUNE_VST3_EXTENSIONS_BASE , public crv::ProcessorVst3Extensions
#endif

class CorvaluneProcessor : public juce::AudioProcessor,
                           private juce::Timer,
                           private juce::AsyncUpdater CORVALUNE_VST3_EXTENSIONS_BASE
{
public:
    CorvaluneProcessor();
    ~CorvaluneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override; // defined in the composition root (targets/)
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
#if JUCE_MAJOR_VERSION >= 8
    juce::VST3ClientExtensions* getVST3ClientExtensions() override;
#else
    juce::VST3ClientExtensions* getVST3ClientExtensions();
#endif
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Why a file that should be in use is not: the header shows it on the file's chip.
    enum class FileProblem
    {
        none,
        notFound,  // missing, or a folder
        unreadable // there (a FIFO or a device too), but it could not be opened or decoded
    };
    struct FileFailure
    {
        juce::File file;
        FileProblem problem = FileProblem::none;
    };

    // Loading, message thread. Each returns false with one sentence for the user in error. A video
    // that fails to open leaves the one that plays (and its path in the state); with none playing,
    // the file is recorded with its problem.
    bool loadVideo(const juce::File& file, juce::String& error);
    void clearVideo();
    bool loadSample(const juce::File& file, juce::String& error);
    juce::File getVideoFile() const;
    // The video file that is recorded but did not open (problem none while it plays or none is held).
    FileFailure getVideoFailure() const;
    // The grain source that the last restore named and could not load; problem none otherwise.
    FileFailure getSampleFailure() const;
    juce::File getSampleFile() const;
    juce::String getSampleName() const;
    double getSampleLengthSeconds() const;
    const std::vector<float>& getSampleOverview() const noexcept { return sampleOverview; } // message thread
    static bool isSupportedAudioFile(const juce::File& file);
    static juce::File getPresetFolder();

    // Preset files (.crvpreset): readable XML of the parameter tree and the two paths.
    bool writePresetFile(const juce::File& file, juce::String& error);
    bool readPresetFile(const juce::File& file, juce::String& error);
    static constexpr const char* presetExtension = ".crvpreset";

    static constexpr int overviewColumns = 2400;
    static constexpr double maxSampleSeconds = 180.0;

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    const crv::ParameterRefs& getParameterRefs() const noexcept { return parameterRefs; }
    crv::VideoDecoder& getVideoDecoder() noexcept { return videoDecoder; }
    crv::VideoAnalyzer& getVideoAnalyzer() noexcept { return videoAnalyzer; }
    const crv::GranularEngine& getGranularEngine() const noexcept { return granularEngine; }
    const crv::TransportInfo& getTransport() const noexcept { return transport; }

    // What the granular view reads on the message thread; published by the audio thread.
    int getActiveGrainCount() const noexcept { return activeGrainCount.load(std::memory_order_relaxed); }
    void copyGrainDisplay(crv::GrainDisplay& out) const noexcept { grainDisplay.load(out); }
    float getDisplayPosition() const noexcept { return displayPosition.load(std::memory_order_relaxed); }
    float getDisplaySpray() const noexcept { return displaySpray.load(std::memory_order_relaxed); }
    float getDisplaySizeMs() const noexcept { return displaySizeMs.load(std::memory_order_relaxed); }
    // The "gr_position", "gr_spray" and "gr_size" values the block read for the three above, NaN
    // before the first block: what modulation added, and whether a parameter moved since.
    struct DisplayBase
    {
        float position, spray, sizeMs;
    };
    DisplayBase getDisplayBase() const noexcept
    {
        return {displayBasePosition.load(std::memory_order_relaxed), displayBaseSpray.load(std::memory_order_relaxed),
                displayBaseSizeMs.load(std::memory_order_relaxed)};
    }

    // Editor state that outlives editor instances; message thread only, never saved.
    int viewIndex = 0; // 0 Video view, 1 Granular view
    juce::String presetName;

private:
    using Vst3Extensions = crv::ProcessorVst3Extensions;

    static BusesProperties makeBusesProperties();

    void timerCallback() override;
    // A restore is applied as soon as the message thread is free, without waiting for a tick;
    // the tick still applies one whose message has not come yet.
    void handleAsyncUpdate() override;
    void applyDeferredRestore();
    // An audio file (not a video) into the sample: JUCE's readers, or else the video layer.
    bool readAudioFile(const juce::File& file, crv::LoadedSample& sample, juce::String& error);
    // Makes the file the current video, with its problem when it did not open, and ends its load.
    void recordVideo(const juce::File& file, bool opened);
    static FileProblem problemOf(const juce::File& file);
    // Names a file in the saved state while it loads: from construction until destruction.
    class LoadInFlight;
    juce::ValueTree stateWithPaths();
    // pathsRelativeTo: the folder that relative file paths in the state start from; none for a
    // host's state, where a relative path counts as absent.
    bool acceptState(const juce::XmlElement& xml, const juce::File& pathsRelativeTo = {});
    void updateTransport();
    void followOfflineRender(int numSamples);
    // The analyser goes back to its own passes, if it followed a render.
    void endOfflineRender();
    void adoptPendingSample();
    void deleteRetiredSamples();

    Vst3Extensions vst3Extensions;
    juce::AudioProcessorValueTreeState parameters;
    crv::ParameterRefs parameterRefs{};

    crv::TransportInfo transport;   // audio thread writes (updateTransport), analyser thread reads
    crv::VideoDecoder videoDecoder; // opened and closed on the message thread; runs its own thread
    crv::VideoAnalyzer videoAnalyzer{videoDecoder, parameterRefs, transport};
    crv::MidiGenerator midiGenerator;   // audio thread, prepared while no block runs
    crv::GranularEngine granularEngine; // audio thread, prepared and reset while no block runs
    crv::EffectChain effectChain;       // audio thread, prepared and reset with the granular engine
    juce::MidiBuffer generatedMidi;     // audio thread; reserved in prepareToPlay
    juce::MidiBuffer engineMidi;        // audio thread; reserved in prepareToPlay
    // Audio thread (and prepareToPlay): both buffers hold MIDI for the start of the next block,
    // made in a block of no samples or by prepareToPlay.
    bool midiWaiting = false;
    crv::VideoNoteLedger videoNotesInEngine; // audio thread; cleared with the engine's voices
    float smoothedModFeatures[crv::NumFeatures] = {}; // audio thread
    bool modSmootherPrimed = false;                   // audio thread; cleared by prepareToPlay

    // Offline rendering (an export), audio thread and prepareToPlay: whether the analyser follows
    // the audio clock, the render's number and the samples it has played.
    bool renderingOffline = false;
    std::uint64_t offlineRender = 0;
    juce::int64 offlineSamples = 0;

    // Audio-thread copies of the play head.
    bool hostPlaying = false;
    bool hostHasPpq = false;
    double hostPpq = 0.0;
    double hostBpm = 120.0;

    // Sample hand-over. pendingSample: written by the message thread (loader), exchanged to null by
    // the audio thread. currentSample: audio thread only while processing; the destructor deletes it.
    std::atomic<crv::LoadedSample*> pendingSample{nullptr};
    crv::LoadedSample* currentSample = nullptr;
    // Replaced samples on their way back: the audio thread writes, the 5 Hz timer reads and deletes.
    static constexpr int retiredCapacity = 32;
    juce::AbstractFifo retiredFifo{retiredCapacity};
    crv::LoadedSample* retiredSamples[retiredCapacity] = {};

    // Published for the granular view: the audio thread writes, the message thread reads.
    std::atomic<int> activeGrainCount{0};
    crv::PublishedGrainDisplay grainDisplay;
    crv::GrainDisplay grainDisplayScratch; // audio thread only
    std::atomic<float> displayPosition{0.3f};
    std::atomic<float> displaySpray{0.1f};
    std::atomic<float> displaySizeMs{120.0f};
    std::atomic<float> displayBasePosition{std::numeric_limits<float>::quiet_NaN()};
    std::atomic<float> displayBaseSpray{std::numeric_limits<float>::quiet_NaN()};
    std::atomic<float> displayBaseSizeMs{std::numeric_limits<float>::quiet_NaN()};

    juce::AudioFormatManager formatManager; // message thread
    std::vector<float> sampleOverview;      // message thread: 2,400 peak columns of the loaded sample
    double sampleLengthSeconds = 0.0;       // written under fileLock on the message thread

    // Guards the members below; held only for copies and assignments, never while a file is read,
    // and never by the audio thread. Written on the message thread (the pending paths also by the
    // host thread that restores), read by any thread.
    mutable std::mutex fileLock;
    juce::File currentVideoFile;
    juce::File currentSampleFile;
    juce::String sampleName;
    juce::String pendingVideoPath;
    juce::String pendingSamplePath;
    bool restorePending = false;
    // The files being opened right now (empty when none): a save meanwhile names them.
    juce::String videoInFlight;
    juce::String sampleInFlight;
    FileFailure videoFailure;
    FileFailure sampleFailure;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CorvaluneProcessor)
};
