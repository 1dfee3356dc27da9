/*
 * Guards the player's calls and hands them to a PlaybackSession, which exists from PlayVideoMem
 * until ClearControl. InitControl must come first, then SetRender, because a session receives the
 * renderers when it is created and a later SetRender reaches only the next one. The volume belongs
 * to the control, so it carries over from one medium to the next.
 */
#include "player/FFPlayControl.h"

#include <charconv>
#include <cmath>
#include <new>

#include "player/PlaybackSession.h"

namespace {

// A decimal from 0 to 1, all of the text.
bool ParseVolume(const std::string& text, double& volume) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, volume);
    // Requiring the parse to stop at the end refuses trailing text such as "0.5x".
    return error == std::errc() && stop == end && std::isfinite(volume) && volume >= 0.0 && volume <= 1.0;
}

}  // namespace

FFPlayControl::FFPlayControl(IFFPControlEvent* events) : events_(events) {}

FFPlayControl::~FFPlayControl() {
    ClearControl();
}

bool FFPlayControl::InitControl() {
    // The session ends before the renderer pointers are forgotten, since it was given them.
    ClearControl();
    video_ = nullptr;
    audio_ = nullptr;
    initialised_ = true;
    return true;
}

bool FFPlayControl::SetRender(IFFPVideoRender* video, IFFPAudioRender* audio) {
    if (!initialised_) return false;
    video_ = video;
    audio_ = audio;
    return true;
}

bool FFPlayControl::PlayVideoMem(const uint8_t* bytes, uint64_t size, int videoStream, int audioStream,
                                 int decoderThreads, bool autoPlay) {
    if (!initialised_) return false;
    ClearControl();
    // Bytes that cannot be copied play as no medium: the open fails and says so.
    std::vector<uint8_t> copy;
    // The max_size test comes first because assign reports a larger count with length_error, which
    // the handler below does not catch.
    if (bytes && size > 0 && size <= copy.max_size()) {
        try {
            copy.assign(bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            copy.clear();
        }
    }
    // The session gets the addresses of volume_ and busy, so it must be gone before this object's
    // fields are; the destructor sees to that.
    ffplay::PlaybackTargets targets{events_, video_, audio_, &volume_, &busy};
    ffplay::PlaybackOptions options{videoStream, audioStream, decoderThreads, autoPlay};
    session_ = std::make_unique<ffplay::PlaybackSession>(std::move(copy), targets, options);
    return true;
}

bool FFPlayControl::Play() {
    if (!session_) return false;
    session_->Play();
    return true;
}

bool FFPlayControl::Pause() {
    if (!session_) return false;
    session_->Pause();
    return true;
}

bool FFPlayControl::Seek(int64_t position) {
    if (!session_) return false;
    session_->Seek(position);
    return true;
}

void FFPlayControl::ClearControl() {
    if (!session_) return;
    session_->Stop();
    session_.reset();
}

bool FFPlayControl::SetAudioFilter(const std::map<std::string, std::string>& filters) {
    // Values are parsed into a local copy, so a bad entry returns before the stored volume is
    // touched. An empty map changes nothing and succeeds.
    double volume = volume_.load();
    for (const auto& [name, value] : filters)
        if (name != "SrcVolume" || !ParseVolume(value, volume)) return false;
    volume_.store(volume);
    return true;
}
