// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The large readout drawn from glyph images must look as QPainter::drawText draws it.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QHash>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "glyph_images.h"

namespace kelvaro {
namespace {

// Built afresh on each call, so both painters in a comparison and every QFontMetrics that sizes a
// rect get the same settings; the SansSerif hint picks a similar face where Arial is not
// installed.
QFont readoutFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(96);
    return font;
}

struct Canvas {
    // The grey 0xefefef filled here is the background that pixelsNot and the partial-repaint test
    // compare against, so a new fill colour must change those values too.
    QImage image{300, 130, QImage::Format_RGB32};
    Canvas() { image.fill(QColor(0xef, 0xef, 0xef)); }
};

// Largest difference of one colour channel between two images of the same size.
int maxChannelDifference(const QImage& a, const QImage& b) {
    // Looks only at red, green and blue, never alpha, and walks a's size, so b must be at least as
    // large. Example: pixels (10,20,30) and (12,19,30) give 2.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// Counts pixels that differ from background in any part of the QRgb; RGB32 pixels always read back
// opaque, as qRgb builds its value, so alpha never makes a pixel count.
int pixelsNot(const QImage& image, QRgb background) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) != background;
    return n;
}

// Paints the same text twice, each on a fresh grey canvas with the same translation and font: once
// by drawText with the colour as pen, once by GlyphImages with the colour passed in. images is
// shared, so its stored images carry over from call to call.
void paintBoth(const QString& text, const QRect& rect, int flags, const QColor& colour, const QPoint& translation,
               GlyphImages& images, QImage& byQt, QImage& byImages) {
    Canvas qt, ours;
    {
        // Each painter lives in its own block, so it ends and the image is complete before it is
        // copied out below.
        QPainter p(&qt.image);
        p.translate(translation);
        p.setFont(readoutFont());
        p.setPen(colour);
        p.drawText(rect, flags, text);
    }
    {
        QPainter p(&ours.image);
        p.translate(translation);
        p.setFont(readoutFont());
        images.drawText(p, rect, flags, text, colour);
    }
    byQt = qt.image;
    byImages = ours.image;
}

// Every text is drawn in both alignments, three colours and two translations, so each glyph is met
// at many sub-pixel places and over a dark, a mid and a light ink.
TEST(GlyphImages, ReadoutsMatchDrawTextInBothAlignmentsAndColours) {
    std::vector<QString> texts = {QStringLiteral("00.0"), QStringLiteral("0.00"), QStringLiteral("1.11"),
                                  QStringLiteral("25,4"), QStringLiteral(" ")};
    // Adds 39 readings: tenths 0, 7, 14 … 266, printed with one decimal as 0.0, 0.7, 1.4 … 26.6.
    for (int tenths = 0; tenths < 270; tenths += 7) texts.push_back(QString::number(tenths / 10.0, 'f', 1));
    const int right = QFlag(Qt::TextSingleLine | Qt::AlignTop | Qt::AlignRight);
    const int left = QFlag(Qt::TextSingleLine | Qt::AlignTop | Qt::AlignLeft);
    const QColor colours[] = {Qt::black, QColor(0xa0, 0xa0, 0xa0), Qt::white};
    GlyphImages images;
    for (const QString& text : texts)
        for (const int flags : {right, left})
            for (const QColor& colour : colours)
                for (const QPoint shift : {QPoint(0, 0), QPoint(7, 3)}) {
                    const QFontMetrics metrics(readoutFont());
                    // The rect is exactly as wide as the text, its right edge at 233 - 7 = 226; a
                    // text 100 pixels wide gives x = 126.
                    const QRect rect(233 - metrics.horizontalAdvance(text) - 7, 5, metrics.horizontalAdvance(text),
                                     metrics.height());
                    QImage byQt, byImages;
                    paintBoth(text, rect, flags, colour, shift, images, byQt, byImages);
                    // Every channel of every pixel may differ by at most 2 from what drawText
                    // paints.
                    EXPECT_LE(maxChannelDifference(byQt, byImages), 2)
                        << text.toStdString() << " flags " << flags << " colour " << colour.name().toStdString();
                    // The blank paints nothing. For any other text, more than 500 non-background
                    // pixels show the match did not come from both sides drawing nothing.
                    if (!text.trimmed().isEmpty()) {
                        EXPECT_GT(pixelsNot(byImages, qRgb(0xef, 0xef, 0xef)), 500) << "nothing drawn";
                    }
                }
    // After all these draws at least one glyph image must have been stored.
    EXPECT_GT(images.imageCount(), 0);
}

