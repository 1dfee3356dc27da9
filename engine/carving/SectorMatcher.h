#pragma once
// SectorMatcher: tests every sector of an analysed block against the parser registrations and lists
// the matches, in sector order and, for one sector, in registry order.
//
// Each sector is looked at once: a table made from the registrations' lead bytes (the byte a header
// test's matches all have at one offset, or a magic's first byte) gives, from the sector's bytes at the
// few offsets concerned, the registrations that can match it, and only those are tested. On data
// that is not a file start, that is none, or the few whose tests take any byte.
//
// This is the one piece of carving that runs for every sector of the device, against every
// registration. A header test is a pure function of the sector's bytes (it reads them and nothing
// else), so the block is split between the calling thread and a few helper threads, each testing its
// own sectors of the read-only block; everything that has effects (creating and running parser jobs)
// stays with the caller, which gets the matches once all parts are done.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "carving/ParserRegistry.h"

namespace belkor {

class SectorMatcher {
public:
    // With 0 helpers the caller tests every sector itself.
    explicit SectorMatcher(unsigned helpers);
    ~SectorMatcher();
    SectorMatcher(const SectorMatcher&) = delete;
    SectorMatcher& operator=(const SectorMatcher&) = delete;

    // The helpers this machine gets: the processors beyond the engine's reader and analyser, at most 3.
    static unsigned DefaultHelpers();

    // Tests the `sectors` sectors of 512 bytes at `block` (a sector whose first four bytes are zero
    // matches nothing). `matches` receives sector index << 32 | registration index, ascending.
    // `meanwhile`, when given, runs on the calling thread, and the helpers then test every sector.
    void Match(const uint8_t* block, uint32_t sectors, const std::vector<ParserRegistration>& registry,
               std::vector<uint64_t>& matches, const std::function<void()>& meanwhile = {});

private:
    // The registrations worth testing on a sector, as bit sets of registration indexes in 64-bit words.
    struct LeadTable {
        uint32_t words = 0;             // per set
        std::vector<uint64_t> always;   // tested on every sector
        std::vector<uint16_t> offsets;  // the sector offsets that select registrations
        std::vector<uint64_t> sets;     // per offset, per value of the byte there: a set
        void Build(const std::vector<ParserRegistration>& registry);
    };
    struct Part {
        uint32_t first = 0, end = 0;  // sectors
        std::vector<uint64_t> matches;
        std::vector<uint64_t> candidates;  // one set, reused
    };
    static void MatchPart(const uint8_t* block, const std::vector<ParserRegistration>& registry,
                          const LeadTable& leads, Part& part);
    void Helper(size_t index);

    std::vector<std::thread> m_helpers;
    std::vector<Part> m_parts;  // the caller's part first, then one per helper
    LeadTable m_leads;          // made by the caller for each block, read by the helpers

    std::mutex m_mutex;
    std::condition_variable m_work, m_done;
    uint64_t m_round = 0;  // a new round of parts is set out
    size_t m_busy = 0;     // helpers still testing their part of the round
    bool m_quit = false;
    const uint8_t* m_block = nullptr;
    const std::vector<ParserRegistration>* m_registry = nullptr;
    std::exception_ptr m_error;
};

}  // namespace belkor
