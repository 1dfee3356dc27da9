/*
 * Plays a medium held in memory with four threads that pass packets, frames and clock times to
 * each other under one lock. The demux thread opens the decoders and fills the queues; the video
 * and audio threads take packets from them, and the clock thread turns state flags into events. A
 * seek raises serial_ and stops the clock until a picture, a sound or the end of the stream lands
 * it. Anything tagged with an older serial is then discarded, so code that drops the lock must
 * compare serials again once it has it back.
 */
#include "player/PlaybackSession.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libswscale/swscale.h>
}

#include "player/AudioResampler.h"
#include "player/PictureConverter.h"

namespace ffplay {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The demuxer reads ahead while a played stream holds fewer packets than this, within the byte bound.
constexpr size_t kEnoughPackets = 64;
// Shared by both queues and checked before a read, so the last packet may take the total past it.
constexpr size_t kMaxQueuedBytes = 16 << 20;
// A picture this late is passed over, so that slow decoding catches up with the sound.
constexpr int64_t kLatePicture = 150000;
// The longest single wait of a picture for the clock; Play, Pause and seeks wake it sooner.
constexpr int64_t kMaxPictureWait = 50000;
constexpr milliseconds kReportInterval{100};

}  // namespace

// The threads start in the body, once every member is initialized. Three of them block in
// WaitOpened until the demux thread has opened the medium or failed.
PlaybackSession::PlaybackSession(std::vector<uint8_t> bytes, const PlaybackTargets& targets,
                                 const PlaybackOptions& options)
    : bytes_(std::move(bytes)), targets_(targets), options_(options), paused_(!options.autoPlay) {
    demux_ = std::thread([this] { DemuxLoop(); });
    video_ = std::thread([this] { VideoLoop(); });
    audio_ = std::thread([this] { AudioLoop(); });
    clockThread_ = std::thread([this] { ClockLoop(); });
}

PlaybackSession::~PlaybackSession() {
    Stop();
}

// Must not be called from an event or renderer callback made by the session's threads: that thread
// would have to join itself.
void PlaybackSession::Stop() {
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        stopped_ = stopping_ = true;
        NotifyLocked();
    }
    for (std::thread* thread : {&demux_, &video_, &audio_, &clockThread_})
        if (thread->joinable()) thread->join();
    // Comes after the joins, so that no picture is handed over once the renderer has been stopped.
    if (renderStarted_) targets_.video->StopRender();
    // No thread is left to share the queues, so the lock is not needed here.
    ClearQueuesLocked();
    videoDecoder_.reset();
    audioDecoder_.reset();
    input_.reset();
    // A seek cut short by the stop never lands, so its busy flag is cleared here.
    targets_.busy->store(0);
}

void PlaybackSession::Play() {
    std::lock_guard lock(lock_);
    // After the end, playing starts over from the beginning; otherwise it goes on from where the
    // clock stands.
    if (ended_) StartSeekLocked(0);
    paused_ = false;
    UpdateClockLocked();
    NotifyLocked();
}

void PlaybackSession::Pause() {
    std::lock_guard lock(lock_);
    paused_ = true;
    UpdateClockLocked();
    NotifyLocked();
}

void PlaybackSession::Seek(int64_t position) {
    std::lock_guard lock(lock_);
    StartSeekLocked(ClampLocked(position));
}

// Only records the request: the demux thread moves the demuxer later. Raising the serial makes
// everything queued or being decoded stale at once, and the done flags and end times are reset
// because they belong to the old serial. A second seek before the first lands simply replaces its
// target.
void PlaybackSession::StartSeekLocked(int64_t position) {
    ++serial_;
    seekRequested_ = true;
    seekLanding_ = true;
    seekTarget_ = resumeAt_ = position;
    ended_ = endedPending_ = seekDonePending_ = false;
    videoDone_ = audioDone_ = false;
    videoEnd_ = audioEnd_ = kUnknownPlayTime;
    showNow_ = true;
    clock_.Set(position);
    targets_.busy->store(1);
    UpdateClockLocked();
    NotifyLocked();
}

// Called by whichever comes first: the first picture at the target, the first sound when there is
// no video, or the end of the deciding stream. The lock is held here, so the event is left to the
// clock thread through seekDonePending_.
void PlaybackSession::LandLocked() {
    seekLanding_ = false;
    seekDonePending_ = true;
    targets_.busy->store(0);
    UpdateClockLocked();
    NotifyLocked();
}

