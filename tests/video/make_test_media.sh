#!/usr/bin/env bash
# Generates the media files the file-based video tests read, with FFmpeg's lavfi sources, into the
# directory given as the only argument. Files that already exist are kept. Every file is written
# under a temporary name in the same directory and renamed into place, so a test (or a second run
# of this script) never sees half a file.
#
# What the files hold, so the tests can state ground truth:
# - quad_*: four quadrants, top-left red, top-right green (0x00FF00), bottom-left blue, bottom-right
#   white; untagged, so the reader's default matrix applies (BT.709 from 720 rows, BT.601 below),
#   and converted from RGB with that matrix at limited range.
# - solid_<colour>_<bt601|bt709>_<tv|pc>.mp4: one colour, converted and tagged with that matrix and
#   range. The BT.601 clips are 1280x720 and the BT.709 ones 640x480, so the tag, not the height,
#   has to choose the matrix.
# - ramp_320x240.mp4: 20 fps for 3 s, frame N is grey with luma 16 + 3N (lossless, BT.601, limited),
#   a key frame every second; ramp_noduration.mp4 (live Matroska) and ramp_rawh264.mp4 (raw H.264,
#   Annex B) hold the same stream under an .mp4 name, and leave libavformat without any duration;
#   ramp_2s_audio_3s.mp4 holds its first 2 s under a 3 s soundtrack.
# - rotated_640x360.mp4: black with a red 80x80 box in the top-left and a green one in the top-right
#   corner of the coded picture, with a display matrix that turns it 90 degrees clockwise;
#   rotated_1920x1080.mp4 is quad_1920x1080.mp4 with the same matrix.
# - tone_*: a small video with a soundtrack; left 440 Hz, right 1000 Hz; the 5.1 one carries
#   FL 440 Hz, FR 1000 Hz, FC 3000 Hz, BL 2000 Hz, BR 5000 Hz and a silent LFE.
# - silence_48k_10min.mp4: ten minutes of 48 kHz mono AAC and no video.
# - truncated.mp4: the first half of a fast-start (moov in front) copy of the ramp.
# - random.mp4: 64 KiB of pseudo-random bytes.
# - unknown_codec.mp4: an H.264 clip whose "avc1" sample entry reads "zzzz", so no decoder fits.
# - one_keyframe_60fps.mp4: 160x90 at 60 fps for 45 s with a single key frame; frame N is grey with
#   luma 16 + floor(N / 15) (lossless, BT.601, limited), so a picture tells its quarter second.
# - short_*: red (0xFF0000) clips of a few frames; short_<frames>f_<size>_<rate>_a<ms>.mp4 carries a
#   soundtrack of <ms> milliseconds, longer than the picture; _noaudio has none.
# - colours_<codec>.mp4: eight flat colour tiles at 640x360 (BT.601, limited), the same picture
#   through each encoder the ffmpeg command has (libx264, libx265 8 and 10 bit, libvpx-vp9,
#   libsvtav1 or libaom-av1); a clip is left out when its encoder is missing.
# - size_<width>x<height>.<mp4|mov>: two red frames of that size, H.264 in .mp4 and MJPEG in .mov:
#   the largest pictures Windows' decoders take (8192x4320 either way up), and ones just beyond
#   (a side over 8192, more pixels than 8192x4320).
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 <outdir>" >&2
    exit 2
fi

out=$1
mkdir -p "$out"
FFMPEG=${FFMPEG:-ffmpeg}
FFPROBE=${FFPROBE:-ffprobe}

export SVT_LOG=1 # SVT-AV1 errors only
ff() { "$FFMPEG" -nostdin -hide_banner -loglevel error -y "$@"; }

# tmp_for <final path>: a temporary name beside it that keeps its extension (FFmpeg picks the
# muxer by extension).
tmp_for() {
    local dir base
    dir=$(dirname "$1")
    base=$(basename "$1")
    echo "$dir/.tmp.$$.${base}"
}

