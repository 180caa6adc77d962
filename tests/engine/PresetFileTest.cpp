// Preset files: readable XML of the parameter tree and the two paths, under the same root as the
// saved state. A save goes to a temporary file beside the target first, so that no failure leaves
// half a preset behind; a load that is refused changes nothing.

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>

#if !JUCE_WINDOWS
#include <csignal>
#include <sys/resource.h>
#endif

namespace
{

using crv::testing::parameterIds;
using crv::testing::rawValue;
using crv::testing::rawValues;
using crv::testing::runMessageLoop;
using crv::testing::runUntil;
using crv::testing::saveState;
using crv::testing::scatterParameters;
using crv::testing::TempFolder;

// Three periods of the processor's 5 Hz timer: a pending restore has been applied afterwards.
void runTimerTicks() { runMessageLoop(600); }

// Every entry, hidden ones included: a stray temporary file must show.
juce::StringArray entryNames(const juce::File& folder)
{
    // Sorted by case-sensitive comparison, so that two listings of one folder compare equal in
    // whatever order the file system hands the entries out. The names carry no path.
    juce::StringArray names;
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName());
    names.sort(false);
    return names;
}

// A mono sine at 44.1 kHz. 0.05 radians a sample is about 351 Hz, and 4410 frames last 0.1 s. The
// half amplitude keeps it clear of full scale.
bool writeWav(const juce::File& file, int frames)
{
    return crv::testing::writeWav(file, 44100.0, 1, frames,
                                  [](int, juce::int64 i)
                                  { return 0.5f * std::sin(0.05f * static_cast<float>(i)); });
}

// Something a user reads: capitalised, with its full stop.
::testing::AssertionResult isSentence(const juce::String& text)
{
    // The empty text is ruled out first: a save that fails without filling in its error must count
    // as a failure here, not as a sentence.
    if (text.isNotEmpty() && juce::CharacterFunctions::isUpperCase(text[0]) && text.endsWithChar('.'))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not a sentence: \"" << text << "\"";
}

#if !JUCE_WINDOWS
// Limits the size of the files this process may write, as a full disk would, and ignores the signal
// that writing past the limit raises.
class FileSizeLimit
{
public:
    // Order matters: the old limit and handler are kept for the destructor, and the signal is
    // ignored before the limit drops. With the default action in force, a write past the limit
    // would end the test program instead of failing as a write. Both settings belong to the whole
    // process, so an object should live only as long as the save it surrounds.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard one stays as it was, because an unprivileged
        // process may raise its soft limit again only up to the hard one.
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The reverse of the constructor: the limit is lifted while the signal is still ignored,
        // and only then does the old handler return.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = SIG_DFL;
};
#endif

// Each test gets two fresh folders and a source processor with a loaded sample, a video on record
// and scattered parameters. The order of the members matters: the paths are built from the media
// folder, so it must be constructed before them, and the processor, declared last, is destroyed
// before the folders.
class PresetFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sample has to be on disk before it is loaded. The video is never written, which is
        // what makes its loading fail below.
        ASSERT_TRUE(writeWav(tone, 4410));
        juce::String error;
        ASSERT_TRUE(source.loadSample(tone, error)) << error;
        // A video that failed to open is still the processor's video file, and so the preset's.
        EXPECT_FALSE(source.loadVideo(video, error));
        ASSERT_EQ(source.getVideoFile(), video);
        scatterParameters(source, 11);
    }

    TempFolder media, presets;
    const juce::File tone = media["tone.wav"];
    const juce::File video = media["away.mp4"];
    CorvaluneProcessor source;
};

