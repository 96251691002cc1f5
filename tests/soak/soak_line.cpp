// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "soak_line.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "frame.h"
#include "sim_pacer.h"

namespace kelvaro::soak {

namespace {

using sim::ScenarioKind;
using sim::SentItem;

constexpr auto kWakeInterval = std::chrono::milliseconds(5);

// True when these four bytes would be taken as a frame: the first is the sync byte and all four
// sum to 255 modulo 256.
bool passes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return a == kSyncByte && (a + b + c + d) % 256 == 255;
}

}  // namespace

// The nullopt segment is 2.5 s with no source at all, so nothing is sent. One pass of this
// schedule lasts 58.5 line seconds.
std::vector<Segment> compactSchedule() {
    return {
        {ScenarioKind::Warmup, 12.0},  // lone frames (short chunks: "00.0"), then 254, then readings
        {ScenarioKind::Corrupt, 6.0},  // two bursts
        {ScenarioKind::Silence, 7.0},  // 4 s sending, 3 s nothing
        {ScenarioKind::Stray, 6.0},   {ScenarioKind::Drive, 10.0},  {std::nullopt, 2.5},
        {ScenarioKind::Corrupt, 3.0}, {ScenarioKind::Silence, 7.0}, {ScenarioKind::Stray, 5.0},
    };
}

std::vector<Segment> longSchedule() {
    std::vector<Segment> schedule = compactSchedule();
    schedule.push_back({ScenarioKind::Mix, sim::mixCycleSeconds()});
    return schedule;
}

// Repeats the schedule from line time zero until it covers lineSeconds. A gap counts as begun if
// it starts before lineSeconds, and as ended if it is over by then. For example, the 2.5 s gap
// starts at 12+6+7+6+10 = 41 s and runs to 43.5 s, so at lineSeconds 42 it counts as begun but not
// ended.
SilenceCount silencesIn(const std::vector<Segment>& schedule, double lineSeconds) {
    using sim::timing::kSilenceCycle;
    using sim::timing::kSilenceGap;
    using sim::timing::kSilenceStream;
    SilenceCount count;
    auto add = [&](double from, double to) {
        // Gaps shorter than two seconds are not counted as silences.
        if (to - from < 2.0) return;
        if (from < lineSeconds) ++count.begun;
        if (to <= lineSeconds) ++count.ended;
    };
    std::function<void(const Segment&, double)> gapsOf = [&](const Segment& s, double start) {
        if (!s.scenario) {
            add(start, start + s.seconds);
        } else if (*s.scenario == ScenarioKind::Silence) {
            // A Silence segment streams for kSilenceStream, then repeats a gap of kSilenceGap
            // every kSilenceCycle. The last gap is clipped to the end of the segment.
            for (double t = kSilenceStream; t < s.seconds; t += kSilenceCycle)
                add(start + t, start + std::min(t + kSilenceGap, s.seconds));
        } else if (*s.scenario == ScenarioKind::Mix) {
            double at = start;
            for (const sim::MixSegment& part : sim::mixSegments()) {
                if (at - start >= s.seconds) break;
                // A Mix segment is walked part by part as nested segments, and the part that
                // crosses the segment's end is shortened to fit.
                gapsOf({part.scenario, std::min(part.seconds, s.seconds - (at - start))}, at);
                at += part.seconds;
            }
        }
    };
    for (double start = 0; start < lineSeconds;) {
        for (const Segment& s : schedule) {
            gapsOf(s, start);
            start += s.seconds;
        }
    }
    return count;
}

// seq holds up to three tail bytes from earlier items plus this item, so an item may be at most
// four bytes long. Every four-byte window in seq is tested. The only window skipped is the one
// where a valid frame starts, because that frame is meant to pass.
bool StreamGuard::append(std::span<const std::uint8_t> item, bool validFrame) {
    std::array<std::uint8_t, 7> seq{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < m_size; ++i) seq[n++] = m_tail[i];
    const std::size_t itemStart = n;
    for (std::uint8_t b : item) seq[n++] = b;
    for (std::size_t p = 0; p + 3 < n; ++p) {
        if (validFrame && p == itemStart) continue;
        if (passes(seq[p], seq[p + 1], seq[p + 2], seq[p + 3])) return false;
    }
    // A tail that any following frame's sync byte would complete could never be followed.
    if (n >= 3 && passes(seq[n - 3], seq[n - 2], seq[n - 1], kSyncByte)) return false;
    // A four-byte window can reach back at most three bytes, so three are kept. A refused item
    // returns earlier and leaves the tail as it was, as if the item had never been sent.
    m_size = std::min<std::size_t>(n, 3);
    for (std::size_t i = 0; i < m_size; ++i) m_tail[i] = seq[n - m_size + i];
    return true;
}

