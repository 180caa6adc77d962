// Probed demuxers kept for the next reader of the same file. Probing a stream
// (avformat_find_stream_info) decodes its first pictures on one thread, about 0.15 s for a 4K clip,
// and the video decoder opens every file twice in a row: a probe reader on the message thread, then
// the decoding thread's own reader. A reader that never read nor sought leaves its demuxer exactly
// as probing left it, so its release parks the demuxer here, and the next reader of that file takes
// it instead of probing again, as long as the file has not changed and little time has passed.

#pragma once

#include "FfmpegDemuxer.h"

#include <juce_core/juce_core.h>

namespace crv::mf::detail
{

// A file as it stood when it was probed; invalid (empty path) for what is not a plain local file.
struct ProbedFile
{
    juce::String path;
    juce::int64 size = 0;
    juce::int64 modifiedMs = 0;

    static ProbedFile of(const juce::String& path);
    bool isValid() const { return path.isNotEmpty(); }
    bool operator==(const ProbedFile& other) const
    {
        return path == other.path && size == other.size && modifiedMs == other.modifiedMs;
    }
};

// Any thread. Keeps one demuxer at a time; parking another releases the one before. The demuxer's
// relay is detached here: no reader's signal stops it while it waits.
void parkProbedDemuxer(Demuxer demuxer, const ProbedFile& file);

// Any thread. The parked demuxer of this file (its relay detached, for the taker to attach), or
// none; a parked demuxer of another file, or one parked too long ago, is released.
Demuxer takeProbedDemuxer(const ProbedFile& file);

} // namespace crv::mf::detail
