// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The real window on a pseudo-terminal, with its own Timer1 and poll timer in the event loop,
// reading simulator scenarios at the full line rate with corrupt frames, stray bytes and silences
// mixed in. Every tick is checked against what the line carried; descriptors and memory must
// stay flat.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <bitset>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "frame.h"
#include "offline_look.h"
#include "process_usage.h"
#include "pty_pair.h"
#include "readout_texts.h"
#include "refresh_tick.h"
#include "selection.h"
#include "soak_line.h"
#include "temp_dir.h"
#include "uego_label.h"
#include "uego_unit2.h"
#include "user_emulation.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;
using soak::Clock;
using soak::LineRecord;
using soak::ReadoutTexts;
using soak::Segment;
using soak::Selection;

// A shown frame must be one sent at most this long before the newest valid frame that had been
// sent when the last chunk came: the readout follows the line, it does not stick.
constexpr auto kRecentWindow = 5s;
// The allowed rise of soak::memoryInUse() in bytes (2 × 1024 × 1024), measured from the warm-up
// point to the end of the run, so allocations made while the window first settles are not counted.
constexpr std::int64_t kMemoryGrowthBound = 2 * 1024 * 1024;
// Every violation is counted, but only the first 12 become failure messages; the final check on
// violations() still fails the run for any beyond them.
constexpr int kMaxReports = 12;

std::string text(const QLabel* label) {
    return label->text().toStdString();
}
std::string text(const UegoLabel* label) {
    return label->text().toStdString();
}

// Runs after GetByteClick on every Timer1 tick, and on every chunk before the decoder.
class TickChecker {
public:
    // Keeps references only: the form, the line and the texts must outlive the checker, as they do
    // in Soak::run, where all three are declared before it.
    TickChecker(TForm1& form, const soak::SoakLine& line, const ReadoutTexts& texts)
        : m_form(form), m_line(line), m_texts(texts) {}

    void setSelection(Selection s) { m_selection = s; }
    Selection selection() const { return m_selection; }
    void setActive(bool active) {
        m_active = active;
        m_form.setActiveStateOverride(active);
    }

    // The warm-up state has a gap: a chunk under 5 bytes sets it, one of 7 or more clears it, and
    // chunks of 5 or 6 bytes leave it as it was.
    void onChunk(std::int32_t size) {
        ++m_chunks;
        if (size < 5) m_warmingUp = true;
        if (size >= 7) m_warmingUp = false;
        m_ticksSinceChunk = 0;
        // The newest valid frame sent by now is the reference that recent() measures every shown
        // frame against until the next chunk.
        m_lastValidAtChunk = m_line.lastValidSent();
    }