# produce <name> <command...>: runs the command with $TMP set to a temporary path unless <name>
# exists, then renames the result into place.
produce() {
    local name=$1
    shift
    local final="$out/$name"
    [[ -s "$final" ]] && return 0
    TMP=$(tmp_for "$final")
    rm -f "$TMP"
    "$@"
    mv -f "$TMP" "$final"
}

trap 'rm -f "$out"/.tmp.$$.*' EXIT

x264=(-c:v libx264 -preset veryfast -crf 18)
bt601tv=(-colorspace bt470bg -color_primaries bt470bg -color_trc smpte170m -color_range tv)

# yuv <matrix> <range>: the filter tail that converts RGB into YUV with that matrix and range.
yuv() { echo "scale=out_color_matrix=$1:out_range=$2"; }

quad_filter() { # <size> <rate> <seconds> <matrix> <pix_fmt>
    echo "color=c=black:s=$1:r=$2:d=$3,format=rgb24,\
drawbox=x=0:y=0:w=iw/2:h=ih/2:color=0xFF0000:t=fill,\
drawbox=x=iw/2:y=0:w=iw-iw/2:h=ih/2:color=0x00FF00:t=fill,\
drawbox=x=0:y=ih/2:w=iw/2:h=ih-ih/2:color=0x0000FF:t=fill,\
drawbox=x=iw/2:y=ih/2:w=iw-iw/2:h=ih-ih/2:color=0xFFFFFF:t=fill,\
$(yuv "$4" tv),format=$5"
}

make_quad() { # <size> <rate> <matrix> <pix_fmt>
    ff -f lavfi -i "$(quad_filter "$1" "$2" 2 "$3" "$4")" "${x264[@]}" -pix_fmt "$4" -g 30 "$TMP"
}

make_solid() { # <hex colour> <matrix> <range> <size>
    local tags
    if [[ $2 == bt709 ]]; then
        tags=(-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range "$3")
    else
        tags=(-colorspace bt470bg -color_primaries bt470bg -color_trc smpte170m -color_range "$3")
    fi
    ff -f lavfi -i "color=c=$1:s=$4:r=10:d=1,format=rgb24,$(yuv "$2" "$3"),format=yuv420p" \
        "${x264[@]}" -pix_fmt yuv420p "${tags[@]}" "$TMP"
}

ramp_source="color=c=black:s=320x240:r=20:d=3,format=yuv420p,geq=lum='16+3*N':cb=128:cr=128"
make_ramp() {
    ff -f lavfi -i "$ramp_source" -c:v libx264 -preset veryfast -qp 0 -g 20 -pix_fmt yuv420p "${bt601tv[@]}" "$TMP"
}
# The same ramp for 2 s under a 3 s soundtrack: the container lasts a second past the last frame.
make_ramp_short() {
    ff -f lavfi -i "${ramp_source/d=3/d=2}" -f lavfi -i "sine=f=440:r=44100:d=3" -c:v libx264 -preset veryfast \
        -qp 0 -g 20 -pix_fmt yuv420p "${bt601tv[@]}" -c:a aac -b:a 32k "$TMP"
}
# Fragmented MP4 (and MPEG-TS) do not do here: libavformat still finds the duration in the
# fragments (or the time stamps). Live Matroska (no duration, no cues) and a raw H.264 elementary
# stream give it none; libavformat goes by the content, not the .mp4 name.
make_live_matroska() { ff -i "$out/ramp_320x240.mp4" -c copy -f matroska -live 1 "$TMP"; }
make_raw_h264() { ff -i "$out/ramp_320x240.mp4" -c copy -f h264 "$TMP"; }
make_truncated() {
    local full="$TMP.full.mp4"
    ff -i "$out/ramp_320x240.mp4" -c copy -movflags +faststart "$full"
    head -c $(($(stat -c %s "$full") / 2)) "$full" >"$TMP"
    rm -f "$full"
}

rotation_of() { "$FFPROBE" -v error -show_entries stream_side_data=rotation -of csv=p=0 "$1" | head -n1; }