TEST(GlyphImages, RepeatedReadingsReuseTheirImages) {
    GlyphImages images;
    QImage byQt, byImages;
    const QRect rect(0, 0, 200, 110);
    const int flags = QFlag(Qt::TextSingleLine | Qt::AlignTop | Qt::AlignRight);
    // "14.7" and "17.4" use the same four glyphs, with 4 and 7 in swapped places, so after both at
    // least four images are stored.
    paintBoth(QStringLiteral("14.7"), rect, flags, Qt::black, {}, images, byQt, byImages);
    paintBoth(QStringLiteral("17.4"), rect, flags, Qt::black, {}, images, byQt, byImages);
    const int afterFirst = images.imageCount();
    EXPECT_GE(afterFirst, 4);
    paintBoth(QStringLiteral("14.7"), rect, flags, Qt::black, {}, images, byQt, byImages);
    EXPECT_LE(maxChannelDifference(byQt, byImages), 2);
    paintBoth(QStringLiteral("17.4"), rect, flags, Qt::black, {}, images, byQt, byImages);
    EXPECT_LE(maxChannelDifference(byQt, byImages), 2);
    // Drawing both readings again must make no new image, since each glyph returns to a place
    // where it was drawn before.
    EXPECT_EQ(images.imageCount(), afterFirst) << "the same glyphs at the same places";
}

// A new reading repaints only the area changedArea names, over what the old one left: the result
// must be what a full paint of the new reading gives.
TEST(GlyphImages, RepaintOfTheChangedAreaLeavesWhatAFullPaintLeaves) {
    struct Step {
        const char* before;
        const char* after;
        bool partial;  // less than the whole line repainted
    };
    // The steps cover one changed digit, two changed digits, identical texts, a line that grows or
    // shrinks, a blank becoming a reading, and a comma becoming a dot.
    const Step steps[] = {
        {"14.7", "14.8", true},  {"14.8", "15.8", true}, {"15.8", "15.8", true}, {"9.9", "8.9", true},
        {"1.00", "0.99", false}, {"14.7", "9.9", false}, {"9.9", "10.0", false}, {" ", "14.7", false},
        {"00.0", "14.7", false}, {"14,7", "14.7", true}, {"25.4", "25.4", true},
    };
    const QColor background(0xef, 0xef, 0xef);
    const QFontMetrics metrics(readoutFont());
    for (const int align : {int(Qt::AlignRight), int(Qt::AlignLeft)})
        for (const QColor& colour : {QColor(Qt::black), QColor(0xa0, 0xa0, 0xa0)})
            for (const Step& step : steps) {
                const QString before = QString::fromLatin1(step.before);
                const QString after = QString::fromLatin1(step.after);
                const int flags = QFlag(Qt::TextSingleLine | Qt::AlignTop | align);
                // The label's box, as wide as the text it shows.
                const int width = std::max(metrics.horizontalAdvance(before), metrics.horizontalAdvance(after));
                const QRect rect(233 - width, 5, width, metrics.height());
                // A fresh GlyphImages for each step keeps images stored in earlier steps from
                // affecting this one.
                GlyphImages images;
                Canvas full, partial;
                {
                    QPainter p(&full.image);
                    p.setFont(readoutFont());
                    images.drawText(p, rect, flags, after, colour);
                }
                {
                    QPainter p(&partial.image);
                    p.setFont(readoutFont());
                    images.drawText(p, rect, flags, before, colour);
                }
                // partial.image holds the old reading; changedArea gets it as the device together
                // with both texts, the font, the rect and the flags.
                const QRect changed = images.changedArea(before, after, readoutFont(), &partial.image, rect, flags);
                EXPECT_TRUE(rect.contains(changed) || changed.isEmpty()) << step.before << " -> " << step.after;
                // The area is empty exactly when the texts are equal; for "15.8" to "15.8" nothing
                // is repainted.
                EXPECT_EQ(changed.isEmpty(), before == after) << step.before << " -> " << step.after;
                if (step.partial) {
                    EXPECT_LT(changed.width(), rect.width()) << step.before << " -> " << step.after;
                }
                {
                    // The repaint clips to the changed area and fills it with the background
                    // before drawing, as a widget's repaint would, so no pixel of the old reading
                    // can stay inside it.
                    QPainter p(&partial.image);
                    p.setClipRect(changed);
                    p.fillRect(changed, background);
                    p.setFont(readoutFont());
                    images.drawText(p, rect, flags, after, colour, changed);
                }
                // No difference at all is allowed: outside the changed area the old pixels must
                // already equal the new reading's.
                EXPECT_EQ(maxChannelDifference(full.image, partial.image), 0)
                    << step.before << " -> " << step.after << " align " << align;
            }
}

