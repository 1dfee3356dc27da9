#include "carving/SampleDecodeCheck.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace belkor {

namespace {

// Every error the decoder can recognise ends the sample's decoding and is reported.
constexpr int kStrictErrors = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL | AV_EF_CRCCHECK;
// Raises the level of the decoder's messages above any that is shown: a rejected candidate is expected,
// and the process's log level (which the player shares) stays as it is.
constexpr int kQuietLogOffset = 100;
// Bytes taken from the end of a sample's last slice to see whether its decoding needs them: more than the
// few bytes the entropy decoder may read ahead past a slice's end.
constexpr uint32_t kSliceEndBytes = 16;

// libavcodec, loaded the first time a check is opened: linked, its hundred dependencies would be loaded
// (and relocated) at every start of every program of the engine, most of whose scans never decode.
struct Avcodec {
    decltype(&::avcodec_find_decoder) find_decoder = nullptr;
    decltype(&::avcodec_alloc_context3) alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) free_context = nullptr;
    decltype(&::avcodec_open2) open2 = nullptr;
    decltype(&::avcodec_send_packet) send_packet = nullptr;
    decltype(&::avcodec_receive_frame) receive_frame = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
    decltype(&::av_new_packet) new_packet = nullptr;
    decltype(&::av_packet_unref) packet_unref = nullptr;
    // libavutil's, found through libavcodec, which depends on it.
    decltype(&::av_mallocz) mallocz = nullptr;
    decltype(&::av_frame_alloc) frame_alloc = nullptr;
    decltype(&::av_frame_free) frame_free = nullptr;
    decltype(&::av_frame_unref) frame_unref = nullptr;
};

// Null when the library (of the major version the engine was built with) or one of its functions is
// missing: then no check opens, and cuts that need one stay in doubt.
const Avcodec* LoadAvcodec() {
    static Avcodec api;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library =
            dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        bool all = true;
        const auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            all = all && fn;
        };
        bind(api.find_decoder, "avcodec_find_decoder");
        bind(api.alloc_context3, "avcodec_alloc_context3");
        bind(api.free_context, "avcodec_free_context");
        bind(api.open2, "avcodec_open2");
        bind(api.send_packet, "avcodec_send_packet");
        bind(api.receive_frame, "avcodec_receive_frame");
        bind(api.packet_alloc, "av_packet_alloc");
        bind(api.packet_free, "av_packet_free");
        bind(api.new_packet, "av_new_packet");
        bind(api.packet_unref, "av_packet_unref");
        bind(api.mallocz, "av_mallocz");
        bind(api.frame_alloc, "av_frame_alloc");
        bind(api.frame_free, "av_frame_free");
        bind(api.frame_unref, "av_frame_unref");
        loaded = all;  // the library stays loaded for the process's life
    });
    return loaded ? &api : nullptr;
}

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { LoadAvcodec()->free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { LoadAvcodec()->packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { LoadAvcodec()->frame_free(&f); }
};

// Whether a NAL header opens a picture that refers to no other: an H.264 IDR slice, an H.265 IRAP slice.
bool IsRandomAccessNal(VideoSampleCoding coding, uint8_t header) {
    if (coding == VideoSampleCoding::kAvc) return (header & 0x1F) == 5;
    const uint32_t type = (header >> 1) & 0x3F;
    return type >= 16 && type <= 21;
}

}  // namespace

struct SampleDecodeCheck::Setup {
    const Avcodec* av = nullptr;
    const AVCodec* codec = nullptr;
    VideoSampleCoding coding = VideoSampleCoding::kUnknown;
    uint32_t nalLengthBytes = 0;
    std::vector<uint8_t> config;

    // The sample with its last NAL unit kSliceEndBytes shorter; false when the unit is not longer.
    bool ShortenLastUnit(const std::vector<uint8_t>& sample, std::vector<uint8_t>& out) const {
        size_t last = sample.size();
        uint64_t lastLength = 0;
        for (size_t at = 0; at + nalLengthBytes <= sample.size();) {
            uint64_t length = 0;
            for (uint32_t i = 0; i < nalLengthBytes; ++i) length = length << 8 | sample[at + i];
            if (length > sample.size() - at - nalLengthBytes) return false;
            last = at;
            lastLength = length;
            at += nalLengthBytes + length;
        }
        if (last == sample.size() || lastLength <= kSliceEndBytes + 2) return false;
        out.assign(sample.begin(), sample.end() - kSliceEndBytes);
        const uint64_t length = lastLength - kSliceEndBytes;
        for (uint32_t i = 0; i < nalLengthBytes; ++i)
            out[last + i] = uint8_t(length >> (8 * (nalLengthBytes - 1 - i)));
        return true;
    }

