/*
 * Measures a transport stream by moving a window of packets through the data: the first must open
 * a stream, and later ones extend it until a break. Cursor, m_started and m_walk live in the
 * object, so a call after NeedMore resumes at the same window.
 */
#include "carving/ParseMtsFile.h"

namespace belkor {

ParseStatus ParseMtsFile::Parse(uint64_t dataFirstLba, const uint8_t* data, uint32_t dataBytes) {
    uint64_t window[2] = {};
    for (;;) {
        const uint8_t* w = nullptr;
        const uint8_t located = LocateMtsBytes(m_nFirstLba, m_nCursor, kMtsWindowBytes, dataFirstLba, data,
                                               dataBytes, &w, window);
        if (located != kParseDataReady) {
            if (located == kParseNeedMore) {
                m_nWantFirstLba = window[0];
                m_nWantLastLba = window[1];
            }
            return ParseStatus(located);
        }
        if (!m_started) {
            if (!MtsWindowStartsFile(w, m_walk)) return kParseInvalid;
            m_started = 1;
            m_nCursor = kMtsWindowBytes;
            continue;
        }
        const uint32_t b = MtsWindowContinues(w, m_walk);
        if (b != kMtsNoBreak) {
            // The break is a byte offset within this window, hence the sum.
            m_nSize = m_nCursor + b;
            return kParseComplete;
        }
        m_nCursor += kMtsWindowBytes;
    }
}

}  // namespace belkor