// The line as the label paints it: the engraved look is a light copy one pixel right and down
// under the dark one.
QImage paintLine(GlyphImages& images, const QString& text, const QRect& rect, int flags, bool engraved) {
    Canvas canvas;
    QPainter p(&canvas.image);
    p.setFont(readoutFont());
    if (engraved) {
        // The white copy goes first, so where the two copies overlap the grey one drawn after it
        // is what stays.
        images.drawText(p, rect.translated(1, 1), flags, text, Qt::white);
        images.drawText(p, rect, flags, text, QColor(0xa0, 0xa0, 0xa0));
    } else {
        images.drawText(p, rect, flags, text, Qt::black);
    }
    return canvas.image;
}

// A cell's pixels depend on its glyph and sub-pixel place alone: a reading put together from the
// cells of other readings, over the background, is the reading drawText paints.
TEST(GlyphImages, ReadingPutTogetherFromCellsOfOtherReadingsIsTheReading) {
    const int flags = QFlag(Qt::TextSingleLine | Qt::AlignTop | Qt::AlignRight);
    const QFontMetrics metrics(readoutFont());
    // Right-aligned on one edge, as the readout is: a glyph in a given place of the line sits at
    // the same sub-pixel spot whatever the other glyphs are.
    const auto rectFor = [&](const QString& text) {
        const int width = metrics.horizontalAdvance(text);
        return QRect(233 - width, 5, width, metrics.height());
    };
    // Each glyph of a target is meant to appear, at the same place from the right edge, in at
    // least one source; ASSERT at the lookup below stops the test if none does.
    const char* const sources[] = {"12.6", "13.7", "15.9", "20.8", "0.99", "1.05", "00.0"};
    const char* const targets[] = {"15.7", "23.6", "10.8", "0.95", "1.09", "05.0"};
    struct Source {
        QImage image;
        QRect box;
    };
    Canvas device;  // the line is laid out for the device it is painted on
    for (const bool engraved : {false, true}) {
        GlyphImages images;
        QHash<QString, Source> cells;  // by glyph and place
        // A cell's key joins its font, glyph and x and y fractions with slashes; two cells with
        // equal keys must have equal pixels.
        const auto keyOf = [](const GlyphImages::Cell& c) {
            return QStringLiteral("%1/%2/%3/%4").arg(c.font).arg(c.glyph).arg(c.fractionX).arg(c.fractionY);
        };
        for (const char* source : sources) {
            const QString text = QString::fromLatin1(source);
            // cells returns a value that tests false when the line cannot be split into cells;
            // ASSERT_TRUE stops the test in that case.
            const auto found = images.cells(text, readoutFont(), &device.image, rectFor(text), flags, engraved);
            ASSERT_TRUE(found) << source;
            const QImage image = paintLine(images, text, rectFor(text), flags, engraved);
            // A later source with the same key overwrites an earlier one, which is harmless only
            // because equal keys are required to give equal pixels.
            for (const GlyphImages::Cell& cell : *found) cells.insert(keyOf(cell), {image, cell.box});
        }
        for (const char* target : targets) {
            const QString text = QString::fromLatin1(target);
            const auto found = images.cells(text, readoutFont(), &device.image, rectFor(text), flags, engraved);
            ASSERT_TRUE(found) << target;
            // Every target has four glyphs and each has ink, so four cells are expected.
            EXPECT_EQ(found->size(), std::size_t(text.size())) << target << ": a cell for each glyph with ink";
            Canvas assembled;
            {
                QPainter p(&assembled.image);
                for (const GlyphImages::Cell& cell : *found) {
                    ASSERT_TRUE(cells.contains(keyOf(cell))) << target << ": no source shows this glyph here";
                    const Source& from = cells[keyOf(cell)];
                    ASSERT_EQ(from.box.size(), cell.box.size()) << target;
                    // Copies the source's box out of the source line's image to this cell's top
                    // left, so the cell's pixels come from another reading.
                    p.drawImage(cell.box.topLeft(), from.image, from.box);
                }
            }
            // The assembled image must equal the directly painted line exactly, in both looks.
            EXPECT_EQ(maxChannelDifference(assembled.image, paintLine(images, text, rectFor(text), flags, engraved)), 0)
                << target << (engraved ? " engraved" : "");
        }
    }
}