void PlaybackSession::MarkDoneLocked(Kind kind, int serial) {
    // An end marker from before a seek must not finish the stream that the seek has restarted.
    if (serial != serial_) return;
    (kind == Kind::Video ? videoDone_ : audioDone_) = true;
    // A seek past the last picture (or sound) lands at the end.
    const Kind lander = videoDecoder_ ? Kind::Video : Kind::Audio;
    if (seekLanding_ && kind == lander) LandLocked();
    NotifyLocked();
}

// The play ends when each open stream is done and the clock has reached the later of their ends.
// Done alone is not enough, since the renderer may still hold sound that was written.
bool PlaybackSession::CheckEndLocked() {
    if (ended_ || seekLanding_ || !opened_) return false;
    if ((videoDecoder_ && !videoDone_) || (audioDecoder_ && !audioDone_)) return false;
    const int64_t end = std::max(videoEnd_, audioEnd_);
    if (end != kUnknownPlayTime && clock_.Now() < end) return false;  // the last picture or sound still plays
    ended_ = endedPending_ = true;
    // Pausing keeps the clock from running past the end and makes the clock thread report the
    // paused state along with the end.
    paused_ = true;
    // The final position is the stated duration even if the streams stop short of it: with a
    // duration of 10000000 and a last end of 9980000, the clock shows 10000000.
    clock_.Set(duration_ != kUnknownPlayTime ? duration_ : std::max<int64_t>(end, 0));
    UpdateClockLocked();
    return true;
}

// Must be called after any change of opened_, paused_ or seekLanding_, as the clock does not watch
// them itself.
void PlaybackSession::UpdateClockLocked() {
    clock_.SetRunning(opened_ && !paused_ && !seekLanding_);
}

// Packet traffic notifies changed_ alone, so that the clock thread is not woken for each packet.
void PlaybackSession::NotifyLocked() {
    changed_.notify_all();
    clockChanged_.notify_all();
}

int64_t PlaybackSession::ClampLocked(int64_t position) const {
    position = std::max<int64_t>(position, 0);
    return duration_ == kUnknownPlayTime ? position : std::min(position, duration_);
}

// One short queue is enough to go on reading, even when the other is over its count: with 200
// video and 10 audio packets the demuxer continues, or the sound would starve. The byte bound
// overrides both.
bool PlaybackSession::NeedsPacketsLocked() const {
    if (queuedBytes_ >= kMaxQueuedBytes) return false;
    return (videoDecoder_ && videoQueue_.size() < kEnoughPackets) ||
           (audioDecoder_ && audioQueue_.size() < kEnoughPackets);
}

void PlaybackSession::ClearQueuesLocked() {
    for (auto* queue : {&videoQueue_, &audioQueue_}) {
        for (Queued& item : *queue) av_packet_free(&item.packet);
        queue->clear();
    }
    queuedBytes_ = 0;
}

// False also when opening failed or the session is stopping; the calling thread then leaves
// without touching the decoders.
bool PlaybackSession::WaitOpened() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return opened_ || openFailed_ || stopping_; });
    return opened_ && !stopping_;
}

void PlaybackSession::Fail(int error) {
    {
        std::lock_guard lock(lock_);
        openFailed_ = true;
        NotifyLocked();
    }
    targets_.events->OnPlayError(error);
}