# A display matrix of -90 (FFmpeg counts counter-clockwise) is a quarter turn clockwise. Whether
# the "rotate" tag 90 gives that differs between FFmpeg versions, so take the one that does.
make_rotated() { # <source>
    local tag
    for tag in 90 270; do
        ff -i "$1" -c copy -metadata:s:v:0 rotate=$tag "$TMP"
        [[ "$(rotation_of "$TMP")" == "-90" ]] && return 0
    done
    echo "could not write a clockwise display matrix into $TMP" >&2
    return 1
}
make_rotation_source() {
    ff -f lavfi -i "color=c=black:s=640x360:r=30:d=1,format=rgb24,\
drawbox=x=0:y=0:w=80:h=80:color=0xFF0000:t=fill,drawbox=x=iw-80:y=0:w=80:h=80:color=0x00FF00:t=fill,\
$(yuv bt601 tv),format=yuv420p" "${x264[@]}" -pix_fmt yuv420p "${bt601tv[@]}" "$TMP"
}

small_video=(-f lavfi -i "color=c=0x808080:s=160x120:r=10:d=2")
make_tone() { # <audio rate> <layout: mono|stereo|5.1>
    local f=(-f lavfi -i "sine=f=440:r=$1:d=2" -f lavfi -i "sine=f=1000:r=$1:d=2")
    case $2 in
        mono) ff "${small_video[@]}" "${f[@]:0:4}" -map 0:v -map 1:a "${x264[@]}" -pix_fmt yuv420p \
            -c:a aac -b:a 64k "$TMP" ;;
        stereo) ff "${small_video[@]}" "${f[@]}" -filter_complex "[1:a][2:a]join=inputs=2:channel_layout=stereo[a]" \
            -map 0:v -map "[a]" "${x264[@]}" -pix_fmt yuv420p -c:a aac -b:a 96k "$TMP" ;;
        5.1) ff "${small_video[@]}" "${f[@]}" -f lavfi -i "sine=f=3000:r=$1:d=2" \
            -f lavfi -i "anullsrc=cl=mono:r=$1:d=2" -f lavfi -i "sine=f=2000:r=$1:d=2" \
            -f lavfi -i "sine=f=5000:r=$1:d=2" \
            -filter_complex "[1:a][2:a][3:a][4:a][5:a][6:a]join=inputs=6:channel_layout=5.1:\
map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-BL|5.0-BR[a]" \
            -map 0:v -map "[a]" "${x264[@]}" -pix_fmt yuv420p -c:a aac -b:a 256k "$TMP" ;;
    esac
}
make_long_silence() { ff -f lavfi -i "anullsrc=cl=mono:r=48000" -t 600 -c:a aac -b:a 16k "$TMP"; }

make_one_keyframe() {
    ff -f lavfi -i "color=c=gray:s=160x90:r=60:d=45,format=yuv420p,geq=lum='16+floor(N/15)':cb=128:cr=128" \
        -c:v libx264 -preset veryfast -qp 0 -g 100000 -keyint_min 100000 -sc_threshold 0 -pix_fmt yuv420p \
        "${bt601tv[@]}" "$TMP"
}

make_short() { # <frames> <size> <rate> <audio milliseconds, 0 for none>
    local audio=()
    if [[ $4 -gt 0 ]]; then
        audio=(-f lavfi -i "sine=f=440:r=48000:d=$(printf '%d.%03d' $(($4 / 1000)) $(($4 % 1000)))" -c:a aac -b:a 64k)
    fi
    # trim ends the picture after its frames while the soundtrack runs on.
    ff -f lavfi -i "color=c=0xFF0000:s=$2:r=$3,trim=end_frame=$1,format=rgb24,$(yuv bt601 tv),format=yuv420p" \
        "${audio[@]}" -c:v libx264 -preset veryfast -pix_fmt yuv420p "${bt601tv[@]}" "$TMP"
}

