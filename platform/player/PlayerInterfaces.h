// The player library's records and the three interfaces through which it hands its work to the program:
// events (opened, position, errors, notifications), decoded pictures and 16-bit sound. The library calls
// them on its own threads (its demuxing, decoding and clock threads), never on the caller's; a receiver
// that needs its own thread posts a copy there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

struct AVFrame;

// Times are microseconds from the start of the medium; this value stands for "unknown".
inline constexpr int64_t kUnknownPlayTime = std::numeric_limits<int64_t>::min();

// The medium as opened, handed to IFFPControlEvent::OnMediaOpened. Only valid during that call.
struct FFMediaInfo {
    int32_t width = 0;  // picture size of the video stream; 0 x 0 without one
    int32_t height = 0;
    int32_t sampleRate = 0;  // of the audio stream; 0 without one
    int32_t channels = 0;
    int64_t duration = kUnknownPlayTime;  // microseconds
};
static_assert(offsetof(FFMediaInfo, duration) == 16, "receivers read the duration at byte offset 16");

// The sound format asked for and granted in IFFPAudioRender::OpenAudio (24 bytes, as receivers read it).
struct AudioParams {
    int32_t sampleRate = 0;      // Hz
    int32_t channels = 0;        // receivers read the low byte
    uint64_t channelLayout = 0;  // FFmpeg channel mask
    int32_t sampleFormat = 0;    // FFmpeg sample format; the library always writes packed signed 16-bit (1)
    int32_t bufferFrames = 0;    // device buffer in sample frames
};
static_assert(sizeof(AudioParams) == 24);

// Argument of IFFPControlEvent::OnPlayError.
enum FFPlayError : int {
    kPlayErrorOpen = 1,      // the bytes are no medium the library can demux
    kPlayErrorNoStream = 2,  // neither a video nor an audio stream that can be decoded
};

// Argument of IFFPControlEvent::OnPlayNotify.
enum FFPlayNotify : int {
    // Every stream has been played to its end. The position reported just before is the duration when it
    // is known, else where the streams ended. Playback is paused there; Play starts it again from 0.
    kPlayNotifyEnded = 1,
};

enum FFPlayState : int { kPlayStatePaused = 0, kPlayStatePlaying = 1 };

class IFFPControlEvent {
public:
    virtual ~IFFPControlEvent() = default;
    // Playing or paused, after Play, Pause or the end of the medium took effect.
    virtual void OnPlayStateChanged(FFPlayState state) = 0;
    // A seek has landed: the first picture (or sound) at or after the target is out.
    virtual void OnSeekDone(int64_t position) = 0;
    // The position while it changes (about ten times a second while playing); never during a seek.
    virtual void OnPlayPosition(int64_t position) = 0;
    virtual void OnMediaOpened(const FFMediaInfo* info) = 0;
    virtual void OnPlayError(int error) = 0;    // FFPlayError; playback does not start
    virtual void OnPlayNotify(int notify) = 0;  // FFPlayNotify
};

class IFFPVideoRender {
public:
    virtual ~IFFPVideoRender() = default;
    // Once per play, before the first picture: the stream's size and the pixel format (AVPixelFormat) the
    // library proposes. The receiver writes the format it wants into *accepted (the proposed one when it
    // takes any); pictures then come in that format. Returns 0.
    virtual int StartRender(int width, int height, int pixelFormat, int* accepted) = 0;
    // A picture to show now. The frame belongs to the library: a receiver that keeps it takes a reference.
    virtual void OnVideoFrame(AVFrame* frame) = 0;
    // Playback has ended (ClearControl); no picture follows until the next StartRender.
    virtual void StopRender() = 0;
    // A picture to draw over the video (subtitles). This library decodes none, so it never calls it.
    virtual void OnOverlayFrame(AVFrame* frame) = 0;
};

class IFFPAudioRender {
public:
    virtual ~IFFPAudioRender() = default;
    // Opens the output for `wanted` and fills `obtained` with what it granted (rate, channels, layout,
    // buffer); the library then writes packed signed 16-bit sound in that rate and channel count. 0.
    virtual int OpenAudio(const AudioParams& wanted, AudioParams& obtained) = 0;
    // Sound of whole frames. Paces the writer in real time (it blocks while its queue is full, or sleeps
    // while no device plays) and returns the frames still queued for the device; the library's clock
    // follows the sound from that.
    virtual int WriteAudio(const uint8_t* data, int length) = 0;
    virtual void CloseAudio() = 0;
};
