// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Work done on every poll (one chunk of up to 100 bytes) and every refresh tick (two formats).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "elements.h"
#include "frame.h"
#include "frame_decoder.h"
#include "number_format.h"
#include "readout_state.h"
#include "readout_value.h"
#include "receive_queue.h"

namespace {

using namespace kelvaro;

// A window that costs nothing, so the figures are the decoder's own.
class NullElements final : public Elements {
public:
    void setCaption(Element, std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
    void setEnabled(Element, bool) override {}
    void setVisible(Element, bool) override {}
    void setChecked(Element, bool) override {}
    void setApplicationTitle(std::string_view) override {}
    bool isApplicationActive() const override { return true; }
    void beep() override {}
};

class NullQueue final : public ReceiveQueue {
public:
    void PurgeReceive() override {}
};

// A full poll: 25 frames back to back, the stream entered one byte into a frame.
std::vector<std::uint8_t> fullChunk() {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; bytes.size() < 101; ++i) {
        const Frame frame = makeFrame(static_cast<std::uint8_t>(140 + i % 20), 200);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return {bytes.begin() + 1, bytes.begin() + 101};
}

void BM_DecodeChunk100(benchmark::State& bench) {
    const std::vector<std::uint8_t> chunk = fullChunk();
    ReadoutState state;
    state.PortOpen = true;
    NullElements elements;
    NullQueue port;
    for (auto _ : bench) {
        decodeChunk(state, chunk, elements, port, ".");
        state.OnlineCount = 0;
        benchmark::DoNotOptimize(state);
    }
}
BENCHMARK(BM_DecodeChunk100);

// Every value the readout can show, so no single fast path is measured alone.
std::vector<double> shownValues(std::int32_t displayType) {
    std::vector<double> values;
    ReadoutState state;
    state.DisplayType = displayType;
    for (std::int32_t fuel = kPetrol; fuel <= kPropane; ++fuel) {
        state.FuelType = fuel;
        for (int ratio = 0; ratio < 256; ++ratio) {
            state.RxFrame[kRatioIndex] = static_cast<std::uint8_t>(ratio);
            values.push_back(CalcUego(state));
        }
    }
    return values;
}

void formatLoop(benchmark::State& bench, std::string (*format)(double, std::string_view), std::int32_t displayType) {
    const std::vector<double> values = shownValues(displayType);
    std::size_t next = 0;
    for (auto _ : bench) {
        std::string text = format(values[next], ".");
        benchmark::DoNotOptimize(text);
        next = next + 1 == values.size() ? 0 : next + 1;
    }
}

void BM_FormatOneDecimal(benchmark::State& bench) {
    formatLoop(bench, formatOneDecimal, kAirFuelRatio);
}
void BM_FormatTwoDecimals(benchmark::State& bench) {
    formatLoop(bench, formatTwoDecimals, kLambda);
}
BENCHMARK(BM_FormatOneDecimal);
BENCHMARK(BM_FormatTwoDecimals);

void BM_CalcUego(benchmark::State& bench) {
    ReadoutState state;
    state.DisplayType = kAirFuelRatio;
    state.FuelType = kPropane;
    int ratio = 0;
    for (auto _ : bench) {
        state.RxFrame[kRatioIndex] = static_cast<std::uint8_t>(ratio++);
        benchmark::DoNotOptimize(CalcUego(state));
    }
}
BENCHMARK(BM_CalcUego);

}  // namespace

BENCHMARK_MAIN();
