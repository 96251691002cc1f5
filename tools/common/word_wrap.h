// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Help and report texts of the tools, word-wrapped at blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvaro::tools {

// The words of text (runs of blanks count as one) in lines of at most width columns, the
// prefixes included: the first line after `first`, every other after `rest`. A word longer than
// a line stands alone on its line. No newline at the end.
inline std::string wordWrap(std::string_view text, std::string_view first, std::string_view rest, std::size_t width) {
    std::string out(first);
    std::size_t column = first.size();
    bool lineEmpty = true;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        if (word.empty()) continue;
        if (!lineEmpty && column + 1 + word.size() > width) {
            out += '\n';
            out += rest;
            column = rest.size();
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out;
}

}  // namespace kelvaro::tools