void PlaybackSession::DemuxLoop() {
    auto input = MemoryInput::Open(bytes_.data(), bytes_.size());
    if (!input) return Fail(kPlayErrorOpen);
    AVFormatContext* format = input->Format();
    const int videoIndex =
        targets_.video ? input->FindStream(AVMEDIA_TYPE_VIDEO, options_.videoStream, false) : -1;
    const int audioIndex =
        targets_.audio ? input->FindStream(AVMEDIA_TYPE_AUDIO, options_.audioStream, false) : -1;
    auto video = videoIndex >= 0 ? StreamDecoder::Open(format, videoIndex, options_.decoderThreads) : nullptr;
    auto audio = audioIndex >= 0 ? StreamDecoder::Open(format, audioIndex, options_.decoderThreads) : nullptr;
    if (!video && !audio) return Fail(kPlayErrorNoStream);
    // Streams that are not played are discarded in the demuxer, so their packets are not read only
    // to be freed.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        if (!(video && index == videoIndex) && !(audio && index == audioIndex))
            format->streams[i]->discard = AVDISCARD_ALL;
    }

    FFMediaInfo info;
    info.duration = input->Duration();
    {
        std::lock_guard lock(lock_);
        if (video) {
            info.width = video->Context()->width;
            info.height = video->Context()->height;
            videoTiming_ = input->Timing(videoIndex);
            const AVRational rate = av_guess_frame_rate(format, format->streams[videoIndex], nullptr);
            // Microseconds per picture: 25/1 gives 40000, 30000/1001 gives 33367. An unknown rate
            // keeps the default.
            if (rate.num > 0 && rate.den > 0) frameDuration_ = av_rescale(AV_TIME_BASE, rate.den, rate.num);
        }
        if (audio) {
            info.sampleRate = audio->Context()->sample_rate;
            info.channels = audio->Context()->ch_layout.nb_channels;
            audioTiming_ = input->Timing(audioIndex);
        }
        duration_ = info.duration;
        input_ = std::move(input);
        videoDecoder_ = std::move(video);
        audioDecoder_ = std::move(audio);
    }
    // Reported before opened_ is set, so that no picture, sound or position can reach the
    // receivers ahead of it.
    targets_.events->OnMediaOpened(&info);

    std::unique_lock lock(lock_);
    opened_ = true;
    UpdateClockLocked();
    NotifyLocked();
    int demuxSerial = 0;
    bool atEnd = false;
    for (;;) {
        // At the end of the medium only a stop or a seek wakes this thread, since a seek is what
        // clears atEnd.
        changed_.wait(lock, [&] { return stopping_ || seekRequested_ || (!atEnd && NeedsPacketsLocked()); });
        if (stopping_) break;
        if (seekRequested_) {
            seekRequested_ = false;
            // Serial and target are taken under the same lock, so packets read from here on carry
            // the serial of the seek that placed them. A seek arriving while the lock is released
            // sets seekRequested_ again and is carried out before the next read.
            demuxSerial = serial_;
            const int64_t target = seekTarget_;
            ClearQueuesLocked();
            lock.unlock();
            input_->SeekTo(target, videoDecoder_ ? videoDecoder_->StreamIndex() : -1);
            lock.lock();
            atEnd = false;
            continue;
        }
        // Reading runs unlocked so that decoding and control calls go on. If a seek comes
        // meanwhile, the packet is queued with the old serial and dropped later.
        lock.unlock();
        AVPacket* packet = av_packet_alloc();
        const int read = packet ? av_read_frame(format, packet) : AVERROR(ENOMEM);
        lock.lock();
        if (read < 0) {
            // The end, or damage that ends the medium here: what was read plays out.
            av_packet_free(&packet);
            // Each played stream gets its own end marker, behind its last packet, so it finishes
            // independently of the other.
            if (videoDecoder_) videoQueue_.push_back({nullptr, demuxSerial});
            if (audioDecoder_) audioQueue_.push_back({nullptr, demuxSerial});
            atEnd = true;
        } else if (videoDecoder_ && packet->stream_index == videoDecoder_->StreamIndex()) {
            queuedBytes_ += static_cast<size_t>(packet->size);
            videoQueue_.push_back({packet, demuxSerial});
        } else if (audioDecoder_ && packet->stream_index == audioDecoder_->StreamIndex()) {
            queuedBytes_ += static_cast<size_t>(packet->size);
            audioQueue_.push_back({packet, demuxSerial});
        } else {
            av_packet_free(&packet);
        }
        changed_.notify_all();
    }
}

// Ownership of the packet passes to the caller. Blocks on an empty queue; false means only that
// the session is stopping.
bool PlaybackSession::NextPacket(Kind kind, Queued& out) {
    std::unique_lock lock(lock_);
    auto& queue = kind == Kind::Video ? videoQueue_ : audioQueue_;
    changed_.wait(lock, [&] { return stopping_ || !queue.empty(); });
    if (stopping_) return false;
    out = queue.front();
    queue.pop_front();
    if (out.packet) queuedBytes_ -= static_cast<size_t>(out.packet->size);
    // Taking a packet may make room, which the demux thread waits for.
    changed_.notify_all();
    return true;
}

// Runs one stream until the session stops, not just to its end, since a seek may bring new packets
// after the end marker.
void PlaybackSession::DecodeStream(Kind kind, StreamDecoder& decoder,
                                   const std::function<bool(AVFrame*, int)>& onFrame) {
    int decoderSerial = 0;
    Queued item;
    while (NextPacket(kind, item)) {
        if (item.serial != decoderSerial) {
            // Packets from before the seek leave reference pictures and undelivered frames in the
            // decoder, which must not mix with the new position.
            decoder.Flush();
            decoderSerial = item.serial;
        }
        bool current;
        {
            std::lock_guard lock(lock_);
            current = item.serial == serial_;
        }
        if (current) decoder.Decode(item.packet, [&](AVFrame* frame) { return onFrame(frame, item.serial); });
        // The end marker has gone through the decoder first, so frames it still held come before
        // the stream counts as done.
        if (!item.packet) {
            std::lock_guard lock(lock_);
            MarkDoneLocked(kind, item.serial);
        }
        av_packet_free(&item.packet);
    }
}