TEST(GlyphImages, NoCellsWhereGlyphsShareTheirPixelsOrTheLineIsClipped) {
    const int right = QFlag(Qt::TextSingleLine | Qt::AlignTop | Qt::AlignRight);
    const QFontMetrics metrics(readoutFont());
    // 300 pixels is wider than "14.7" at this size, so nothing is clipped and the right-aligned
    // line yields cells.
    const QRect fits(0, 0, 300, metrics.height());
    GlyphImages images;
    Canvas device;
    EXPECT_TRUE(images.cells(QStringLiteral("14.7"), readoutFont(), &device.image, fits, right, false));
    // Kerned: the V reaches in under the A on both sides.
    EXPECT_FALSE(images.cells(QStringLiteral("AVA"), readoutFont(), &device.image, fits, right, false));
    // Narrower than the line: drawText clips the glyphs to the rectangle.
    EXPECT_FALSE(images.cells(QStringLiteral("14.7"), readoutFont(), &device.image, QRect(0, 0, 60, 20), right, false));
    // Centred alignment gives no cells, nor does a line break in the text below.
    EXPECT_FALSE(images.cells(QStringLiteral("14.7"), readoutFont(), &device.image, fits,
                              QFlag(Qt::TextSingleLine | Qt::AlignTop | Qt::AlignHCenter), false));
    EXPECT_FALSE(images.cells(QStringLiteral("14\n7"), readoutFont(), &device.image, fits, right, false));
    // A blank has no ink and paints nothing: no cell, and nothing to overlap.
    const auto blank = images.cells(QStringLiteral(" "), readoutFont(), &device.image, fits, right, false);
    // A blank yields a value, but one with no cells.
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->empty());
}

TEST(GlyphImages, ScaledPainterFallsBackToDrawText) {
    GlyphImages images;
    Canvas qt, ours;
    const QRect rect(0, 0, 120, 60);
    const int flags = QFlag(Qt::TextSingleLine | Qt::AlignTop | Qt::AlignRight);
    // Both images get the same half scale; only the call that draws differs.
    for (QImage* image : {&qt.image, &ours.image}) {
        QPainter p(image);
        p.scale(0.5, 0.5);
        p.setFont(readoutFont());
        p.setPen(Qt::black);
        if (image == &qt.image) {
            p.drawText(rect, flags, QStringLiteral("14.7"));
        } else {
            images.drawText(p, rect, flags, QStringLiteral("14.7"), Qt::black);
        }
    }
    // A scaled painter stores no image, and the result is pixel for pixel what drawText paints.
    EXPECT_EQ(images.imageCount(), 0);
    EXPECT_EQ(maxChannelDifference(qt.image, ours.image), 0);
}

}  // namespace
}  // namespace kelvaro