colour_tiles="color=c=black:s=640x360:r=10:d=0.3,format=rgb24,\
drawbox=x=0:y=0:w=160:h=180:color=0xFF0000:t=fill,drawbox=x=160:y=0:w=160:h=180:color=0x00FF00:t=fill,\
drawbox=x=320:y=0:w=160:h=180:color=0x0000FF:t=fill,drawbox=x=480:y=0:w=160:h=180:color=0x7F7F7F:t=fill,\
drawbox=x=0:y=180:w=160:h=180:color=0xC83C1E:t=fill,drawbox=x=160:y=180:w=160:h=180:color=0x1E8CC8:t=fill,\
drawbox=x=320:y=180:w=160:h=180:color=0xF0E650:t=fill,drawbox=x=480:y=180:w=160:h=180:color=0x281428:t=fill,\
$(yuv bt601 tv)"
encoders=$("$FFMPEG" -hide_banner -encoders 2>/dev/null)
has_encoder() { [[ $encoders == *" $1 "* ]]; }
make_colours() { # <pix_fmt> <encoder options...>
    local format=$1
    shift
    ff -f lavfi -i "$colour_tiles,format=$format" "$@" -pix_fmt "$format" "${bt601tv[@]}" "$TMP"
}

make_random() { perl -e 'srand(20240611); print map { chr(int(rand(256))) } 1 .. 65536' >"$TMP"; }
make_unknown_codec() {
    cp "$out/solid_red_bt601_tv.mp4" "$TMP"
    perl -0777 -pi -e 's/avc1/zzzz/g' "$TMP"
}

# Groups run side by side; within a group a file may be made from the ones before it.
quads() {
    produce quad_1920x1080.mp4 make_quad 1920x1080 30 bt709 yuv420p
    produce quad_1280x720.mov make_quad 1280x720 25 bt709 yuv420p
    produce quad_640x480.m4v make_quad 640x480 30000/1001 bt601 yuv420p
    produce quad_320x240.mp4 make_quad 320x240 30 bt601 yuv420p
    # libx264 refuses odd sizes in 4:2:0 ("width not divisible by 2"), so the odd sizes are 4:4:4.
    produce quad_321x241.mp4 make_quad 321x241 30 bt601 yuv444p
    produce quad_1001x701.mov make_quad 1001x701 30 bt601 yuv444p
    produce rotated_1920x1080.mp4 make_rotated "$out/quad_1920x1080.mp4"
}
solids() { # <matrix> <size>
    local colour
    for colour in red:0xFF0000 green:0x00FF00 blue:0x0000FF white:0xFFFFFF black:0x000000 grey:0x808080; do
        produce "solid_${colour%%:*}_$1_tv.mp4" make_solid "${colour#*:}" "$1" tv "$2"
        produce "solid_${colour%%:*}_$1_pc.mp4" make_solid "${colour#*:}" "$1" pc "$2"
    done
}
solids_bt601() {
    solids bt601 1280x720
    produce unknown_codec.mp4 make_unknown_codec
}
solids_bt709() { solids bt709 640x480; }
ramps() {
    produce ramp_320x240.mp4 make_ramp
    produce ramp_2s_audio_3s.mp4 make_ramp_short
    produce ramp_noduration.mp4 make_live_matroska
    produce ramp_rawh264.mp4 make_raw_h264
    produce truncated.mp4 make_truncated
    produce .rotation_source_640x360.mp4 make_rotation_source
    produce rotated_640x360.mp4 make_rotated "$out/.rotation_source_640x360.mp4"
}
sounds() {
    produce tone_mono_44k.mp4 make_tone 44100 mono
    produce tone_stereo_44k.mov make_tone 44100 stereo
    produce tone_stereo_48k.m4v make_tone 48000 stereo
    produce tone_51_48k.mp4 make_tone 48000 5.1
    produce silence_48k_10min.mp4 make_long_silence
    produce random.mp4 make_random
}

