// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "sim_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "word_wrap.h"

namespace kelvaro::sim {

namespace {

// The upper bound for --rate, the same figure the error message quotes.
constexpr double kMaxBytesPerSecond = 1e6;

// The whole text must be a finite number above zero. Trailing characters such as "5s" fail because
// from_chars must stop at the text's end, and "inf" or "nan" parse but fail isfinite.
std::optional<double> parsePositive(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// Unsigned decimal only: "-1" fails from_chars, and anything above 2^64-1 fails with an
// out-of-range error.
std::optional<std::uint64_t> parseSeed(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "--stats", "-h": an option word. "-1" and "-.5" are (bad) numbers, left to the value's check.
bool looksLikeOption(std::string_view text) {
    // A bare "-" is not an option word, since it is shorter than two characters.
    return text.size() >= 2 && text[0] == '-' && !(text[1] >= '0' && text[1] <= '9') && text[1] != '.';
}

// Comma-separated names in kAllScenarios order, used in the unknown-scenario message.
std::string scenarioList() {
    std::string names;
    for (auto kind : kAllScenarios) {
        if (!names.empty()) names += ", ";
        names += scenarioName(kind);
    }
    return names;
}

}  // namespace

// Parses left to right and returns at the first error, with whatever options were set so far.
// Callers must check error before trusting options. A repeated option keeps its last value.
ParsedOptions parseOptions(std::span<const std::string_view> args) {
    ParsedOptions result;
    SimOptions& o = result.options;
    // fail stores the message and returns a copy of result, so each error path is a single return.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "--stats") {
            o.stats = true;
            continue;
        }
        // Apart from "-h", any word that does not start with "--" ends parsing, for example "-x"
        // or a stray path.
        if (!arg.starts_with("--")) return fail("unexpected argument '" + std::string(arg) + "'");

        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first '=' only, so "--log=a=b" names the file "a=b". "--log=" gives an
        // empty value that the path check below refuses.
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // "--stats=1" or "--help=yes" are refused rather than silently ignored.
        if (name == "--help" || name == "--stats") return fail(std::string(name) + " takes no value");
        static constexpr std::array<std::string_view, 7> kWithValue = {"--scenario", "--seed", "--duration", "--rate",
                                                                       "--device",   "--link", "--log"};
        if (std::find(kWithValue.begin(), kWithValue.end(), name) == kWithValue.end())
            return fail("unknown option '" + std::string(name) + "'");
        if (!value) {
            // In the "--name value" form the next argument is consumed as the value and skipped by
            // the loop.
            if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
            value = args[++i];
            // "--log --stats" forgot the value; "--log=--stats" is taken as written.
            if (looksLikeOption(*value))
                return fail(std::string(name) + " needs a value, not the option '" + std::string(*value) + "'");
        }
        const std::string v(*value);

        if (name == "--scenario") {
            const auto kind = scenarioFromName(v);
            if (!kind) return fail("unknown scenario '" + v + "' (one of: " + scenarioList() + ")");
            o.scenario = *kind;
        } else if (name == "--seed") {
            o.seed = parseSeed(v);
            if (!o.seed) return fail("--seed needs a whole number from 0 to 2^64-1, not '" + v + "'");
        } else if (name == "--duration") {
            o.durationSeconds = parsePositive(v);
            if (!o.durationSeconds) return fail("--duration needs seconds above 0, not '" + v + "'");
        } else if (name == "--rate") {
            // "1e6" is accepted and "1000001" refused. Because parsePositive has already rejected
            // zero, negatives and infinities, only the upper bound is checked here.
            const auto rate = parsePositive(v);
            if (!rate || *rate > kMaxBytesPerSecond)
                return fail("--rate needs bytes per second above 0 and at most 1000000, not '" + v + "'");
            o.bytesPerSecond = *rate;
        } else if (v.empty()) {
            return fail(std::string(name) + " needs a path");
        } else if (name == "--device") {
            o.device = v;
        } else if (name == "--link") {
            o.linkPath = v;
        } else {
            o.logPath = v;
        }
    }
    return result;
}

// Fixed usage text, one wrapped entry per scenario, then fixed examples and exit codes.
std::string helpText() {
    std::string text =
        "Usage: uego-sim [OPTIONS]\n"
        "\n"
        "Plays a wideband (UEGO) controller: streams its four-byte frames (0x22, ratio, supply,\n"
        "checksum = 255 - ((b1 + b2 + b3) mod 256)) at the pace of a 9600 bit/s 8N1 line.\n"
        "Without --device it opens a new pseudo-terminal, prints the device a reader should open\n"
        "(for example /dev/pts/7) as the first line on stdout, and keeps sending whether or not\n"
        "anyone reads: while no program has the device open the bytes go nowhere, and what a full\n"
        "line buffer cannot take is dropped. It keeps no descriptor of the device itself, so a\n"
        "reader is the only program that has it open.\n"
        "\n"
        "Options:\n"
        "  --scenario NAME      what the controller does (default mix), see below\n"
        "  --seed N             repeat a run: the same scenario, seed and rate send the same bytes\n"
        "                       (default: a fresh seed, written to the log and the stats)\n"
        "  --duration SECONDS   stop after this long (default: until SIGINT or SIGTERM)\n"
        "  --rate BYTES_PER_SEC line pace (default 960, 10 bit times per byte at 9600 bit/s)\n"
        "  --device PATH        send on this device instead of a new pseudo-terminal; a tty is set\n"
        "                       to raw 9600 8N1 without flow control; other files just receive the bytes\n"
        "  --link PATH          make a symlink PATH to the device, removed on exit; an old symlink\n"
        "                       there is replaced only when it points at a terminal device (the\n"
        "                       link of an earlier run), anything else is refused\n"
        "  --log FILE           write one line per frame or stray run sent:\n"
        "                         TIME OFFSET KIND BYTES RATIO SUPPLY STATUS SCENARIO/PHASE\n"
        "                       TIME in seconds of line time, OFFSET the position of its first byte\n"
        "                       in the stream, KIND frame or stray, BYTES in hex (22:93:dc:6e),\n"
        "                       RATIO and SUPPLY the frame's bytes 2 and 3 in decimal (- for strays),\n"
        "                       STATUS valid, corrupt or stray; lines starting with # are comments\n"
        "  --stats              print a summary (seed, bytes, frames, drops) on stderr at exit\n"
        "  -h, --help           show this text\n"
        "\n"
        "Scenarios (ratio byte = tenths of AFR on petrol, 147 = 14.7; supply byte = volts / 0.0627):\n";
    for (auto kind : kAllScenarios) {
        std::string name(scenarioName(kind));
        // Pads, or truncates, the name to 10 columns. With the two-space indent and the following
        // space, the summary starts at column 13, and wrapped lines use the same 13-space indent
        // so they line up.
        name.resize(10, ' ');
        text += tools::wordWrap(scenarioSummary(kind), "  " + name + " ", std::string(13, ' '), 94) + "\n";
    }
    text +=
        "\n"
        "Examples:\n"
        "  uego-sim                                   demo on a new pseudo-terminal, all scenarios\n"
        "  uego-sim --link /tmp/uego --scenario drive a drive cycle on the stable name /tmp/uego\n"
        "  uego-sim --scenario corrupt --seed 7 --duration 20 --log sent.log\n"
        "  uego-sim --device /dev/ttyUSB0             a real serial adapter\n"
        "  uego-sim --device capture.bin --duration 5 --seed 1   the bytes of 5 s into a file\n"
        "\n"
        "Exit status: 0 when stopped by SIGINT, SIGTERM or SIGHUP or at the end of --duration,\n"
        "1 when the device, link or log cannot be set up or written, 2 for bad arguments. A file is\n"
        "emptied or a link replaced only once every argument is checked and every output is open.\n";
    return text;
}

}  // namespace kelvaro::sim