TEST_F(PresetFile, RoundTripCarriesParametersAndBothPaths)
{
    // The name has a space and a second dot on purpose. Only the last extension is dropped for the
    // preset's name, so "Bright pad.v2.crvpreset" gives "Bright pad.v2".
    const auto file = presets["Bright pad.v2.crvpreset"];
    juce::String error;
    ASSERT_TRUE(source.writePresetFile(file, error)) << error;
    EXPECT_EQ(source.presetName, "Bright pad.v2");
    const auto saved = rawValues(source);

    CorvaluneProcessor processor;
    // A name that differs from the preset's shows that the read sets it, and not only the save.
    processor.presetName = "Before";
    ASSERT_TRUE(processor.readPresetFile(file, error)) << error;
    EXPECT_EQ(processor.presetName, "Bright pad.v2");
    for (const auto& [id, value] : saved)
        EXPECT_FLOAT_EQ(rawValue(processor, id), value) << id;

    // The parameters were compared above without turning the message loop, because they are set by
    // the read itself. The files follow at a timer tick. The video is checked as soon as the
    // sample shows, so this relies on the tick having dealt with the video by then.
    ASSERT_TRUE(runUntil([&] { return processor.getSampleFile() == tone; }));
    EXPECT_EQ(processor.getSampleName(), "tone.wav");
    EXPECT_EQ(processor.getVideoFile(), video);

    // The same preset as a text editor may save it, behind a UTF-8 byte-order mark.
    const auto marked = presets["Marked.crvpreset"];
    // The length is given because the block is raw bytes. The text is appended without its closing
    // zero, so the file holds the mark and the XML and nothing else.
    juce::MemoryBlock bytes("\xef\xbb\xbf", 3);
    const auto text = file.loadFileAsString();
    bytes.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    ASSERT_TRUE(marked.replaceWithData(bytes.getData(), bytes.getSize()));
    CorvaluneProcessor another;
    ASSERT_TRUE(another.readPresetFile(marked, error)) << error;
    for (const auto& [id, value] : saved)
        EXPECT_FLOAT_EQ(rawValue(another, id), value) << id;
}

TEST_F(PresetFile, RelativePathsAreTakenFromThePresetsFolder)
{
    // A preset edited by hand to name its files beside it, and one folder down.
    ASSERT_TRUE(writeWav(presets["loop.wav"], 2205));
    const auto file = presets["Portable.crvpreset"];
    juce::String error;
    ASSERT_TRUE(source.writePresetFile(file, error)) << error;
    auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    // The folder "clips" is never made, so this video cannot open. Its resolved path must still be
    // on record, which is all that the check on the video file needs.
    xml->setAttribute("videoPath", "clips/away.mp4");
    xml->setAttribute("samplePath", "loop.wav");
    ASSERT_TRUE(file.replaceWithText(xml->toString()));

    CorvaluneProcessor processor;
    ASSERT_TRUE(processor.readPresetFile(file, error)) << error;
    ASSERT_TRUE(runUntil([&] { return processor.getSampleFile() == presets["loop.wav"]; }));
    EXPECT_EQ(processor.getSampleName(), "loop.wav");
    EXPECT_EQ(processor.getVideoFile(), presets.get().getChildFile("clips").getChildFile("away.mp4"))
        << "the video tried is the one beside the preset";

    // A host's state has no folder: a relative path there counts as absent and keeps the sample.
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(*xml, state);
    CorvaluneProcessor restored;
    // A sample is loaded first, since otherwise a kept sample could not be told from one that was
    // never set. The state holds "loop.wav", which exists beside the preset but must not be looked
    // for there.
    ASSERT_TRUE(restored.loadSample(tone, error)) << error;
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // Nothing is expected to change, so there is no condition to wait for. Whole timer periods
    // have to pass before the checks mean anything.
    runTimerTicks();
    EXPECT_EQ(restored.getSampleFile(), tone);
    EXPECT_EQ(restored.getVideoFile(), juce::File());
}

