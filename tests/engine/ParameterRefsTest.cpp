/*
 * Checks the struct of raw-value pointers that the processor fills from its parameter tree, along
 * with the helpers that read those pointers and the shared names, ID patterns and scale masks. The
 * pointers are compared by position, by member name, and before and after a state is restored. The
 * vocabulary tests need no processor and look at the shared tables directly.
 */
#include "ParameterRefs.h"
#include "CorvaluneProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{

// Views the struct as a flat list in which entry i is the i-th member declared. This relies on
// ParameterRefs being nothing but numParameters pointers without padding.
std::array<crv::RawValue, crv::numParameters> asArray(const crv::ParameterRefs& refs)
{
    // Zeroed first, so a place the copy does not reach stays null and fails the comparison with a
    // real pointer.
    std::array<crv::RawValue, crv::numParameters> out{};
    std::memcpy(out.data(), &refs, sizeof(refs));
    return out;
}

// Compares addresses, not values, so two parameters with equal defaults cannot be mistaken for
// each other.
TEST(ParameterRefs, EveryMemberPointsAtItsParametersRawValueInRegistrationOrder)
{
    CorvaluneProcessor processor;
    auto& tree = processor.getParameterTree();
    const auto pointers = asArray(processor.getParameterRefs());
    const auto& params = processor.getParameters();
    ASSERT_EQ(params.size(), crv::numParameters);
    for (int i = 0; i < crv::numParameters; ++i)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter&>(*params[i]).getParameterID();
        EXPECT_EQ(pointers[static_cast<size_t>(i)], tree.getRawParameterValue(id)) << id;
    }
}

