#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QStringList>
#include <QStringView>

#include <optional>

class QPainter;

namespace corvellane {

// The symbol images the views name ("star.fill", "trash"), drawn from the
// Material Icons font: one table maps each name to a glyph, a slash drawn
// over it where the font has no crossed-out form.
class Symbols
{
public:
    Symbols() = delete;

    struct Glyph
    {
        char16_t codePoint = 0;
        bool slashed = false;
    };

    static const QString& family();
    // Whether the icon font could be loaded.
    static bool isAvailable();
    static std::optional<Glyph> glyph(QStringView name);
    // Every name the table knows, sorted.
    static QStringList names();
    static QFont font(qreal pixelSize);

    // The symbol fitted into `rect`, centred, in `colour`; an unknown name draws nothing.
    static void draw(QPainter& painter, QStringView name, const QRectF& rect, const QColor& colour);
    // The symbol as an icon of the given side, with a dimmed form for disabled controls.
    static QIcon icon(QStringView name, const QColor& colour, int side = 16);
};

} // namespace corvellane
