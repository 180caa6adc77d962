// The snapshot hand-over under real threads: the analyser's own thread publishes while one reader
// takes records the way the audio thread does and the test thread copies them the way the editor
// does. Without a video every field of a record follows from the clock position of its pass, so a
// record mixed from two passes shows up as a broken relation between its fields.

#include "AnalyserTestSupport.h"
#include "VideoAnalyzer.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

namespace
{

using crv::AnalysisSnapshot;
using crv::testing::TestParameters;

constexpr double pi = 3.14159265358979323846;
constexpr float speed = 1.5f, offset = 0.25f;

struct BarSetup
{
    float sweep, rate, angle, length, segments;
};
// Sweep H, Sweep V, Rotate, Ping-Pong H: each moves by rate x 10 ms per pass, far more than the
// tolerances below.
constexpr BarSetup setups[crv::numBars] = {
    {1, 0.37f, 0, 0.2f, 16}, {2, 0.23f, 0, 0.4f, 20}, {5, 0.11f, 10, 0.6f, 32}, {3, 0.7f, 0, 0.3f, 64}};

double frac(double x) { return x - std::floor(x); }

// Distance on a circle of the given period.
double around(double a, double b, double period)
{
    const double d = std::fmod(std::abs(a - b), period);
    return std::min(d, period - d);
}

// Empty when every field agrees with the record's own clock position; else what disagrees.
std::string inconsistency(const AnalysisSnapshot& s)
{
    std::ostringstream why;
    if (s.serial == 0)
        return {}; // the default record before the first pass
    const double position = s.clockPosition;
    if (std::abs(s.videoTime - (static_cast<double>(speed) * position + static_cast<double>(offset))) > 1e-9)
        why << "videoTime " << s.videoTime << " vs position " << position << "; ";
    if (!s.clockRunning || s.hostSynced || s.hasFrame || s.frameTime != 0.0)
        why << "clock or frame flags; ";

    for (int b = 0; b < crv::numBars; ++b)
    {
        const auto& bar = s.bars[b];
        const auto& setup = setups[b];
        if (bar.segmentCount != static_cast<int>(setup.segments) || bar.readoutValid || !bar.active)
            why << "bar " << b << " count or flags; ";
        for (int f = 0; f < crv::NumFeatures; ++f)
            if (bar.features[f] != (f == crv::Centroid ? 0.5f : 0.0f))
                why << "bar " << b << " feature " << f << "; ";

        const double phase = frac(static_cast<double>(setup.rate) * position);
        const double cx = static_cast<double>(bar.x1 + bar.x2) * 0.5;
        const double cy = static_cast<double>(bar.y1 + bar.y2) * 0.5;
        switch (b)
        {
            case 0:
                if (around(cx, phase, 1.0) > 1e-5)
                    why << "bar 0 centre " << cx << " vs phase " << phase << "; ";
                break;
            case 1:
                if (around(cy, phase, 1.0) > 1e-5)
                    why << "bar 1 centre " << cy << " vs phase " << phase << "; ";
                break;
            case 2:
            {
                const double direction = std::atan2(bar.y2 - bar.y1, bar.x2 - bar.x1);
                const double expected = (static_cast<double>(setup.angle) + 360.0 * phase) * pi / 180.0;
                if (around(direction, expected, 2 * pi) > 2e-4)
                    why << "bar 2 direction " << direction << " vs " << expected << "; ";
                break;
            }
            default:
            {
                const double tri = phase < 0.5 ? 2 * phase : 2 - 2 * phase;
                if (std::abs(cx - tri) > 1e-5)
                    why << "bar 3 centre " << cx << " vs " << tri << "; ";
                break;
            }
        }
    }
    for (const float f : s.allBars)
        if (f != 0.0f)
            why << "allBars not zero; ";
    return why.str();
}

TEST(SnapshotExchangeStress, RecordsArriveWholeAndInOrder)
{
    TestParameters params;
    TestParameters::set(params.refs.videoSpeed, speed);
    TestParameters::set(params.refs.videoOffset, offset);
    TestParameters::set(params.refs.videoLoop, 0.0f);
    for (int b = 0; b < crv::numBars; ++b)
    {
        auto& bar = params.bar(b);
        TestParameters::set(bar.on, 1.0f);
        TestParameters::set(bar.sweep, setups[b].sweep);
        TestParameters::set(bar.rate, setups[b].rate);
        TestParameters::set(bar.angle, setups[b].angle);
        TestParameters::set(bar.length, setups[b].length);
        TestParameters::set(bar.segments, setups[b].segments);
    }
    crv::TransportInfo transport;
    crv::VideoDecoder decoder; // never opened: no frame, duration 0
    crv::VideoAnalyzer analyser(decoder, params.refs, transport);

    std::atomic<bool> done{false};
    struct ReaderTally
    {
        long acquired = 0, fresh = 0, torn = 0, outOfOrder = 0, changedWhileHeld = 0;
        std::string firstProblem;
    } tally;

    // The only caller of acquireAudioSnapshot, as the audio thread is.
    std::thread reader(
        [&]
        {
            const AnalysisSnapshot* held = nullptr;
            AnalysisSnapshot heldCopy;
            std::uint64_t lastSerial = 0;
            while (!done.load())
            {
                if (held != nullptr && std::memcmp(held, &heldCopy, sizeof(AnalysisSnapshot)) != 0)
                {
                    ++tally.changedWhileHeld;
                    if (tally.firstProblem.empty())
                        tally.firstProblem = "held record changed, serial " + std::to_string(heldCopy.serial);
                }
                bool isNew = false;
                const auto& s = analyser.acquireAudioSnapshot(isNew);
                ++tally.acquired;
                if (isNew)
                {
                    ++tally.fresh;
                    if (s.serial <= lastSerial)
                    {
                        ++tally.outOfOrder;
                        if (tally.firstProblem.empty())
                            tally.firstProblem = "new serial " + std::to_string(s.serial) + " after " +
                                                 std::to_string(lastSerial);
                    }
                    const auto why = inconsistency(s);
                    if (!why.empty())
                    {
                        ++tally.torn;
                        if (tally.firstProblem.empty())
                            tally.firstProblem = "serial " + std::to_string(s.serial) + ": " + why;
                    }
                    std::memcpy(static_cast<void*>(&heldCopy), &s, sizeof(AnalysisSnapshot));
                }
                else if ((held != nullptr && &s != held) || s.serial != lastSerial)
                {
                    ++tally.outOfOrder;
                    if (tally.firstProblem.empty())
                        tally.firstProblem =
                            "not new, but another record (serial " + std::to_string(s.serial) + ")";
                }
                held = &s;
                lastSerial = s.serial;
            }
        });

    analyser.start();
    long copies = 0, tornCopies = 0, backwards = 0;
    std::string firstCopyProblem;
    std::uint64_t lastCopied = 0;
    AnalysisSnapshot copy;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end)
    {
        analyser.copyLatestSnapshot(copy);
        ++copies;
        if (copy.serial < lastCopied)
            ++backwards;
        lastCopied = copy.serial;
        const auto why = inconsistency(copy);
        if (!why.empty() && ++tornCopies == 1)
            firstCopyProblem = "serial " + std::to_string(copy.serial) + ": " + why;
        std::this_thread::yield();
    }
    analyser.stop();
    done = true;
    reader.join();

    EXPECT_EQ(tally.torn, 0) << tally.firstProblem;
    EXPECT_EQ(tally.outOfOrder, 0) << tally.firstProblem;
    EXPECT_EQ(tally.changedWhileHeld, 0) << tally.firstProblem;
    EXPECT_GT(tally.fresh, 1) << "the reader saw no hand-over";
    EXPECT_EQ(tornCopies, 0) << firstCopyProblem;
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(lastCopied, 1u);

    // After the thread stopped, one more take returns the last pass, and then nothing new.
    bool isNew = false;
    AnalysisSnapshot last;
    analyser.copyLatestSnapshot(last);
    const auto& taken = analyser.acquireAudioSnapshot(isNew);
    EXPECT_EQ(taken.serial, last.serial);
    analyser.acquireAudioSnapshot(isNew);
    EXPECT_FALSE(isNew);
}

} // namespace
