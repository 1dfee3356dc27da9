/*
 * Walks the atoms of a movie header held in memory and turns the video track's sample tables into
 * a list of file offsets, one per sample. QtAtomWalk recurses through the containers and hands the
 * leaf atoms it knows to small readers, which all write to one shared QtSampleTable. A track's
 * handler atom has to come before its stbl, because the handler kind decides whether the tables
 * are kept. After each stbl BuildVideoSampleTable tries to compute the offsets; once it has
 * succeeded, later stbl atoms are not entered, and GetVideoSampleTable hands out copies of the
 * result.
 */
#include "carving/QtAtoms.h"

#include <algorithm>

namespace belkor {

namespace {

// Container atoms nest only a few levels deep in real files; a deeper nesting is not followed.
constexpr uint32_t kMaxDepth = 32;

// stbl is left out on purpose: QtAtomWalk has to note the table lengths before it descends into
// one, so it handles that type itself.
bool IsContainer(uint32_t type) {
    switch (type) {
        case QtFourCc("moov"):
        case QtFourCc("trak"):
        case QtFourCc("mdia"):
        case QtFourCc("minf"):
        case QtFourCc("gmhd"):
        case QtFourCc("tref"):
        case QtFourCc("udta"):
        case QtFourCc("CNTH"):
            return true;
        default:
            return false;
    }
}

// The kind sits at byte 16, behind the atom header (8 bytes), version and flags (4) and another
// type field (4). An atom too short to hold it leaves the previous handler's kind standing.
void ReadHandler(QtSampleTable& table, const uint8_t* atom, uint64_t length) {
    if (length < 20) return;
    switch (ReadBe32(atom + 16)) {
        case QtFourCc("vide"):
            table.handlerKind = 1;
            break;
        case QtFourCc("soun"):
            table.handlerKind = 2;
            break;
        case QtFourCc("subp"):
            table.handlerKind = 3;
            break;
        case QtFourCc("url "):
        case QtFourCc("alis"):
            break;  // data-reference handlers of old files say nothing of the track
        default:
            table.handlerKind = 0;
            break;
    }
}

void ReadMovieHeader(QtSampleTable& table, const uint8_t* atom, uint64_t length) {
    if (length < 28 || atom[8] != 0) return;  // version-1 headers are not read
    const uint32_t stored = ReadBe32(atom + 12);
    // A time before 1970 (an unset one is 0) is no time at all.
    table.creationTime = stored >= kQtEpochTo1970 ? stored - kQtEpochTo1970 : 0;
    const uint32_t scale = ReadBe32(atom + 20);
    // Whole seconds, rounded down: 4500 units at a scale of 600 give 7. A zero scale gives 0
    // instead of a division by zero.
    table.duration = scale ? ReadBe32(atom + 24) / scale : 0;
}

void ReadSampleToChunk(QtSampleTable& table, const uint8_t* atom, uint64_t length) {
    if (length < 16) return;
    const uint32_t count = ReadBe32(atom + 12);
    // The product is taken in 64 bits so that a huge count cannot wrap and pass. A table that does
    // not fit its atom is dropped whole.
    if (count == 0 || length - 16 < 12ull * count) return;
    const size_t first = table.chunkRuns.size();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = atom + 16 + 12ull * i;
        // The file counts chunks from 1. A stored 0 wraps to 0xFFFFFFFF, which lies past the chunk
        // list: such a run gets no chunks or, as the last run, makes BuildVideoSampleTable fail.
        table.chunkRuns.push_back({ReadBe32(e) - 1, ReadBe32(e + 4), 0});
    }
    // Only the runs added by this atom are measured. Stored first chunks 1, 5 and 8 become 0, 4
    // and 7 and give counts of 4 and 3; the last run stays at 0 until the number of chunks is
    // known.
    for (size_t i = first; i + 1 < table.chunkRuns.size(); ++i) {
        const uint32_t a = table.chunkRuns[i].firstChunk, b = table.chunkRuns[i + 1].firstChunk;
        table.chunkRuns[i].chunkCount = b > a ? b - a : 0;  // runs out of order hold no chunk
    }
}

void ReadSampleSizes(QtSampleTable& table, const uint8_t* atom, uint64_t length) {
    if (length < 20) return;
    const uint32_t constant = ReadBe32(atom + 12), count = ReadBe32(atom + 16);
    const size_t room = kQtMaxSamples - std::min<size_t>(kQtMaxSamples, table.sampleSizes.size());
    // With a constant size no list follows, so the atom's length cannot bound the count; only the
    // room left does.
    if (constant != 0) {
        table.sampleSizes.insert(table.sampleSizes.end(), std::min<size_t>(count, room), constant);
        return;
    }
    if (length - 20 < 4ull * count) return;
    const size_t take = std::min<size_t>(count, room);
    for (size_t i = 0; i < take; ++i) table.sampleSizes.push_back(ReadBe32(atom + 20 + 4 * i));
}

// The coding of the video track's first sample description and, for H.264 and H.265, the size of the
// length before each NAL unit and the decoder's configuration, from the avcC or hvcC atom inside the
// description.
void ReadSampleDescription(QtSampleTable& table, const uint8_t* atom, uint64_t length) {
    // Needs the handler kind, so hdlr must have been read already. Once a table is built, its
    // coding and configuration are not overwritten by a later track's.
    if (table.handlerKind != 1 || table.built || length < 24) return;
    const uint8_t* entry = atom + 16;
    const uint64_t entryBytes = std::min<uint64_t>(ReadBe32(entry), length - 16);
    if (entryBytes < 8) return;
    table.videoCoding = ReadBe32(entry + 4);
    table.nalLengthBytes = 0;
    table.decoderConfig.clear();
    // A visual sample description: its 8-byte header and 78 bytes of fields, then atoms.
    constexpr uint64_t kFirstAtom = 86;
    for (uint64_t at = kFirstAtom; at + 8 <= entryBytes;) {
        const uint8_t* child = entry + at;
        const uint32_t size = ReadBe32(child), type = ReadBe32(child + 4);
        // A size below 8 could not cover the child's own header, and 0 would keep the loop in
        // place; a size past the entry would read outside it.
        if (size < 8 || size > entryBytes - at) break;
        uint32_t lengthBytes = 0;
        // The low two bits hold the length size minus one, so 3 means 4 bytes. They lie at byte 4
        // of the avcC body and byte 21 of the hvcC body, each behind the 8-byte atom header.
        if (type == QtFourCc("avcC") && size >= 13)
            lengthBytes = (child[12] & 3) + 1;
        else if (type == QtFourCc("hvcC") && size >= 31)
            lengthBytes = (child[29] & 3) + 1;
        if (lengthBytes) {
            // A 3-byte length is stored as 0, which SampleDecodeCheck::Open refuses.
            table.nalLengthBytes = lengthBytes == 3 ? 0 : lengthBytes;
            table.decoderConfig.assign(child + 8, child + size);
        }
        at += size;
    }
}

void ReadChunkOffsets(QtSampleTable& table, const uint8_t* atom, uint64_t length, bool wide) {
    if (length < 16) return;
    const uint32_t count = ReadBe32(atom + 12);
    const uint64_t entry = wide ? 8 : 4;
    if (count == 0 || length < entry * count) return;
    // The count was compared with the whole atom, header included, so the entries that really
    // follow the 16 header bytes set the limit: a 24-byte stco claiming 6 offsets yields 2.
    const uint64_t fit = (length - 16) / entry;
    const uint64_t take = std::min<uint64_t>(count, fit);
    for (uint64_t i = 0; i < take; ++i) {
        const uint8_t* e = atom + 16 + entry * i;
        table.chunkOffsets.push_back(ReadBe32(wide ? e + 4 : e));  // the low half of a 64-bit offset
    }
}

}  // namespace