// Covers what the positional test cannot see: two members declared in swapped order would still
// pass there, but here the member name has to match its ID.
TEST(ParameterRefs, NamedMembersMatchTheirIds)
{
    CorvaluneProcessor processor;
    auto& tree = processor.getParameterTree();
    const auto& refs = processor.getParameterRefs();
    const struct
    {
        crv::RawValue member;
        const char* id;
    } cases[] = {
        {refs.scanHysteresis, "scan_hysteresis"},
        {refs.barRefs[0].on, "bar1_on"},
        {refs.barRefs[2].threshold, "bar3_threshold"},
        {refs.barRefs[3].octave, "bar4_octave"},
        {refs.midiMaxpoly, "midi_maxpoly"},
        {refs.ccRefs[0].bar, "cc1_bar"},
        {refs.ccRefs[7].num, "cc8_num"},
        {refs.grPanSpread, "gr_pan_spread"},
        {refs.modPitch, "mod_pitch"},
        {refs.dlyPingpong, "dly_pingpong"},
        {refs.outGain, "out_gain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.member, tree.getRawParameterValue(c.id)) << c.id;
}

TEST(ParameterRefs, SeeChangesAndRestoredStatesThroughTheSamePointers)
{
    CorvaluneProcessor source, target;
    // Taken before the restore, so the later comparison shows whether loading a state moved any
    // pointer.
    const auto before = asArray(target.getParameterRefs());

    // The values set below differ from the defaults, for example gr_size 333 against 120, so
    // reading an unrestored target would fail.
    auto set = [&source](const char* id, float raw)
    {
        auto* p = source.getParameterTree().getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(raw));
    };
    set("bar3_threshold", 0.8f);
    set("midi_scale", 2.0f);
    set("bar1_on", 0.0f);
    set("gr_size", 333.0f);

    juce::MemoryBlock state;
    source.getStateInformation(state);
    target.setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    const auto& refs = target.getParameterRefs();
    EXPECT_EQ(asArray(refs), before);
    EXPECT_NEAR(crv::readFloat(refs.barRefs[2].threshold), 0.8f, 1e-6f);
    EXPECT_EQ(crv::readIndex(refs.midiScale), 2);
    EXPECT_FALSE(crv::readSwitch(refs.barRefs[0].on));
    // The looser tolerance allows for rounding through the skewed 5..1000 range.
    EXPECT_NEAR(crv::readFloat(refs.grSize), 333.0f, 1e-2f);
}

TEST(ParameterRefs, ReadingConvention)
{
    // A switch is on from 0.5 upwards. Indexes round to the nearest whole number with halves going
    // away from zero, so 2.5 gives 3 and -1.5 gives -2.
    std::atomic<float> value{0.0f};
    const struct
    {
        float raw;
        bool on;
        int index;
    } cases[] = {{0.0f, false, 0}, {0.49f, false, 0}, {0.5f, true, 1},   {1.0f, true, 1},
                 {2.0f, true, 2},  {2.5f, true, 3},   {-1.5f, false, -2}};
    for (const auto& c : cases)
    {
        value = c.raw;
        EXPECT_EQ(crv::readSwitch(&value), c.on) << c.raw;
        EXPECT_EQ(crv::readIndex(&value), c.index) << c.raw;
    }
}

// Callers pass a zero-based index while the IDs count from 1.
TEST(ParameterVocabulary, IdPatterns)
{
    EXPECT_EQ(crv::barParamId(0, "on"), "bar1_on");
    EXPECT_EQ(crv::barParamId(3, "octave"), "bar4_octave");
    EXPECT_EQ(crv::ccParamId(0, "bar"), "cc1_bar");
    EXPECT_EQ(crv::ccParamId(7, "num"), "cc8_num");
}

TEST(ParameterVocabulary, NameListsAreSingleImmutableObjects)
{
    const auto& bars = crv::getBarChoiceNames();
    // Comparing addresses shows that repeated calls return one shared list instead of building a
    // new one.
    EXPECT_EQ(&bars, &crv::getBarChoiceNames());
    ASSERT_EQ(bars.size(), 5);
    EXPECT_EQ(bars[crv::allBarsChoice], "All Bars");

    const auto& features = crv::getFeatureNames();
    EXPECT_EQ(&features, &crv::getFeatureNames());
    // The order fixes what a stored source index means. Centroid and Activity must be the
    // positions 9 and 10 in this list, and NumFeatures its length.
    EXPECT_EQ(features.joinIntoString(","),
              "Brightness,Red,Green,Blue,Hue,Saturation,Contrast,Motion,Edges,Centroid,Activity");
    EXPECT_EQ(features[crv::Centroid], "Centroid");
    EXPECT_EQ(features[crv::Activity], "Activity");
    EXPECT_EQ(crv::NumFeatures, 11);
}

TEST(ParameterVocabulary, ScaleMasksHoldTheirSemitones)
{
    // Sized by numScales, so a longer list here does not compile. The order must match scaleTable,
    // whose index is what midi_scale stores.
    const struct
    {
        const char* name;
        std::vector<int> semitones;
    } scales[crv::numScales] = {
        {"Chromatic", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"Major", {0, 2, 4, 5, 7, 9, 11}},
        {"Natural Minor", {0, 2, 3, 5, 7, 8, 10}},
        {"Harmonic Minor", {0, 2, 3, 5, 7, 8, 11}},
        {"Melodic Minor", {0, 2, 3, 5, 7, 9, 11}},
        {"Dorian", {0, 2, 3, 5, 7, 9, 10}},
        {"Phrygian", {0, 1, 3, 5, 7, 8, 10}},
        {"Lydian", {0, 2, 4, 6, 7, 9, 11}},
        {"Mixolydian", {0, 2, 4, 5, 7, 9, 10}},
        {"Locrian", {0, 1, 3, 5, 6, 8, 10}},
        {"Major Pentatonic", {0, 2, 4, 7, 9}},
        {"Minor Pentatonic", {0, 3, 5, 7, 10}},
        {"Blues", {0, 3, 5, 6, 7, 10}},
        {"Whole Tone", {0, 2, 4, 6, 8, 10}},
        {"Diminished", {0, 1, 3, 4, 6, 7, 9, 10}},
        {"Phrygian Dominant", {0, 1, 4, 5, 7, 8, 10}},
        {"Hungarian Minor", {0, 2, 3, 6, 7, 8, 11}},
        {"Hirajoshi", {0, 2, 3, 7, 8}},
        {"In-Sen", {0, 1, 5, 7, 10}},
    };
    for (int i = 0; i < crv::numScales; ++i)
    {
        // Bit s stands for s semitones above the root. Major sets bits 0, 2, 4, 5, 7, 9 and 11,
        // which is 1 + 4 + 16 + 32 + 128 + 512 + 2048 = 2741. Twelve semitones fit in 16 bits.
        std::uint16_t mask = 0;
        for (int s : scales[i].semitones)
            mask = static_cast<std::uint16_t>(mask | (1u << s));
        EXPECT_STREQ(crv::scaleTable[i].name, scales[i].name);
        EXPECT_EQ(crv::scaleTable[i].mask, mask) << scales[i].name;
    }
}

} // namespace
