// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Joins word-wrapped report lines again ("...; has\n    the device open" -> "...; has the device
// open"), so a test can look for a sentence wherever the wrap fell.
#pragma once

#include <string>

namespace kelvaro::test {

inline std::string unwrapped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace kelvaro::test