void PlaybackSession::VideoLoop() {
    if (!WaitOpened() || !videoDecoder_) return;
    const AVCodecContext* context = videoDecoder_->Context();
    // Some streams do not reveal their pixel format until a picture is decoded; the renderer is
    // then offered YUV420P.
    const int proposed = context->pix_fmt != AV_PIX_FMT_NONE ? context->pix_fmt : AV_PIX_FMT_YUV420P;
    int accepted = proposed;
    targets_.video->StartRender(context->width, context->height, proposed, &accepted);
    {
        std::lock_guard lock(lock_);
        renderStarted_ = true;
    }
    // The renderer may answer with any number, so it is checked for range before the cast and for
    // swscale support; otherwise pictures go out in the proposed format.
    if (accepted != proposed && (accepted < 0 || accepted >= AV_PIX_FMT_NB ||
                                 !sws_isSupportedOutput(static_cast<AVPixelFormat>(accepted))))
        accepted = proposed;
    PictureConverter converter;
    DecodeStream(Kind::Video, *videoDecoder_, [&](AVFrame* frame, int serial) {
        return ShowPicture(frame, serial, converter, static_cast<AVPixelFormat>(accepted));
    });
}

// Holds a picture until its moment, then hands it over. False means the picture is stale or the
// session is stopping; true asks for the next one, also when this one was passed over.
bool PlaybackSession::ShowPicture(AVFrame* frame, int serial, PictureConverter& converter,
                                  AVPixelFormat format) {
    int64_t start = videoTiming_.ToPlayTime(frame->best_effort_timestamp);
    const int64_t length =
        frame->pkt_duration > 0 ? videoTiming_.ToDuration(frame->pkt_duration) : frameDuration_;
    std::unique_lock lock(lock_);
    // A picture without a timestamp follows the one before it, or starts at 0 when it is the first
    // of its serial.
    if (start == kUnknownPlayTime) start = videoEnd_ == kUnknownPlayTime ? 0 : videoEnd_;
    for (;;) {
        if (stopping_ || serial != serial_) return false;
        // The picture that covers the target is kept: for a target of 1000000, one from 960000
        // lasting 40000 is dropped, while one from 970000 is shown.
        if (seekLanding_ && start + length <= seekTarget_) return true;  // before the seek's target
        if (showNow_) break;
        if (paused_) {
            changed_.wait(lock);
            continue;
        }
        // Worked out anew after each wait, since the audio thread may have moved the clock. At a
        // clock of 2000000, a picture for 1900000 is still shown, one for 1800000 is not.
        const int64_t delay = start - clock_.Now();
        if (delay <= 0) {
            if (delay >= -kLatePicture) break;
            // A picture passed over still counts towards the end of the stream and places the next
            // one that has no timestamp.
            videoEnd_ = std::max(videoEnd_, start + length);
            return true;
        }
        changed_.wait_for(lock, microseconds(std::min(delay, kMaxPictureWait)));
    }
    showNow_ = false;
    if (seekLanding_) {
        // No picture stands for the target itself (the stream starts later, or has a gap there): the
        // clock goes on from the picture shown, so that the two tell the same moment.
        if (start > seekTarget_) clock_.Set(resumeAt_ = start);
        LandLocked();
    }
    lock.unlock();
    if (AVFrame* picture = converter.ToFormat(frame, format)) targets_.video->OnVideoFrame(picture);
    lock.lock();
    // A seek during the callback has reset videoEnd_, and the old picture's end must not overwrite
    // that.
    if (serial == serial_) videoEnd_ = std::max(videoEnd_, start + length);
    return true;
}

void PlaybackSession::AudioLoop() {
    if (!WaitOpened() || !audioDecoder_) return;
    const AVCodecContext* context = audioDecoder_->Context();
    AudioParams wanted;
    wanted.sampleRate = context->sample_rate;
    wanted.channels = context->ch_layout.nb_channels;
    wanted.channelLayout =
        context->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? context->ch_layout.u.mask : 0;
    wanted.sampleFormat = AV_SAMPLE_FMT_S16;
    AudioParams obtained;
    targets_.audio->OpenAudio(wanted, obtained);
    AudioResampler resampler(obtained, wanted);
    std::vector<uint8_t> buffer;
    DecodeStream(Kind::Audio, *audioDecoder_,
                 [&](AVFrame* frame, int serial) { return PlaySound(frame, serial, resampler, buffer); });
    targets_.audio->CloseAudio();
}