// The generator for corrupt frames is seeded from the seed alone.
SoakLine::SoakLine(int masterFd, std::vector<Segment> schedule, std::uint64_t seed)
    : m_fd(masterFd), m_schedule(std::move(schedule)), m_seed(seed), m_rng(seed ^ 0x5eedF00dull) {
    // A reader that stops reading must not block stop().
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

// The thread uses this object, so it is joined before any member is destroyed.
SoakLine::~SoakLine() {
    stop();
}

void SoakLine::start() {
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
}

// The run loop checks m_stop once per wake. writeOut also stops waiting for room once m_stop is
// set.
void SoakLine::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

LineRecord SoakLine::snapshot() const {
    std::lock_guard guard(m_mutex);
    return m_record;
}

Clock::time_point SoakLine::lastValidSent() const {
    std::lock_guard guard(m_mutex);
    return m_record.lastValid;
}

// The pacer turns wall time into line seconds. The schedule wraps around, and segment i gets its
// own source seeded with m_seed + i.
void SoakLine::run() {
    sim::Pacer pacer;
    const Clock::time_point begin = Clock::now();
    std::size_t index = 0;
    double segmentStart = 0;
    auto sourceFor = [this](std::size_t i) {
        const Segment& segment = m_schedule[i % m_schedule.size()];
        return segment.scenario ? std::make_unique<sim::ByteSource>(*segment.scenario, m_seed + i)
                                : std::unique_ptr<sim::ByteSource>();
    };
    std::unique_ptr<sim::ByteSource> source = sourceFor(index);
    std::vector<std::uint8_t> bytes;
    std::vector<SentItem> items;
    std::vector<std::uint8_t> out;
    while (!m_stop) {
        const double line = pacer.lineSecondsAt(std::chrono::duration<double>(Clock::now() - begin).count());
        while (true) {
            // The modulo needs a non-empty schedule.
            const double length = m_schedule[index % m_schedule.size()].seconds;
            if (line - segmentStart < length) {
                if (source) source->bytesUntil(line - segmentStart, bytes, &items);
                break;
            }
            if (source) source->bytesUntil(length, bytes, &items);
            segmentStart += length;
            source = sourceFor(++index);
        }
        bytes.clear();  // the items carry the bytes; corrupt ones are replaced
        send(items, out);
        items.clear();
        {
            std::lock_guard guard(m_mutex);
            m_record.lineSeconds = line;
            m_record.lostLineSeconds = pacer.lostSeconds();
        }
        std::this_thread::sleep_for(kWakeInterval);
    }
}

// Each item passes through m_guard before it is sent. Items the guard refuses are dropped and
// counted. Corrupt items are swapped for a new bad frame. The record is updated with one timestamp
// under the lock, and the write happens after that.
void SoakLine::send(const std::vector<SentItem>& items, std::vector<std::uint8_t>& out) {
    if (items.empty()) return;
    out.clear();
    struct Note {
        bool valid;
        std::uint8_t ratio, supply;
    };
    // 48 bytes are at most twelve four-byte frames, so the notes never run out.
    std::array<Note, 64> notes{};  // the pacer lets one wake carry 48 bytes at most
    std::size_t noteCount = 0;
    std::uint64_t corrupt = 0, strays = 0, refused = 0;
    bool poisoned = false;
    for (const SentItem& item : items) {
        if (item.kind == SentItem::Kind::Stray) {
            if (!m_guard.append(item.data(), false)) {
                ++refused;
                continue;
            }
            out.insert(out.end(), item.data().begin(), item.data().end());
            ++strays;
            continue;
        }
        if (item.valid) {
            if (!m_guard.append(item.data(), true)) {
                ++refused;
                continue;
            }
            // Records a valid frame whose values fall below the floors, but still sends it.
            poisoned |= item.ratio() < kValidRatioFloor || item.supply() < kValidSupplyFloor;
            out.insert(out.end(), item.bytes.begin(), item.bytes.end());
            if (noteCount < notes.size()) notes[noteCount++] = {true, item.ratio(), item.supply()};
            continue;
        }
        bool placed = false;
        for (int attempt = 0; attempt < 32 && !placed; ++attempt) {
            const auto ratio = static_cast<std::uint8_t>(m_rng.between(kPoisonRatioMin, kPoisonRatioMax));
            const auto supply = static_cast<std::uint8_t>(m_rng.between(kPoisonSupplyMin, kPoisonSupplyMax));
            // Adding 1 to 255 modulo 256 never gives back frameChecksum's value, so the checksum
            // is always wrong.
            const auto checksum =
                static_cast<std::uint8_t>(frameChecksum(kSyncByte, ratio, supply) + m_rng.between(1, 255));
            // No 0x22 inside it, so it cannot start a window of its own.
            if (ratio == kSyncByte || supply == kSyncByte || checksum == kSyncByte) continue;
            const Frame frame{kSyncByte, ratio, supply, checksum};
            if (m_guard.append(frame, false)) {
                out.insert(out.end(), frame.begin(), frame.end());
                placed = true;
            }
        }
        // A corrupt item for which 32 draws found no frame the guard accepts counts as refused.
        placed ? ++corrupt : ++refused;
    }
    {
        std::lock_guard guard(m_mutex);
        const Clock::time_point now = Clock::now();
        LineRecord& r = m_record;
        for (std::size_t i = 0; i < noteCount; ++i) {
            r.lastValidRatio[notes[i].ratio] = now;
            r.lastValidSupply[notes[i].supply] = now;
            // firstValid is set only once, by the first valid frame ever noted.
            if (r.firstValid == LineRecord::kNever) r.firstValid = now;
            r.lastValid = now;
        }
        r.validFrames += noteCount;
        r.corruptFrames += corrupt;
        r.strayRuns += strays;
        r.refusedItems += refused;
        r.validFrameBelowFloor |= poisoned;
        // lastWrite and the write count change only when there are bytes to send.
        if (!out.empty()) {
            r.lastWrite = now;
            r.bytes += out.size();
            ++r.writes;
        }
    }
    writeOut(out);
}

// Partial writes continue from where they stopped. EINTR retries at once. EAGAIN waits up to 50 ms
// for room. A zero return or any other error marks writeFailed and drops the rest of the batch.
void SoakLine::writeOut(const std::vector<std::uint8_t>& out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(m_fd, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && !m_stop) {
            pollfd p{m_fd, POLLOUT, 0};
            (void)::poll(&p, 1, 50);
            continue;
        }
        std::lock_guard guard(m_mutex);
        m_record.writeFailed = true;
        return;
    }
}

}  // namespace kelvaro::soak
