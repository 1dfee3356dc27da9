// Makes small media for the player's tests with FFmpeg's own encoders and muxers: a video whose pictures
// tell their number (frame i has luma 40 + 4 (i mod 50) in its top half and 40 + 4 (i div 50) in its bottom
// half: one grey for the first 50), a 440 Hz tone, or both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct MediaSpec {
    std::string container;  // FFmpeg muxer name: "mp4", "m4v" (a raw stream without a length), "mp3" ...
    // Video: none when frames is 0.
    int width = 64, height = 48, frames = 0, fps = 25;
    AVCodecID videoCodec = AV_CODEC_ID_MPEG4;
    int keyInterval = 5;     // frames from one key frame to the next
    int firstPictureAt = 0;  // in frames from the start: the sound may start before the pictures
    // Sound: none when seconds is 0.
    double seconds = 0;
    int sampleRate = 22050, channels = 1;
    AVCodecID audioCodec = AV_CODEC_ID_AAC;
    bool coverArt = false;  // with sound: a 32 x 32 JPEG cover stored as an attached picture
};

// The medium's bytes; empty when FFmpeg could not make it (the test then fails on that).
std::vector<uint8_t> MakeMedia(const MediaSpec& spec);