    void onTick() {
        ++m_ticks;
        ++m_ticksSinceChunk;
        // One copy taken under the line's lock, so every check on this tick sees the same state of
        // the line.
        const LineRecord record = m_line.snapshot();
        const Clock::time_point now = Clock::now();
        const bool online = m_form.CheckBox2->isChecked();
        followSilences(record, now, online);

        if (online != m_form.Label2->isEnabled()) report("Label2 enabled differs from the indicator");
        // The first tick after a chunk must find the indicator on; from the sixth tick without one
        // it must be off.
        if (m_ticksSinceChunk == 1 && !online) report("indicator off on the first tick after a chunk");
        if (m_ticksSinceChunk >= 6 && online) report("indicator still on 6 ticks after the last chunk");
        // The indicator may not be off once the sender has written between every pair of ticks for
        // 8 ticks in a row.
        if (!online && m_writeRun >= 8) report("indicator off while the line carries data");

        const std::string shown = text(m_form.Label2);
        // The readout must show the warm-up text exactly while the last decisive chunk was short;
        // otherwise it must be the text of a recently sent valid frame.
        if (m_warmingUp != (shown == kWarmUpReadout)) {
            report("readout '" + shown + "' " + (m_warmingUp ? "after a short chunk" : "without one"));
        } else if (!m_warmingUp && !isRecentValidReading(shown, record)) {
            report("readout '" + shown + "' is no recent valid frame");
        }

        const std::string title = m_form.windowIconText().toStdString();
        if (m_active) {
            if (title != kApplicationTitle) report("title '" + title + "' while active");
        } else if (!online) {
            // The digits are greyed: no reading may stand in the task bar.
            if (title != kApplicationTitle) report("title '" + title + "' while the controller is silent");
        } else {
            // The title must be the selection's prefix followed by a reading. If the prefix is
            // missing, the value is empty and is reported. While warming up, the value may differ
            // from the readout, but it must still come from a recent valid frame.
            const std::string prefix = ReadoutTexts::titlePrefix(m_selection);
            const std::string value = title.substr(0, prefix.size()) == prefix ? title.substr(prefix.size()) : "";
            if (value.empty() || (!m_warmingUp && value != shown) || !isRecentValidReading(value, record))
                report("title '" + title + "' beside readout '" + shown + "'");
        }

        // The caption follows the display choice the checker believes is set, which the menu timer
        // keeps in step with each item it triggers.
        const std::string kind = text(m_form.Label3);
        if (kind != (m_selection.display == kAirFuelRatio ? kAirFuelRatioCaption : kLambdaCaption))
            report("Label3 '" + kind + "'");
        const std::string supply = text(m_form.Label7);
        // An empty supply text and "n/a " are accepted without a lookup; any other text must map
        // to a recent valid supply byte.
        if (supply != "" && supply != "n/a " && !isRecentValidSupply(supply, record))
            report("supply '" + supply + "' is no recent valid frame");
    }

    std::uint64_t ticks() const { return m_ticks; }
    std::uint64_t chunks() const { return m_chunks; }
    int silencesSeen() const { return m_silences; }
    int maxTicksToOffline() const { return m_maxTicksToOff; }
    int maxTicksToOnline() const { return m_maxTicksToOn; }
    // The number of distinct (selection, ratio byte) pairs that were ever accepted as shown.
    std::size_t distinctReadings() const { return m_readingsSeen.count(); }
    int violations() const { return m_violations; }

private:
    void report(const std::string& what) {
        if (++m_violations <= kMaxReports) {
            ADD_FAILURE() << "tick " << m_ticks << ": " << what << " (fuel " << m_selection.fuel << ", display "
                          << m_selection.display << ", " << m_ticksSinceChunk << " ticks since a chunk, "
                          << m_ticksSinceWrite << " since a write)";
        }
    }

    // Silences are read off the sender's writes, so the window's own counters play no part.
    void followSilences(const LineRecord& record, Clock::time_point now, bool online) {
        // The same lastWrite as on the previous tick means no write since then, which breaks the
        // run of ticks with writes.
        if (record.lastWrite == m_lastWrite) {
            m_writeRun = 0;
        } else {
            ++m_writeRun;
            m_lastWrite = record.lastWrite;
            // The first write after a silence of two seconds or more ends that silence. It counts
            // the silence, checks how soon the indicator went off, and starts waiting for it to
            // come back on.
            if (m_inSilence) {
                ++m_silences;
                // Six ticks after the last chunk, which the next poll brings: seven after the write.
                if (m_firstOffTick == 0 || m_firstOffTick > 7)
                    report("indicator not off within 7 ticks of the last write before a silence");
                m_maxTicksToOff = std::max(m_maxTicksToOff, m_firstOffTick);
                m_inSilence = false;
                m_awaitingOnline = true;
                m_ticksSinceResume = 0;
            }
            m_ticksSinceWrite = 0;
            m_firstOffTick = 0;
        }
        ++m_ticksSinceWrite;
        // Records the tick, counted from the last write, on which the indicator was first seen
        // off. For example, off on the 7th tick passes the check made when the data resumes, off
        // first on the 8th fails, and never off (0) fails too.
        if (!online && m_firstOffTick == 0) m_firstOffTick = m_ticksSinceWrite;
        // Silence is judged by wall-clock time since the sender's last write, with the same
        // two-second threshold that silencesIn counts; nothing counts before the first write.
        if (m_lastWrite != LineRecord::kNever && now - m_lastWrite >= 2s) m_inSilence = true;
        if (m_awaitingOnline) {
            // The tick of the resume counts as 1, so the indicator must be on by the third tick,
            // and the fourth without it is reported.
            ++m_ticksSinceResume;
            if (online) {
                m_awaitingOnline = false;
                m_maxTicksToOn = std::max(m_maxTicksToOn, m_ticksSinceResume);
            } else if (m_ticksSinceResume > 3) {
                m_awaitingOnline = false;
                report("indicator not back on 3 ticks after the data resumed");
            }
        }
    }

