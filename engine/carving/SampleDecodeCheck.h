#pragma once
// Whether the bytes of a video sample decode without a single error, so that of several places where a
// piece of a fragmented video may begin, the one that leaves its cut sample whole can be told when the
// sample's NAL length chain fits them all: the middle of a slice is entropy-coded bytes that look like
// any other, but a wrong cut puts foreign bytes there, and a decoder that stops at the first error
// rejects them. The sample is decoded after the samples in front of it back to a random-access one (the
// pictures it may refer to), with the track's parameter sets; no picture is kept.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "carving/VideoSampleBytes.h"

namespace belkor {

class SampleDecodeCheck {
public:
    // A check for H.264 or H.265 samples with NAL lengths of nalLengthBytes bytes, set up with the track's
    // decoder configuration (the body of its avcC or hvcC atom); null for another coding or when the
    // decoder refuses the configuration.
    static std::unique_ptr<SampleDecodeCheck> Open(VideoSampleCoding coding, uint32_t nalLengthBytes,
                                                   const std::vector<uint8_t>& config);
    ~SampleDecodeCheck();
    SampleDecodeCheck(const SampleDecodeCheck&) = delete;
    SampleDecodeCheck& operator=(const SampleDecodeCheck&) = delete;

    // Asked before each sample is decoded: true once the scan is stopped, and every sample fails from
    // then on (a sample behind a long lead takes a while).
    void SetStop(std::function<bool()> stopped) { m_stopped = std::move(stopped); }

    // Whether a sample holds a picture that refers to no other (an IDR or other random-access picture):
    // decoding may start there.
    bool OpensRandomAccess(const std::vector<uint8_t>& sample) const;

    // Whether `sample` decodes to a picture without error and to the end of its last slice, decoded after
    // `lead` (the samples in front of it in decoding order, from a random-access one on); errors in the
    // lead are not the sample's.
    bool DecodesCleanly(const std::vector<std::vector<uint8_t>>& lead, const std::vector<uint8_t>& sample);

private:
    // Whether the sample decodes to a picture without error after the lead.
    bool Decodes(const std::vector<std::vector<uint8_t>>& lead, const std::vector<uint8_t>& sample);

    struct Setup;
    explicit SampleDecodeCheck(std::unique_ptr<Setup> setup);

    std::unique_ptr<Setup> m_setup;
    std::function<bool()> m_stopped;
};

}  // namespace belkor
