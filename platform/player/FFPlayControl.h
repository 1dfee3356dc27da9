// The player: plays a medium held in memory (any container and codecs FFmpeg reads) through the
// program's renderers. Demuxing, video decoding, audio decoding and the clock run on threads of its own,
// which call the event and renderer interfaces (PlayerInterfaces.h). The clock follows the sound when
// there is any, else real time; pictures are shown when the clock reaches them.
//
// Calls come from one thread of the program (any one), never from inside the interfaces' callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "player/PlayerInterfaces.h"

namespace ffplay {
class PlaybackSession;
}

class FFPlayControl {
public:
    explicit FFPlayControl(IFFPControlEvent* events);
    ~FFPlayControl();  // clears the control
    FFPlayControl(const FFPlayControl&) = delete;
    FFPlayControl& operator=(const FFPlayControl&) = delete;

    // Makes the control ready: ends what plays and forgets the renderers. True.
    bool InitControl();
    // The renderers of the next plays (either may be null: that kind of stream is then not played). They
    // must stay valid until ClearControl. False before InitControl.
    bool SetRender(IFFPVideoRender* video, IFFPAudioRender* audio);

    // Plays `size` bytes of a medium, copied first, so the caller's bytes may go at once. videoStream and
    // audioStream pick the streams by index (-1: the best of each kind); decoderThreads is the number of
    // threads each decoder may use (0 or less: the library's choice); autoPlay starts playing as soon as
    // the medium is open, else the first picture is shown and playback waits for Play. Opening runs on
    // the library's thread: success arrives as OnMediaOpened, failure as OnPlayError. False (and no
    // event) only before InitControl. What played before is cleared first.
    bool PlayVideoMem(const uint8_t* bytes, uint64_t size, int videoStream, int audioStream,
                      int decoderThreads, bool autoPlay);
    // Play after the end of the medium starts it again from 0. False when nothing is loaded.
    bool Play();
    bool Pause();
    // Moves to `position` microseconds (clamped to 0 and the duration). Works while playing, paused and
    // after the end; the position stays unknown (busy) until the seek has landed. False when nothing is
    // loaded.
    bool Seek(int64_t position);
    // Ends playback: stops and joins the library's threads, calls StopRender (when StartRender was
    // called) and CloseAudio (when OpenAudio was), and frees the medium. No callback follows.
    void ClearControl();

    // Sound filters, by name. "SrcVolume": the volume, a decimal from 0 to 1. False for another name or a
    // value that is not such a decimal (nothing changes then).
    bool SetAudioFilter(const std::map<std::string, std::string>& filters);

    // Non-zero while a seek is under way: position reports made meanwhile are stale.
    std::atomic<int32_t> busy{0};

private:
    IFFPControlEvent* events_;
    IFFPVideoRender* video_ = nullptr;
    IFFPAudioRender* audio_ = nullptr;
    bool initialised_ = false;
    std::atomic<double> volume_{1.0};
    std::unique_ptr<ffplay::PlaybackSession> session_;
};
