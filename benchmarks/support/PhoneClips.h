#pragma once

// Clips like a phone's for the playback benchmarks, made with FFmpeg's command line on first use and
// kept in the temporary folder: H.264 High profile, 4:2:0, camera bit rates with noise so that the
// bits are real, a fixed key-frame interval, B-frames and an AAC track.
// The top quarter of the picture is black except for a white flash of 3 frames at every whole
// second (0 included), so a scan bar across it plays a note at each flash: the host-side
// benchmarks read when the picture arrived from when the note came.

#include "BenchSupport.h"

namespace crv::bench
{

struct PhoneClip
{
    const char* name;
    int width, height, fps;
    int seconds;
    const char* bitRate;
    const char* maxRate;
    const char* buffer;
    int keyFrameInterval; // frames
};

inline constexpr PhoneClip phone4k60{"phone_4k60_flash_6s", 3840, 2160, 60, 6, "45M", "50M", "90M", 60};
inline constexpr PhoneClip phone1080p30{"phone_1080p30_flash_5s", 1920, 1080, 30, 5, "16M", "20M", "32M", 30};

// The flash lasts 0.05 s from each whole second.
inline constexpr double flashSeconds = 0.05;

// The clip's file, made if missing; a file that does not exist when FFmpeg failed.
inline juce::File phoneClipFile(const PhoneClip& clip)
{
    const juce::String size = juce::String(clip.width) + "x" + juce::String(clip.height);
    const juce::String video = "testsrc2=s=" + size + ":r=" + juce::String(clip.fps) +
                               ":d=" + juce::String(clip.seconds) +
                               ",drawbox=x=0:y=0:w=iw:h=ih/4:color=black:t=fill"
                               ",drawbox=x=0:y=0:w=iw:h=ih/4:color=white:t=fill:enable='lt(mod(t,1)," +
                               juce::String(flashSeconds) + ")',noise=alls=8:allf=t";
    const juce::String audio = "sine=f=440:d=" + juce::String(clip.seconds) + ":r=48000";
    return clipMadeWith(juce::String(clip.name) + ".mp4", {"-f",
                                                           "lavfi",
                                                           "-i",
                                                           video,
                                                           "-f",
                                                           "lavfi",
                                                           "-i",
                                                           audio,
                                                           "-c:v",
                                                           "libx264",
                                                           "-preset",
                                                           "veryfast",
                                                           "-profile:v",
                                                           "high",
                                                           "-pix_fmt",
                                                           "yuv420p",
                                                           "-b:v",
                                                           clip.bitRate,
                                                           "-maxrate",
                                                           clip.maxRate,
                                                           "-bufsize",
                                                           clip.buffer,
                                                           "-g",
                                                           juce::String(clip.keyFrameInterval),
                                                           "-keyint_min",
                                                           juce::String(clip.keyFrameInterval),
                                                           "-sc_threshold",
                                                           "0",
                                                           "-bf",
                                                           "2",
                                                           "-c:a",
                                                           "aac",
                                                           "-b:a",
                                                           "128k",
                                                           "-shortest"});
}

} // namespace crv::bench