TEST_F(PresetFile, IsReadableXmlUnderTheStateRoot)
{
    const auto file = presets["Plain.crvpreset"];
    juce::String error;
    ASSERT_TRUE(source.writePresetFile(file, error)) << error;
    // Saving again over the same file replaces it.
    scatterParameters(source, 12);
    // The second save holds the values of seed 12. The comparison at the end reads the source as
    // it stands now, so a file still holding the first save would fail it.
    ASSERT_TRUE(source.writePresetFile(file, error)) << error;
    EXPECT_EQ(entryNames(presets.get()), juce::StringArray{"Plain.crvpreset"})
        << "temporary files were left behind";

    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml")) << text.substring(0, 80);
    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Corvalune");
    EXPECT_EQ(xml->getStringAttribute("videoPath"), video.getFullPathName());
    EXPECT_EQ(xml->getStringAttribute("samplePath"), tone.getFullPathName());

    // A child without a value becomes NaN, which equals nothing and so fails the comparison below
    // instead of passing as 0.
    std::map<juce::String, double> values;
    for (auto* child : xml->getChildIterator())
        values[child->getStringAttribute("id")] = child->getDoubleAttribute("value", std::nan(""));
    for (const auto& [id, value] : rawValues(source))
    {
        // The id is looked up before it is indexed, because indexing a map with an unknown key
        // would insert it with the value 0. A parameter whose value is 0 would then pass although
        // the file lacks it.
        ASSERT_EQ(values.count(id), 1u) << id;
        EXPECT_FLOAT_EQ(static_cast<float>(values[id]), value) << id;
    }
}

TEST_F(PresetFile, FailedSaveReportsASentenceAndKeepsTheOldPreset)
{
    // A good preset first; each failing save below aims at it or beside it.
    const auto existing = presets["Kept.crvpreset"];
    juce::String error;
    ASSERT_TRUE(source.writePresetFile(existing, error)) << error;
    // The bytes are taken before the parameters are scattered again. A failing save that reached
    // the file after all would therefore write different values, and the comparison in the loop
    // would show it.
    juce::MemoryBlock original;
    ASSERT_TRUE(existing.loadFileAsData(original));
    scatterParameters(source, 13);

    const auto notAFolder = presets["notadir.txt"];
    ASSERT_TRUE(notAFolder.replaceWithText("a file, not a folder\n"));
    // The folder holds a file, so that a save which cleared the way by deleting the folder would
    // lose something that each round looks for.
    const auto folderInTheWay = presets["Folder.crvpreset"];
    ASSERT_TRUE(folderInTheWay.getChildFile("inside.txt").create());

    const auto plainSave = [this](const juce::File& f, juce::String& e)
    { return source.writePresetFile(f, e); };
    struct Case
    {
        const char* what;
        juce::File target;
        std::function<bool(const juce::File&, juce::String&)> save;
    };
    // The first target lies below a plain file, so its folder cannot be made. The second one's
    // folder could be made, but must not be: a new "missing" would show in the list of entries.
    std::vector<Case> cases = {
        {"a folder that cannot exist", notAFolder.getChildFile("x.crvpreset"), plainSave},
        {"a folder that does not exist", presets["missing"].getChildFile("x.crvpreset"), plainSave},
        {"a folder standing where the file should go", folderInTheWay, plainSave},
    };
#if !JUCE_WINDOWS
    // With a limit of 0 bytes the first byte written already fails. The limit ends with the
    // lambda, so the checks and the test's own output run without it.
    cases.push_back({"a disk that is full from the start", existing,
                     [this](const juce::File& f, juce::String& e)
                     {
                         const FileSizeLimit full(0);
                         return source.writePresetFile(f, e);
                     }});
    // The preset has one element for each parameter and is well over 1024 bytes long, so the first
    // part is written before the save fails. That leaves a partial temporary file to be cleaned
    // up.
    cases.push_back({"a disk that fills up during the save", existing,
                     [this](const juce::File& f, juce::String& e)
                     {
                         const FileSizeLimit full(1024);
                         return source.writePresetFile(f, e);
                     }});
#endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto entriesBefore = entryNames(presets.get());
        // Name and error are reset for each case, so that neither check can pass on what an
        // earlier round left.
        source.presetName = "Kept";
        error = {};
        EXPECT_FALSE(c.save(c.target, error));
        EXPECT_TRUE(isSentence(error));
        EXPECT_EQ(source.presetName, "Kept");
        EXPECT_EQ(entryNames(presets.get()), entriesBefore) << "files were left behind";
        juce::MemoryBlock now;
        ASSERT_TRUE(existing.loadFileAsData(now));
        EXPECT_TRUE(now == original) << "the existing preset was changed";
        EXPECT_TRUE(folderInTheWay.getChildFile("inside.txt").existsAsFile());
    }
}