shorts() {
    produce one_keyframe_60fps.mp4 make_one_keyframe
    produce short_1f_640x360_25_a400.mp4 make_short 1 640x360 25 400
    produce short_2f_640x360_25_a400.mp4 make_short 2 640x360 25 400
    produce short_5f_640x360_25_a400.mp4 make_short 5 640x360 25 400
    produce short_10f_640x360_60_a500.mp4 make_short 10 640x360 60 500
    produce short_2f_3840x2160_60_a300.mp4 make_short 2 3840x2160 60 300
    produce short_1f_640x360_25_noaudio.mp4 make_short 1 640x360 25 0
}
make_size() { # <size> <codec options...>
    local size=$1
    shift
    ff -f lavfi -i "color=c=red:s=$size:r=25:d=0.08" "$@" "$TMP"
}
sizes() {
    local size
    for size in 8192x4320 4320x8192 8208x64 4336x8192; do
        produce "size_$size.mp4" make_size "$size" -c:v libx264 -preset ultrafast -pix_fmt yuv420p
    done
    produce size_8200x32.mov make_size 8200x32 -c:v mjpeg -pix_fmt yuvj420p
}
colours() {
    if has_encoder libx264; then produce colours_h264.mp4 make_colours yuv420p -c:v libx264 -preset veryfast -crf 12; fi
    if has_encoder libx265; then
        produce colours_hevc.mp4 make_colours yuv420p -c:v libx265 -preset veryfast -crf 12 -tag:v hvc1 -x265-params log-level=error
        produce colours_hevc10.mp4 make_colours yuv420p10le -c:v libx265 -preset veryfast -crf 12 -tag:v hvc1 -x265-params log-level=error
    fi
    if has_encoder libvpx-vp9; then produce colours_vp9.mp4 make_colours yuv420p -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -crf 12 -b:v 0; fi
    if has_encoder libsvtav1; then
        produce colours_av1.mp4 make_colours yuv420p -c:v libsvtav1 -preset 12 -crf 12
    elif has_encoder libaom-av1; then
        produce colours_av1.mp4 make_colours yuv420p -c:v libaom-av1 -usage realtime -cpu-used 8 -crf 12
    fi
}

pids=()
for group in quads solids_bt601 solids_bt709 ramps sounds shorts sizes colours; do
    "$group" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
if [[ $failed -ne 0 ]]; then
    echo "make_test_media: a clip could not be made" >&2
    exit 1
fi

# The tests rely on these properties of the files; fail here rather than in a confusing assertion.
probe() { "$FFPROBE" -v error -select_streams v:0 -show_entries "$1" -of csv=p=0 "$2" | head -n1; }
check() { # <what> <expected> <actual>
    if [[ "$2" != "$3" ]]; then
        echo "make_test_media: $1: expected '$2', got '$3'" >&2
        exit 1
    fi
}
check "rotation of rotated_640x360.mp4" -90 "$(rotation_of "$out/rotated_640x360.mp4")"
check "rotation of rotated_1920x1080.mp4" -90 "$(rotation_of "$out/rotated_1920x1080.mp4")"
check "tags of solid_red_bt709_pc.mp4" "pc,bt709,bt709,bt709" \
    "$(probe stream=color_range,color_space,color_transfer,color_primaries "$out/solid_red_bt709_pc.mp4")"
check "tags of solid_red_bt601_tv.mp4" "tv,bt470bg,smpte170m,bt470bg" \
    "$(probe stream=color_range,color_space,color_transfer,color_primaries "$out/solid_red_bt601_tv.mp4")"
check "matrix of quad_1920x1080.mp4" unknown "$(probe stream=color_space "$out/quad_1920x1080.mp4")"
check "size of quad_321x241.mp4" "321,241" "$(probe stream=width,height "$out/quad_321x241.mp4")"
for clip in ramp_noduration.mp4 ramp_rawh264.mp4; do
    check "duration of $clip" "N/A" "$("$FFPROBE" -v error -show_entries format=duration -of csv=p=0 "$out/$clip")"
done
check "duration of ramp_2s_audio_3s.mp4" 3.000000 \
    "$("$FFPROBE" -v error -show_entries format=duration -of csv=p=0 "$out/ramp_2s_audio_3s.mp4")"
check "codec of unknown_codec.mp4" unknown "$(probe stream=codec_name "$out/unknown_codec.mp4")"
