// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Feeds the frame decoder a stream of chunks cut from the input, with refresh ticks and menu
// choices in between, and aborts as soon as the readout state breaks one of its invariants.
//
// Input layout, repeated until the input runs out:
//   control byte   bits 0-6: chunk length 1 + (bits % 100); bit 7: an event byte follows
//   [event byte]   bits 0-2: refresh ticks before the chunk; bits 3-4: fuel menu (0 = none);
//                  bits 5-6: display menu (0 = none, 1 = air/fuel ratio, else lambda);
//                  bit 7: the program is in the background during these ticks
//   chunk bytes    as many as the length says, or what is left
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "elements.h"
#include "form_create.h"
#include "frame.h"
#include "frame_decoder.h"
#include "offline_look.h"
#include "readout_state.h"
#include "readout_value.h"
#include "receive_queue.h"
#include "refresh_tick.h"
#include "selection.h"

namespace {

using namespace kelvaro;

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

// Keeps only what the checks need, so the fuzzer spends its time in the decoder.
class LightElements final : public Elements {
public:
    void setCaption(Element element, std::string_view text) override {
        if (element == Element::Label7) supplyCaption.assign(text);
        if (element == Element::Label2) readout.assign(text);
    }
    void setEnabled(Element element, bool on) override {
        if (element == Element::Label2) readoutEnabled = on;
    }
    void setVisible(Element element, bool on) override {
        if (element == Element::Label9) warmUpShown = on;
    }
    void setChecked(Element element, bool on) override {
        if (element == Element::CheckBox2) online = on;
    }
    void setApplicationTitle(std::string_view text) override { title.assign(text); }
    bool isApplicationActive() const override { return active; }
    void beep() override {}