TEST_F(PresetFile, RefusedReadsChangeNothing)
{
    juce::String error;
    const auto good = presets["Good.crvpreset"];
    ASSERT_TRUE(source.writePresetFile(good, error)) << error;
    const auto goodText = good.loadFileAsString();

    const auto write = [this](const char* name, const juce::String& text)
    {
        const auto file = presets[name];
        // Written as UTF-8 without a mark and with the line ends as given. The check is an EXPECT
        // because an ASSERT returns without a value, which a lambda returning a file cannot do.
        EXPECT_TRUE(file.replaceWithText(text, false, false, nullptr));
        return file;
    };
    const auto missing = presets["Missing.crvpreset"];
    const auto folder = presets["Folder.crvpreset"];
    ASSERT_TRUE(folder.createDirectory());
    const auto empty = write("Empty.crvpreset", "");
    const auto prose = write("Prose.crvpreset", "Dear user, this is no preset.\n");
    const auto truncated = write("Truncated.crvpreset", goodText.substring(0, goodText.length() / 2));
    const auto otherRoot =
        write("Other.crvpreset", "<?xml version=\"1.0\"?>\n<OtherSynth videoPath=\"\"/>\n");
    const auto lowerRoot =
        write("Lower.crvpreset",
              goodText.replace("<Corvalune", "<corvalune").replace("</Corvalune>", "</corvalune>"));
    // JUCE's parser would never return on this: an instruction followed by text inside the root.
    const auto instruction =
        write("Instruction.crvpreset", goodText.replace("<PARAM ", "<?x?>y<PARAM ", false));
    // Had the replacement found nothing, the file would be a good preset and the case would test
    // nothing.
    ASSERT_TRUE(instruction.loadFileAsString().contains("<?x?>y"));
    // Edited as bytes, because the broken sequence has to reach the file as it is, without passing
    // through a string class that decodes it.
    auto brokenBytes = goodText.toStdString();
    brokenBytes[brokenBytes.size() / 2] = '\xf0'; // a four-byte sequence with no continuation
    const auto broken = presets["Broken.crvpreset"];
    ASSERT_TRUE(broken.replaceWithData(brokenBytes.data(), brokenBytes.size()));
    const auto binaryState = presets["State.crvpreset"];
    const auto stateBytes = saveState(source);
    ASSERT_TRUE(binaryState.replaceWithData(stateBytes.getData(), stateBytes.getSize()));

    const auto unreadable = [](const juce::File& f)
    { return "Could not read the preset file " + f.getFullPathName() + "."; };
    const auto notXml = [](const juce::File& f)
    { return "The file " + f.getFileName() + " is not a preset: it does not hold valid XML."; };
    const auto notOurs = [](const juce::File& f)
    { return "The file " + f.getFileName() + " is not a Corvalune preset."; };
    // The three sentences follow three stages: no file could be read, the text is not XML, and the
    // XML has another root. An empty file can be read and so falls in the second group.
    const struct
    {
        const char* what;
        juce::File file;
        std::function<juce::String(const juce::File&)> sentence;
    } cases[] = {
        {"a missing file", missing, unreadable},
        {"a folder", folder, unreadable},
        {"an empty file", empty, notXml},
        {"prose", prose, notXml},
        {"half a preset", truncated, notXml},
        {"the binary state", binaryState, notXml},
        {"another root", otherRoot, notOurs},
        {"the root in lower case", lowerRoot, notOurs},
        {"an instruction before text", instruction, notXml},
        {"a broken UTF-8 sequence", broken, notXml},
    };

    CorvaluneProcessor processor;
    ASSERT_TRUE(processor.loadSample(tone, error)) << error;
    // Seed 14 differs from the source's seed 11, so accepting any file made from the source's
    // preset would change the saved state.
    scatterParameters(processor, 14);
    processor.presetName = "Before";
    const auto before = saveState(processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        error = {};
        EXPECT_FALSE(processor.readPresetFile(c.file, error));
        EXPECT_EQ(error, c.sentence(c.file));
        EXPECT_EQ(processor.presetName, "Before");
        EXPECT_TRUE(saveState(processor) == before) << "the state changed";
        // Back to the start, so that one wrongly accepted file does not spoil the cases after it.
        if (saveState(processor) != before)
            processor.setStateInformation(before.getData(), static_cast<int>(before.getSize()));
        processor.presetName = "Before";
    }
    // A refused file might still have left paths behind for the timer. The ticks would apply them,
    // and the state and the video file are therefore compared once more.
    runTimerTicks();
    EXPECT_TRUE(saveState(processor) == before) << "the state changed at the tick";
    EXPECT_EQ(processor.getVideoFile(), juce::File());
}

