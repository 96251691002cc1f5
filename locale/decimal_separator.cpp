// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "decimal_separator.h"

#include <QLocale>
#include <QString>

#include "number_format.h"

namespace kelvaro {

std::string userDecimalSeparator() {
    const QString symbol = QLocale::system().decimalPoint();
    if (symbol.isEmpty()) return std::string(kDefaultDecimalSeparator);
    // One character, which may be a surrogate pair.
    const qsizetype length = symbol.at(0).isHighSurrogate() && symbol.size() > 1 ? 2 : 1;
    const std::string utf8 = symbol.left(length).toStdString();
    return utf8.empty() ? std::string(kDefaultDecimalSeparator) : utf8;
}

}  // namespace kelvaro