    // A time never set (kNever) never counts. If the newest valid frame at the last chunk was sent
    // at T, a frame sent at T − 5 s is recent and one sent at T − 5.1 s is not.
    bool recent(Clock::time_point sent) const {
        return sent != LineRecord::kNever && sent >= m_lastValidAtChunk - kRecentWindow;
    }
    // The all-zero start frame stands until the first valid frame has come through.
    bool startFrameMayStand(const LineRecord& record) const {
        // The all-zero frame may stand while no valid frame has been sent, or while the first one
        // sent is still recent.
        return record.firstValid == LineRecord::kNever || recent(record.firstValid);
    }

    bool isRecentValidReading(const std::string& shown, const LineRecord& record) {
        // Several ratio bytes may share a text, so the search goes on past a match that is not
        // recent, and accepts the first one that is.
        for (int ratio = 0; ratio < 256; ++ratio) {
            if (m_texts.reading(m_selection, ratio) != shown) continue;
            if (recent(record.lastValidRatio[ratio]) || (ratio == 0 && startFrameMayStand(record))) {
                // Each selection has its own block of 256 bits, indexed by ratio byte.
                m_readingsSeen.set(static_cast<std::size_t>(ReadoutTexts::index(m_selection) * 256 + ratio));
                return true;
            }
        }
        return false;
    }

    bool isRecentValidSupply(const std::string& shown, const LineRecord& record) const {
        for (int supply = 0; supply < 256; ++supply) {
            if (m_texts.supply(supply) != shown) continue;
            if (recent(record.lastValidSupply[supply]) || (supply == 0 && startFrameMayStand(record))) return true;
        }
        return false;
    }

    TForm1& m_form;
    const soak::SoakLine& m_line;
    const ReadoutTexts& m_texts;
    Selection m_selection;
    bool m_active = true;

    bool m_warmingUp = false;
    std::uint64_t m_ticks = 0;
    std::uint64_t m_chunks = 0;
    // Starts high so that, before any chunk, the check that the indicator is off after 6 ticks
    // applies at once.
    int m_ticksSinceChunk = 1000;
    Clock::time_point m_lastValidAtChunk{};

    Clock::time_point m_lastWrite{};
    int m_ticksSinceWrite = 1000;
    int m_writeRun = 0;  // ticks in a row with a write since the tick before
    int m_firstOffTick = 0;
    bool m_inSilence = false;
    bool m_awaitingOnline = false;
    int m_ticksSinceResume = 0;
    int m_silences = 0;
    int m_maxTicksToOff = 0;
    int m_maxTicksToOn = 0;

    std::bitset<ReadoutTexts::kSelections * 256> m_readingsSeen;
    int m_violations = 0;
};