TEST_F(PresetFile, GarbageValuesAreForcedIntoTheirRanges)
{
    CorvaluneProcessor processor;
    juce::String error;
    // A video on record, which the preset's relative path replaces by the one beside the preset.
    EXPECT_FALSE(processor.loadVideo(video, error));
    auto& tree = processor.getParameterTree();
    const auto ids = parameterIds(processor);
    const auto defaultOf = [](juce::RangedAudioParameter& p)
    { return p.convertFrom0to1(p.getDefaultValue()); };

    // Finite numbers outside a range go to the nearer end. What is no finite number goes to the
    // default, and 1e999 belongs there because it is beyond the largest double, about 1.8e308.
    const struct
    {
        const char* value;
        std::function<float(juce::RangedAudioParameter&)> expected;
    } cases[] = {
        {"-1e6", [](juce::RangedAudioParameter& p) { return p.getNormalisableRange().start; }},
        {"1e6", [](juce::RangedAudioParameter& p) { return p.getNormalisableRange().end; }},
        {"nan", defaultOf},
        {"1e999", defaultOf},
        {"-inf", defaultOf},
    };

    const auto file = presets["Garbage.crvpreset"];
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String("every value \"") + c.value + "\"");
        // The parameters are moved before each read. Otherwise the third case could leave the
        // defaults in place and the two after it would pass without setting anything.
        scatterParameters(processor, 15);
        juce::XmlElement xml("Corvalune");
        xml.setAttribute("videoPath", "clips/away.mp4");
        xml.setAttribute("samplePath", "");
        for (const auto& id : ids)
        {
            auto* child = xml.createNewChildElement("PARAM");
            child->setAttribute("id", id);
            child->setAttribute("value", c.value);
        }
        ASSERT_TRUE(xml.writeTo(file));

        ASSERT_TRUE(processor.readPresetFile(file, error)) << error;
        EXPECT_EQ(processor.presetName, "Garbage");
        for (const auto& id : ids)
        {
            auto& parameter = *tree.getParameter(id);
            const auto range = parameter.getNormalisableRange();
            // The tolerance grows with the range: a span of 100 allows 0.001. A fixed one would be
            // too strict for wide ranges or too loose for narrow ones.
            EXPECT_NEAR(rawValue(processor, id), c.expected(parameter), 1.0e-5f * (range.end - range.start))
                << id;
        }
    }

    // The message loop has not turned during the five reads, so this is the first chance for the
    // path to be applied. The processor began with the video in the media folder, which is another
    // file.
    EXPECT_TRUE(runUntil([&] { return processor.getVideoFile() == presets["clips/away.mp4"]; }))
        << "a relative video path was not taken from the preset's folder";
}

} // namespace