    std::string supplyCaption;
    std::string readout;
    std::string title{kApplicationTitle};
    bool active = true;
    bool readoutEnabled = true;
    bool warmUpShown = false;
    bool online = false;
};

class PurgeCounter final : public ReceiveQueue {
public:
    void PurgeReceive() override { ++purges; }
    int purges = 0;
};

void checkFrameInvariants(const ReadoutState& state) {
    FUZZ_CHECK(state.RxFrame == state.LastGoodFrame);
    const Frame& f = state.RxFrame;
    FUZZ_CHECK(f[kSyncIndex] == 0 || f[kSyncIndex] == kSyncByte);
    if (f[kSyncIndex] == kSyncByte) FUZZ_CHECK(((f[0] + f[1] + f[2] + f[3]) & 0xFF) == 0xFF);
    else FUZZ_CHECK(f == Frame{});  // all zero until the first good frame
    FUZZ_CHECK(state.OnlineCount >= 0 && state.OnlineCount <= 6);
}

// A shown text: digits, then exactly one separator, then the given number of decimals.
void checkText(const std::string& text, int decimals, std::size_t maxIntegerDigits) {
    const std::size_t point = text.find('.');
    FUZZ_CHECK(point != std::string::npos && point >= 1 && point <= maxIntegerDigits);
    FUZZ_CHECK(text.size() == point + 1 + static_cast<std::size_t>(decimals));
    for (std::size_t i = 0; i < text.size(); ++i) FUZZ_CHECK(i == point || (text[i] >= '0' && text[i] <= '9'));
}

// The window's refresh tick, and what it must have shown.
void refreshTick(ReadoutState& state, LightElements& elements) {
    const ReadoutState before = state;
    GetByteClick(state, elements, ".");
    const double value = CalcUego(before);
    FUZZ_CHECK(value >= 0.0 && value < 27.0);
    const std::string text = readingText(before.DisplayType, value, ".");
    checkText(text, readingDecimals(before.DisplayType), before.DisplayType == kAirFuelRatio ? 2 : 1);
    FUZZ_CHECK(elements.readout == (before.WarmingUp ? std::string(kWarmUpReadout) : text));
    if (elements.active || state.OnlineCount == 0) {
        // In front, or the controller silent (the digits greyed): no reading in the title.
        FUZZ_CHECK(!state.TitleShowsReading && elements.title == kApplicationTitle);
    } else {
        FUZZ_CHECK(state.TitleShowsReading && elements.title == std::string(titlePrefix(before.DisplayType)) + text);
    }
    FUZZ_CHECK(state.OnlineCount == (before.OnlineCount > 0 ? before.OnlineCount - 1 : 0));
    // Only a chunk lights the indicator, and only the tick that reaches 0 puts it out.
    if (state.OnlineCount == 0) FUZZ_CHECK(!elements.online && !elements.readoutEnabled && !elements.warmUpShown);
    else FUZZ_CHECK(elements.online && elements.readoutEnabled);
    FUZZ_CHECK(state.RxFrame == before.RxFrame && state.WarmingUp == before.WarmingUp);
    FUZZ_CHECK(state.FuelType == before.FuelType && state.DisplayType == before.DisplayType);
}

void chooseFromMenus(std::uint8_t event, ReadoutState& state, Elements& elements) {
    switch ((event >> 3) & 3) {
        case 1: Petrol2Click(state, elements); break;
        case 2: Methanol1Click(state, elements); break;
        case 3: Propane1Click(state, elements); break;
        default: break;
    }
    switch ((event >> 5) & 3) {
        case 0: break;
        case 1: AirFuelRatio1Click(state, elements); break;
        default: Lambda1Click(state, elements); break;
    }
}

void checkChunkEffects(const ReadoutState& before, const ReadoutState& after, const std::vector<std::uint8_t>& chunk,
                       const LightElements& elements, int purges) {
    checkFrameInvariants(after);
    FUZZ_CHECK(after.OnlineCount >= 2);
    FUZZ_CHECK(after.OnlineCount == (before.OnlineCount < 5 ? before.OnlineCount + 2 : before.OnlineCount));
    FUZZ_CHECK(elements.online && elements.readoutEnabled);
    if (chunk.size() < 5) FUZZ_CHECK(after.WarmingUp && elements.warmUpShown && elements.supplyCaption == "n/a ");
    if (chunk.size() == 5 || chunk.size() == 6) FUZZ_CHECK(after.WarmingUp == before.WarmingUp);
    if (chunk.size() >= 7) FUZZ_CHECK(!after.WarmingUp);
    FUZZ_CHECK(purges == 0 || purges == 1);

    // Only the first sync byte among the first six counts, and only with a whole frame behind it.
    std::size_t sync = 0;
    while (sync < 6 && sync < chunk.size() && chunk[sync] != kSyncByte) ++sync;
    const bool whole = chunk.size() >= 7 && sync < 6 && sync + 3 < chunk.size();
    FUZZ_CHECK((purges == 1) == whole);

    if (!whole) {
        FUZZ_CHECK(after.RxFrame == before.RxFrame && after.ComputedChecksum == before.ComputedChecksum);
    } else {
        const Frame read = {kSyncByte, chunk[sync + 1], chunk[sync + 2], chunk[sync + 3]};
        FUZZ_CHECK(after.ComputedChecksum == frameChecksum(read[0], read[1], read[2]));
        FUZZ_CHECK(after.RxFrame == (read[3] == after.ComputedChecksum ? read : before.LastGoodFrame));
        const bool warmUpFrame = after.RxFrame[kRatioIndex] == kWarmUpRatio;
        FUZZ_CHECK(elements.warmUpShown == warmUpFrame);
        if (warmUpFrame) {
            FUZZ_CHECK(elements.supplyCaption == "n/a ");
        } else {
            FUZZ_CHECK(elements.supplyCaption == supplyText(after.RxFrame[kSupplyIndex], "."));
            checkText(elements.supplyCaption, 1, 2);
        }
    }
    FUZZ_CHECK(after.FuelType == before.FuelType && after.DisplayType == before.DisplayType);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadoutState state = startState();
    state.PortOpen = true;
    LightElements elements;
    PurgeCounter port;

    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        if ((control & 0x80) && pos < size) {
            const std::uint8_t event = data[pos++];
            elements.active = (event & 0x80) == 0;
            for (int tick = 0; tick < (event & 7); ++tick) {
                refreshTick(state, elements);
                checkFrameInvariants(state);
            }
            chooseFromMenus(event, state, elements);
        }
        if (pos >= size) break;
        const std::size_t wanted = 1 + (control & 0x7F) % 100;
        const std::size_t length = wanted < size - pos ? wanted : size - pos;
        // A buffer of exactly the chunk's size: the sanitizer sees any read past its end.
        const std::vector<std::uint8_t> chunk(data + pos, data + pos + length);
        pos += length;

        const ReadoutState before = state;
        const int purgesBefore = port.purges;
        decodeChunk(state, chunk, elements, port, ".");
        checkChunkEffects(before, state, chunk, elements, port.purges - purgesBefore);
    }
    return 0;
}