class Soak : public ::testing::Test {
protected:
    // The descriptor count is taken before the window exists, so TearDown can require that closing
    // the window releases everything it opened. Only the first port of the map leads to the pty
    // slave.
    void SetUp() override {
        ASSERT_TRUE(pty.ok()) << pty.error();
        ASSERT_TRUE(locks.ok());
        fdsBeforeWindow = soak::openFdCount();
        form = std::make_unique<TForm1>(
            state, PortMap{pty.slavePath(), "/nonexistent/ttyS1", "/nonexistent/ttyUSB0", "/nonexistent/ttyACM0"});
        // Lock files go to a temporary directory so TearDown can see whether one was left behind.
        form->CommPortDriver1->setLockDirectory(locks.path());
        form->setDecimalSeparator(".");
        form->setActiveStateOverride(true);
    }
    void TearDown() override {
        // The window is destroyed first, so its port and lock are released before they are
        // checked.
        form.reset();
        EXPECT_TRUE(locks.entries().empty()) << "lock file left after the window closed";
        EXPECT_EQ(soak::openFdCount(), fdsBeforeWindow) << "descriptor left after the window closed";
    }

    void run(std::chrono::seconds duration, const std::vector<Segment>& schedule, std::uint64_t seed);

    test::PtyPair pty;
    test::TempDir locks;
    ReadoutState state;
    std::unique_ptr<TForm1> form;
    int fdsBeforeWindow = 0;
};

// The texts of corrupt frames differ from those of every frame that may be valid, for every
// selection, so the per-tick check can tell them apart.
TEST(SoakPoison, CorruptRangesShareNoTextWithValidFrames) {
    // Covers every fuel and display pair. For each, every corrupt ratio byte is compared with
    // every byte from the valid floor up to 255, and an ASSERT stops at the first shared text.
    const ReadoutTexts texts;
    for (int fuel = kPetrol; fuel <= kPropane; ++fuel) {
        for (int display = kAirFuelRatio; display <= kLambda; ++display) {
            const Selection s{fuel, display};
            for (int bad = soak::kPoisonRatioMin; bad <= soak::kPoisonRatioMax; ++bad) {
                EXPECT_NE(texts.reading(s, bad), kWarmUpReadout);
                EXPECT_NE(texts.reading(s, bad), texts.reading(s, 0));
                for (int good = soak::kValidRatioFloor; good < 256; ++good)
                    ASSERT_NE(texts.reading(s, bad), texts.reading(s, good)) << bad << " vs " << good;
            }
        }
    }
    // Supply texts do not depend on the selection, so one pass over the byte ranges covers them.
    for (int bad = soak::kPoisonSupplyMin; bad <= soak::kPoisonSupplyMax; ++bad) {
        EXPECT_NE(texts.supply(bad), texts.supply(0));
        for (int good = soak::kValidSupplyFloor; good < 256; ++good)
            ASSERT_NE(texts.supply(bad), texts.supply(good)) << bad << " vs " << good;
    }
}

struct GuardCase {
    const char* what;
    std::vector<std::vector<std::uint8_t>> before;  // taken first, as valid frames if they pass
    std::vector<std::uint8_t> item;
    bool valid;
    bool taken;
};
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.what;
}

class SoakGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(SoakGuard, RefusesWhatWouldFormALookAlikeFrame) {
    const GuardCase& c = GetParam();
    soak::StreamGuard guard;
    for (const auto& b : c.before) {
        // A preceding item counts as valid only when it is a 4-byte frame starting with the sync
        // byte whose bytes sum to 255 mod 256; each must be taken, so a case tests only its final
        // item.
        const bool valid = b.size() == 4 && b[0] == kSyncByte && (b[0] + b[1] + b[2] + b[3]) % 256 == 255;
        ASSERT_TRUE(guard.append(b, valid));
    }
    EXPECT_EQ(guard.append(c.item, c.valid), c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoakGuard,
    ::testing::Values(
        GuardCase{"ValidFrameAfterValidFrame", {{0x22, 147, 200, 130}}, {0x22, 150, 200, 127}, true, true},
        // A stray sync byte that the next (valid) frame's first three bytes complete.
        GuardCase{"StraySyncCompletedByValidFrame", {{5, 0x22}}, {0x22, 120, 67, 0x22}, true, false},
        // 0x22, 0x22, 147, x: the window at the stray passes when x = 255 - (34 + 34 + 147).
        GuardCase{"FrameMakesWindowAtStray", {{0x22}}, {0x22, 147, 40, 200}, false, false},
        GuardCase{"CorruptFrameCannotPassAsValid", {}, {0x22, 147, 200, 130}, false, false},
        GuardCase{"CorruptFrameThatFails", {}, {0x22, 147, 200, 131}, false, true},
        // Tail 0x22, 100, 87 with a sync byte after it sums to 255: no frame could follow.
        GuardCase{"TailNoFrameCouldFollow", {{1, 2}}, {0x22, 100, 87}, false, false}),
    [](const auto& info) { return std::string(info.param.what); });

// The order is fixed. The window is shown and its port open, then the hooks are installed, then
// the line starts. After the loop, the line stops before the hooks are removed and the decoder is
// restored.
void Soak::run(std::chrono::seconds duration, const std::vector<Segment>& schedule, std::uint64_t seed) {
    const ReadoutTexts texts;
    form->showCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTRY_VERIFY(form->activationHandled());
    ASSERT_EQ(text(form->statusText()), "Com1 Port Open");

    soak::SoakLine line(pty.masterFd(), schedule, seed);
    TickChecker checker(*form, line, texts);
    // The original decoder is kept so each chunk goes first to the checker with its size, then on
    // to the decoder unchanged; it is put back once the line has stopped.
    const auto decoder = form->CommPortDriver1->OnReceiveData;
    form->CommPortDriver1->OnReceiveData = [&checker, decoder](TCommPortDriver* sender, const std::uint8_t* data,
                                                               std::int32_t size) {
        checker.onChunk(size);
        decoder(sender, data, size);
    };
    // Connected after the window's own slot, so it runs right after GetByteClick.
    const QMetaObject::Connection afterTick =
        QObject::connect(form->Timer1, &QTimer::timeout, form.get(), [&checker] { checker.onTick(); });

    // Now and then a fuel or display item, and the program to the background or the front.
    sim::Rng choices(seed * 7 + 1);
    QTimer menus;
    QObject::connect(&menus, &QTimer::timeout, [&] {
        Selection s = checker.selection();
        // Cases 0 to 3 pick a fuel or AFR display; every other value selects lambda.
        switch (choices.between(0, 4)) {
            case 0:
                form->Petrol2->trigger();
                s.fuel = kPetrol;
                break;
            case 1:
                form->Methanol1->trigger();
                s.fuel = kAlcohol;
                break;
            case 2:
                form->Propane1->trigger();
                s.fuel = kPropane;
                break;
            case 3:
                form->AirFuelRatio1->trigger();
                s.display = kAirFuelRatio;
                break;
            default:
                form->Lambda1->trigger();
                s.display = kLambda;
                break;
        }
        // The checker's expected selection is set right after the menu item is triggered, so the
        // next tick judges texts against it.
        checker.setSelection(s);
    });
    // Menu changes every 3.3 s and focus changes every 4.1 s, so the two fall at shifting offsets
    // from each other.
    menus.start(3300);
    QTimer focus;
    bool active = true;
    // Each timeout flips the window between active and inactive; the first one makes it inactive.
    QObject::connect(&focus, &QTimer::timeout, [&] { checker.setActive(active = !active); });
    focus.start(4100);

    std::int64_t memoryStart = 0, memoryEnd = 0;
    int fdsStart = 0, fdsEnd = 0;
    // The baseline is taken a fifth of the way into the run: at 12 s for a 60 s run.
    const auto warmUp = std::chrono::duration_cast<std::chrono::milliseconds>(duration) / 5;
    QTimer::singleShot(warmUp, [&] {
        memoryStart = soak::memoryInUse();
        fdsStart = soak::openFdCount();
    });
    QEventLoop loop;
    // Measured inside the loop, while the window and line are still live, before the loop quits.
    QTimer::singleShot(duration, &loop, [&] {
        memoryEnd = soak::memoryInUse();
        fdsEnd = soak::openFdCount();
        loop.quit();
    });
    line.start();
    loop.exec();
    line.stop();
    menus.stop();
    focus.stop();
    QObject::disconnect(afterTick);
    form->CommPortDriver1->OnReceiveData = decoder;

    const LineRecord sent = line.snapshot();
    // The expected silence counts come from the line time actually played, not the wall-clock
    // duration, so time lost to stalls is left out.
    const soak::SilenceCount silences = soak::silencesIn(schedule, sent.lineSeconds);
    std::ostringstream figures;
    figures << duration.count() << " s: " << checker.ticks() << " ticks checked, " << checker.chunks()
            << " chunks; sent " << sent.validFrames << " valid and " << sent.corruptFrames << " corrupt frames, "
            << sent.strayRuns << " stray runs, " << sent.bytes << " bytes (" << sent.refusedItems
            << " items refused by the guard, " << sent.lostLineSeconds << " s line time lost to stalls); "
            << checker.silencesSeen() << " silences seen (schedule: " << silences.ended << " ended, " << silences.begun
            << " begun; at most " << checker.maxTicksToOffline() << " ticks to offline, " << checker.maxTicksToOnline()
            << " back online); " << checker.distinctReadings() << " distinct readings; " << soak::kMemoryMeasure << " "
            << memoryStart << " -> " << memoryEnd << " bytes; fds " << fdsStart << " -> " << fdsEnd;
    std::cout << "[ soak    ] " << figures.str() << std::endl;
    ::testing::Test::RecordProperty("figures", figures.str());

    EXPECT_EQ(checker.violations(), 0);
    EXPECT_FALSE(sent.validFrameBelowFloor) << "the simulator sent a valid frame in the corrupt range";
    EXPECT_FALSE(sent.writeFailed);
    EXPECT_GT(sent.validFrames, 0u);
    EXPECT_GT(sent.corruptFrames, 0u);
    EXPECT_GT(sent.strayRuns, 0u);
    // More ticks than seconds, and more chunks than ticks, show the timer and the poll both kept
    // up.
    EXPECT_GT(checker.ticks(), static_cast<std::uint64_t>(duration.count())) << "Timer1 hardly ran";
    EXPECT_GT(checker.chunks(), checker.ticks()) << "the poll hardly delivered";
    EXPECT_GE(checker.distinctReadings(), 10u) << "the readout hardly moved";
    // A silence still running at the end may or may not have been seen, so the count must lie
    // between those ended and those begun.
    EXPECT_GE(checker.silencesSeen(), silences.ended);
    EXPECT_LE(checker.silencesSeen(), silences.begun);
    // Under qemu-user the resident set is the emulator's too, whose code cache grows with every
    // path first run: there it says nothing of ours.
    if (test::underUserModeEmulation())
        std::cout << "[ soak    ] " << soak::kMemoryMeasure << " not judged: it is the emulator's under qemu-user" << std::endl;
    else
        EXPECT_LT(memoryEnd - memoryStart, kMemoryGrowthBound) << soak::kMemoryMeasure << " grew";
    EXPECT_EQ(fdsEnd, fdsStart);
}

TEST_F(Soak, BoundedRunReadsOnlyValidFramesAndStaysFlat) {
    run(60s, soak::compactSchedule(), 20260101);
}

// Opt-in: KELVARO_SOAK_SECONDS=600 ctest -L soak-long
TEST_F(Soak, LongRun) {
    const char* seconds = std::getenv("KELVARO_SOAK_SECONDS");
    // A missing value, zero, a negative number or text that atoi reads as 0 all skip the test.
    if (!seconds || std::atoi(seconds) <= 0) GTEST_SKIP() << "set KELVARO_SOAK_SECONDS to run it";
    run(std::chrono::seconds(std::atoi(seconds)), soak::longSchedule(), 7);
}

}  // namespace
}  // namespace kelvaro
