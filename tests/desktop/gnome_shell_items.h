// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// What gnome_shell.py's items and menu print: one line per actor, label, x, y, width, height
// (tab-separated), for the GNOME Shell tests on X11 and on Wayland.
#pragma once

#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvaro::test {

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

struct ShellItem {
    std::string label;
    int x = 0, y = 0, width = 0, height = 0;
    std::string centreX() const { return std::to_string(x + width / 2); }
    std::string centreY() const { return std::to_string(y + height / 2); }
};

// The actors of `lines`, leaving out one the shell has not laid out yet: its box reads NaN, and
// it is not drawn either.
inline std::vector<ShellItem> shellItems(const std::string& lines) {
    std::vector<ShellItem> found;
    for (const std::string& line : split(lines, '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() != 5) continue;
        ShellItem item;
        item.label = f[0];
        int* const numbers[] = {&item.x, &item.y, &item.width, &item.height};
        bool laidOut = true;
        for (std::size_t i = 0; i < 4 && laidOut; ++i) {
            const std::string& text = f[i + 1];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *numbers[i]);
            laidOut = error == std::errc() && end == text.data() + text.size();
        }
        if (laidOut) found.push_back(item);
    }
    return found;
}

}  // namespace kelvaro::test