bool IsQtAtomType(uint32_t type) {
    for (int shift = 0; shift < 32; shift += 8) {
        const uint8_t c = uint8_t(type >> shift);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

bool QtAtomWalk(QtSampleTable& table, const uint8_t* begin, const uint8_t* end, uint32_t depth) {
    if (!begin || end < begin || depth > kMaxDepth) return true;
    const uint64_t total = uint64_t(end - begin);
    uint64_t at = 0;
    while (total - at >= 8) {
        const uint8_t* p = begin + at;
        const uint32_t size = ReadBe32(p), type = ReadBe32(p + 4);
        // Sizes 0 and 1 (to the end of the file, and a 64-bit size) are not followed. The walk
        // stops at this level only; the caller's level goes on behind the container.
        if (size < 2 || !IsQtAtomType(type)) break;
        // An atom that claims more than the range holds is read only as far as the range goes.
        const uint64_t length = std::min<uint64_t>(size, total - at);

        if (IsContainer(type)) {
            if (length > 8) QtAtomWalk(table, p + 8, p + length, depth + 1);
        } else if (type == QtFourCc("hdlr")) {
            ReadHandler(table, p, length);
        } else if (type == QtFourCc("mvhd") || type == QtFourCc("mdhd")) {
            ReadMovieHeader(table, p, length);
        } else if (type == QtFourCc("stbl")) {
            if (!table.built && length > 8) {
                // The readers append, so the old lengths are enough to undo what a sound or other
                // track adds.
                const size_t runs = table.chunkRuns.size(), sizes = table.sampleSizes.size(),
                             chunks = table.chunkOffsets.size();
                QtAtomWalk(table, p + 8, p + length, depth + 1);
                if (table.handlerKind != 1) {
                    table.chunkRuns.resize(runs);
                    table.sampleSizes.resize(sizes);
                    table.chunkOffsets.resize(chunks);
                }
            }
            BuildVideoSampleTable(table);
        } else if (type == QtFourCc("stsc")) {
            ReadSampleToChunk(table, p, length);
        } else if (type == QtFourCc("stsd")) {
            ReadSampleDescription(table, p, length);
        } else if (type == QtFourCc("stsz")) {
            ReadSampleSizes(table, p, length);
        } else if (type == QtFourCc("stco")) {
            ReadChunkOffsets(table, p, length, false);
        } else if (type == QtFourCc("co64")) {
            ReadChunkOffsets(table, p, length, true);
        }
        // Leaving here keeps `at` from passing `total`, so the subtraction in the loop condition
        // cannot wrap.
        if (size > total - at) break;
        at += size;
    }
    return true;
}

// Samples lie back to back inside a chunk, so each offset is the chunk's offset plus the sizes
// before it. With chunks at 1000 and 5000, one run of 2 samples per chunk and sizes 100, 200 and
// 300, the offsets are 1000, 1100 and 5000.
bool BuildVideoSampleTable(QtSampleTable& table) {
    if (table.handlerKind != 1 || table.built || table.chunkRuns.empty() || table.sampleSizes.empty() ||
        table.chunkOffsets.empty())
        return false;
    const uint64_t chunks = table.chunkOffsets.size();
    QtChunkRun& last = table.chunkRuns.back();
    // The last run reaches to the end of the chunk list, so it must start inside it; otherwise the
    // subtraction below would wrap.
    if (last.firstChunk >= chunks) return false;
    last.chunkCount = uint32_t(chunks - last.firstChunk);

    const size_t samples = table.sampleSizes.size();
    size_t s = 0;
    table.sampleOffsets.clear();
    table.sampleOffsets.reserve(samples);
    for (const QtChunkRun& run : table.chunkRuns) {
        // Every chunk visited takes at least one sample, so the walk ends after at most one step per
        // sample and per run, however the runs overlap.
        if (run.samplesPerChunk == 0) continue;
        const uint64_t stop = std::min<uint64_t>(uint64_t(run.firstChunk) + run.chunkCount, chunks);
        for (uint64_t c = run.firstChunk; c < stop && s < samples; ++c) {
            uint32_t o = table.chunkOffsets[c];
            for (uint32_t k = 0; k < run.samplesPerChunk && s < samples; ++k) {
                table.sampleOffsets.push_back(o);
                o += table.sampleSizes[s++];
            }
        }
        if (s >= samples) break;
    }
    // Set even when the chunks ran out before the samples. GetVideoSampleTable then finds the two
    // lists unequal in length and returns false.
    table.built = 1;
    return true;
}

bool GetVideoSampleTable(const QtSampleTable& table, std::vector<uint32_t>& offsets,
                         std::vector<uint32_t>& sizes, uint64_t& creationTime, uint32_t& duration) {
    if (!table.built || table.sampleOffsets.size() != table.sampleSizes.size()) return false;
    offsets = table.sampleOffsets;
    sizes = table.sampleSizes;
    creationTime = table.creationTime;
    duration = table.duration;
    return true;
}

}  // namespace belkor
