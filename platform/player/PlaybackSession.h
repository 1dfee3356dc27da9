// One play of one medium: the threads behind FFPlayControl.
//
// - demux: opens the medium, reports it open (or the error), then reads packets into the two stream
//   queues while they want more, and carries out seeks;
// - video: decodes pictures, hands them over when the clock reaches them (the first one after the open
//   and after each seek at once, paused or not, and the clock then shows its moment), and calls
//   StartRender before the first;
// - audio: decodes sound, converts it to what the renderer granted and writes it; the renderer paces the
//   writes and the clock is set from what it still holds;
// - clock: reports state changes, landed seeks and the position about ten times a second, and ends the
//   play when every stream has been played out.
//
// Each seek starts a new serial: packets and frames of an older serial are dropped wherever they are.
// All shared state is guarded by one lock; no callback is made while it is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "player/MediaClock.h"
#include "player/MemoryInput.h"
#include "player/PlayerInterfaces.h"
#include "player/StreamDecoder.h"

namespace ffplay {

class AudioResampler;
class PictureConverter;

struct PlaybackTargets {
    IFFPControlEvent* events = nullptr;
    IFFPVideoRender* video = nullptr;  // null: no video stream is played
    IFFPAudioRender* audio = nullptr;  // null: no audio stream is played
    const std::atomic<double>* volume = nullptr;
    std::atomic<int32_t>* busy = nullptr;  // set while a seek is under way
};

struct PlaybackOptions {
    int videoStream = -1;  // stream indexes; -1 for the best of each kind
    int audioStream = -1;
    int decoderThreads = 0;
    bool autoPlay = false;
};

class PlaybackSession {
public:
    PlaybackSession(std::vector<uint8_t> bytes, const PlaybackTargets& targets,
                    const PlaybackOptions& options);
    ~PlaybackSession();  // Stop
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    void Play();
    void Pause();
    void Seek(int64_t position);
    // Ends the threads and calls StopRender when StartRender was called. Idempotent.
    void Stop();

private:
    struct Queued {
        AVPacket* packet;  // null: the end of the stream
        int serial;
    };
    enum class Kind { Video, Audio };

    void DemuxLoop();
    void VideoLoop();
    void AudioLoop();
    void ClockLoop();

    // Shared steps; "Locked" ones expect the lock to be held.
    bool WaitOpened();
    bool NextPacket(Kind kind, Queued& out);
    void DecodeStream(Kind kind, StreamDecoder& decoder, const std::function<bool(AVFrame*, int)>& onFrame);
    bool ShowPicture(AVFrame* frame, int serial, PictureConverter& converter, AVPixelFormat format);
    bool PlaySound(AVFrame* frame, int serial, AudioResampler& resampler, std::vector<uint8_t>& buffer);
    void Fail(int error);
    bool NeedsPacketsLocked() const;
    void ClearQueuesLocked();
    void StartSeekLocked(int64_t position);
    void LandLocked();
    void MarkDoneLocked(Kind kind, int serial);
    bool CheckEndLocked();
    void UpdateClockLocked();
    void NotifyLocked();
    int64_t ClampLocked(int64_t position) const;

    const std::vector<uint8_t> bytes_;
    const PlaybackTargets targets_;
    const PlaybackOptions options_;

    std::mutex lock_;
    std::condition_variable changed_;       // any change of the shared state
    std::condition_variable clockChanged_;  // a change the clock thread reports
    bool stopping_ = false;
    bool stopped_ = false;
    bool opened_ = false;
    bool openFailed_ = false;
    bool renderStarted_ = false;

    // Set by the demux thread under the lock before opened_.
    std::unique_ptr<MemoryInput> input_;
    std::unique_ptr<StreamDecoder> videoDecoder_;
    std::unique_ptr<StreamDecoder> audioDecoder_;
    StreamTiming videoTiming_, audioTiming_;
    int64_t duration_ = kUnknownPlayTime;
    int64_t frameDuration_ = 40000;  // of a picture without its own duration

    std::deque<Queued> videoQueue_, audioQueue_;
    size_t queuedBytes_ = 0;

    MediaClock clock_;
    bool paused_ = true;
    bool ended_ = false;
    int serial_ = 0;
    bool seekRequested_ = false;  // for the demux thread
    bool seekLanding_ = false;    // until the first picture (or sound) at the target is out
    int64_t seekTarget_ = 0;
    int64_t resumeAt_ = 0;  // where a seek lands: its target, or the first picture after it, when later
    bool showNow_ = true;   // the next picture is shown at once
    bool videoDone_ = false, audioDone_ = false;  // played to the end of the current serial
    int64_t videoEnd_ = kUnknownPlayTime, audioEnd_ = kUnknownPlayTime;
    bool seekDonePending_ = false;
    bool endedPending_ = false;

    std::thread demux_, video_, audio_, clockThread_;
};

}  // namespace ffplay