    // A fresh decoder: nothing of a candidate decoded before may carry over to the next.
    std::unique_ptr<AVCodecContext, ContextDeleter> OpenDecoder() const {
        std::unique_ptr<AVCodecContext, ContextDeleter> c(av->alloc_context3(codec));
        if (!c) return nullptr;
        c->extradata = static_cast<uint8_t*>(av->mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return nullptr;
        std::memcpy(c->extradata, config.data(), config.size());
        c->extradata_size = int(config.size());
        c->thread_count = 1;
        c->err_recognition = kStrictErrors;
        // Pictures come out even when the lead does not open with a random-access picture.
        c->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
        c->log_level_offset = kQuietLogOffset;
        if (av->open2(c.get(), codec, nullptr) < 0) return nullptr;
        return c;
    }
};

std::unique_ptr<SampleDecodeCheck> SampleDecodeCheck::Open(VideoSampleCoding coding, uint32_t nalLengthBytes,
                                                           const std::vector<uint8_t>& config) {
    auto setup = std::make_unique<Setup>();
    setup->av = LoadAvcodec();
    if (!setup->av) return nullptr;
    if (coding == VideoSampleCoding::kAvc)
        setup->codec = setup->av->find_decoder(AV_CODEC_ID_H264);
    else if (coding == VideoSampleCoding::kHevc)
        setup->codec = setup->av->find_decoder(AV_CODEC_ID_HEVC);
    if (!setup->codec || config.empty() || config.size() > 0x10000) return nullptr;
    if (nalLengthBytes != 1 && nalLengthBytes != 2 && nalLengthBytes != 4) return nullptr;
    setup->coding = coding;
    setup->nalLengthBytes = nalLengthBytes;
    setup->config = config;
    if (!setup->OpenDecoder()) return nullptr;
    return std::unique_ptr<SampleDecodeCheck>(new SampleDecodeCheck(std::move(setup)));
}

SampleDecodeCheck::SampleDecodeCheck(std::unique_ptr<Setup> setup) : m_setup(std::move(setup)) {}
SampleDecodeCheck::~SampleDecodeCheck() = default;

bool SampleDecodeCheck::OpensRandomAccess(const std::vector<uint8_t>& sample) const {
    const uint32_t lengthBytes = m_setup->nalLengthBytes;
    for (size_t at = 0; at + lengthBytes < sample.size();) {
        uint64_t length = 0;
        for (uint32_t i = 0; i < lengthBytes; ++i) length = length << 8 | sample[at + i];
        if (IsRandomAccessNal(m_setup->coding, sample[at + lengthBytes])) return true;
        at += lengthBytes + length;
    }
    return false;
}

bool SampleDecodeCheck::DecodesCleanly(const std::vector<std::vector<uint8_t>>& lead,
                                       const std::vector<uint8_t>& sample) {
    if (!Decodes(lead, sample)) return false;
    // The picture must also have needed the slice's last bytes: a decoder that reads foreign bytes in
    // the middle of the slice may reach the picture's last macroblock early and never look at the rest.
    // With the last unit cut short, a slice that ends where its unit does runs out of bytes.
    std::vector<uint8_t> shortened;
    if (!m_setup->ShortenLastUnit(sample, shortened)) return false;
    return !Decodes(lead, shortened);
}

bool SampleDecodeCheck::Decodes(const std::vector<std::vector<uint8_t>>& lead,
                                const std::vector<uint8_t>& sample) {
    const Avcodec& av = *m_setup->av;
    const auto context = m_setup->OpenDecoder();
    const std::unique_ptr<AVPacket, PacketDeleter> packet(av.packet_alloc());
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av.frame_alloc());
    if (!context || !packet || !frame) return false;

    // The pictures come out in display order: the sample's is known by its time stamp, its index.
    const int64_t mine = int64_t(lead.size());
    bool decoded = false, clean = false;
    const auto drain = [&] {
        while (av.receive_frame(context.get(), frame.get()) >= 0) {
            if (frame->pts == mine) {
                decoded = true;
                clean = frame->decode_error_flags == 0;
            }
            av.frame_unref(frame.get());
        }
    };
    for (size_t i = 0; i <= lead.size(); ++i) {
        if (m_stopped && m_stopped()) return false;
        const std::vector<uint8_t>& bytes = i < lead.size() ? lead[i] : sample;
        if (bytes.empty() || bytes.size() > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
        if (av.new_packet(packet.get(), int(bytes.size())) < 0) return false;
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->pts = packet->dts = int64_t(i);
        const int sent = av.send_packet(context.get(), packet.get());
        av.packet_unref(packet.get());
        if (i == lead.size() && sent < 0) return false;
        drain();
    }
    av.send_packet(context.get(), nullptr);
    drain();
    return decoded && clean;
}

}  // namespace belkor
