// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "sim_log.h"

#include <cstdio>
#include <sstream>

namespace kelvaro::sim {

namespace {

// Formats twice with snprintf. The first call, with a null buffer, only measures the length. The
// second writes into a string one byte longer to leave room for the terminating null, which the
// resize then drops. A negative or zero length gives an empty string.
std::string printed(const char* format, auto... args) {
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// Takes exactly two lowercase hex digits. Uppercase, a sign or any other length gives nothing. For
// example, "9c" builds 9 * 16 + 12 = 156.
std::optional<std::uint8_t> hexByte(std::string_view two) {
    if (two.size() != 2) return {};
    unsigned value = 0;
    for (char c : two) {
        value *= 16;
        if (c >= '0' && c <= '9') value += static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') value += static_cast<unsigned>(c - 'a' + 10);
        else return {};
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string logHeader(ScenarioKind scenario, std::uint64_t seed, double bytesPerSecond, const std::string& device) {
    return printed("# uego-sim scenario=%s seed=%llu rate=%g device=%s\n", std::string(scenarioName(scenario)).c_str(),
                   static_cast<unsigned long long>(seed), bytesPerSecond, device.c_str()) +
           "# time offset kind bytes ratio supply status scenario/phase\n";
}

std::string logLine(const SentItem& item) {
    std::string hex;
    // Bytes are joined with colons, with none before the first: 0x22 then 0x93 gives "22:93".
    for (std::uint8_t i = 0; i < item.size; ++i) hex += printed(i ? ":%02x" : "%02x", item.bytes[i]);
    const std::string where = std::string(scenarioName(item.scenario)) + "/" + std::string(phaseName(item.phase));
    const auto offset = static_cast<unsigned long long>(item.offset);
    // A stray run fills the ratio and supply columns with "-" and its status with "stray", so
    // every line has the same eight fields and parseLogLine reads both kinds the same way.
    if (item.kind != SentItem::Kind::Frame)
        return printed("%.6f %llu stray %s - - stray %s\n", item.seconds, offset, hex.c_str(), where.c_str());
    return printed("%.6f %llu frame %s %u %u %s %s\n", item.seconds, offset, hex.c_str(),
                   static_cast<unsigned>(item.ratio()), static_cast<unsigned>(item.supply()),
                   item.valid ? "valid" : "corrupt", where.c_str());
}

std::optional<LoggedItem> parseLogLine(std::string_view line) {
    if (line.empty() || line.front() == '#') return {};
    std::istringstream fields{std::string(line)};
    LoggedItem item;
    std::string kind, hex, ratio, supply, status, rest;
    // Exactly eight fields are required. A missing one makes the extraction fail, and any ninth
    // token is read into rest and rejects the line.
    if (!(fields >> item.seconds >> item.offset >> kind >> hex >> ratio >> supply >> status >> item.where) ||
        (fields >> rest))
        return {};
    if (kind == "frame" && (status == "valid" || status == "corrupt")) {
        item.kind = SentItem::Kind::Frame;
        item.valid = status == "valid";
    } else if (kind == "stray" && status == "stray") {
        item.kind = SentItem::Kind::Stray;
    } else {
        return {};
    }
    // Steps through the hex field three characters at a time, two digits then a colon, with no
    // colon after the last pair. "22:93" parses; "22-93" fails the separator check, and a trailing
    // "22:" fails on the empty pair.
    for (std::size_t at = 0; at < hex.size(); at += 3) {
        const auto b = hexByte(std::string_view(hex).substr(at, 2));
        if (!b || (at + 2 < hex.size() && hex[at + 2] != ':')) return {};
        item.bytes.push_back(*b);
    }
    // A frame must have exactly four bytes. A stray run passes with any count from 1 to 4.
    const std::size_t expected = item.kind == SentItem::Kind::Frame ? 4 : item.bytes.size();
    if (item.bytes.empty() || item.bytes.size() != expected || item.bytes.size() > 4) return {};
    return item;
}

}  // namespace kelvaro::sim