// Like ShowPicture, returns false for stale sound or a stop and true to go on. Timing is left to
// WriteAudio rather than to waits on the clock.
bool PlaybackSession::PlaySound(AVFrame* frame, int serial, AudioResampler& resampler,
                                std::vector<uint8_t>& buffer) {
    int64_t start = audioTiming_.ToPlayTime(frame->best_effort_timestamp);
    const int64_t length =
        frame->sample_rate > 0 ? av_rescale(frame->nb_samples, AV_TIME_BASE, frame->sample_rate) : 0;
    {
        std::lock_guard lock(lock_);
        if (start == kUnknownPlayTime) start = audioEnd_ == kUnknownPlayTime ? 0 : audioEnd_;
        if (stopping_ || serial != serial_) return false;
        // Sound before the seek's target is passed over even when the picture has landed first: played,
        // it would set the clock back.
        if (start + length <= seekTarget_) return true;
    }
    // The volume is read for each frame, so a change is heard from the next converted frame on.
    const int frames = resampler.Convert(*frame, targets_.volume->load(), buffer);
    if (frames <= 0) return true;  // sound that cannot be converted is passed over
    std::unique_lock lock(lock_);
    for (;;) {
        if (stopping_ || serial != serial_) return false;
        // Without video the first sound at the target lands the seek, even while paused. With
        // video, sound waits here for the picture.
        if (seekLanding_ && !videoDecoder_) LandLocked();
        if (!paused_ && !seekLanding_) break;
        changed_.wait(lock);
    }
    // resumeAt_ may have moved while waiting: for a target of 1000000 and a first picture at
    // 1500000, sound ending by 1500000 is skipped.
    if (start + length <= resumeAt_) return true;  // before the first picture after the seek
    // The write may block while the renderer plays, and holding the lock would stall pictures,
    // pauses and seeks.
    lock.unlock();
    const int queued = targets_.audio->WriteAudio(buffer.data(), frames * resampler.BytesPerFrame());
    lock.lock();
    if (serial == serial_) {
        const int64_t end = start + av_rescale(frames, AV_TIME_BASE, resampler.Rate());
        // A paused clock keeps the position it was paused at; the next write sets it again.
        if (clock_.Running())
            clock_.Set(end - av_rescale(std::max(queued, 0), AV_TIME_BASE, resampler.Rate()));
        audioEnd_ = std::max(audioEnd_, end);
    }
    return true;
}

void PlaybackSession::ClockLoop() {
    if (!WaitOpened()) return;
    std::unique_lock lock(lock_);
    // Only changes from the state at opening are reported, not that state itself.
    bool reportedPaused = paused_;
    int64_t reportedPosition = kUnknownPlayTime;
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
        CheckEndLocked();
        // Flags are taken and cleared under the lock, and the values to report are copied, so each
        // event goes out once and the callbacks can run unlocked.
        const bool seekDone = std::exchange(seekDonePending_, false);
        const int64_t seekTarget = seekTarget_;
        const bool ended = std::exchange(endedPending_, false);
        const bool stateChanged = paused_ != reportedPaused;
        reportedPaused = paused_;
        // No position is reported while a seek is under way, since the clock already shows a
        // target that has not been reached.
        const int64_t position = seekLanding_ ? kUnknownPlayTime : ClampLocked(clock_.Now());
        // Reports go forward between seeks: the sound may set the clock back a little when its writes
        // came late.
        const bool moved = position != kUnknownPlayTime &&
                           (seekDone ? position != reportedPosition : position > reportedPosition);
        if (moved) reportedPosition = position;
        lock.unlock();
        if (seekDone) targets_.events->OnSeekDone(seekTarget);
        if (moved) targets_.events->OnPlayPosition(position);
        if (ended) targets_.events->OnPlayNotify(kPlayNotifyEnded);
        if (stateChanged)
            targets_.events->OnPlayStateChanged(reportedPaused ? kPlayStatePaused : kPlayStatePlaying);
        lock.lock();
        next += kReportInterval;
        // After a slow callback the schedule restarts from now, instead of sending a burst of
        // overdue reports.
        if (const auto now = std::chrono::steady_clock::now(); next < now) next = now + kReportInterval;
        // Landed seeks and state changes cut the wait short; plain progress waits for the
        // interval.
        clockChanged_.wait_until(lock, next,
                                 [&] { return stopping_ || seekDonePending_ || paused_ != reportedPaused; });
    }
}

}  // namespace ffplay
