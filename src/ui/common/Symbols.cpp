#include "ui/common/Symbols.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSet>

#include <algorithm>
#include <array>

namespace corvellane {

namespace {

struct Entry
{
    const char16_t* name;
    char16_t codePoint;
    bool slashed;
};

// Code points from the font's own list of names (scss/_variables.scss).
constexpr std::array<Entry, 43> table{{
    {u"arrow.left.arrow.right", 0xe8d4, false}, // swap_horiz
    {u"arrow.triangle.2.circlepath", 0xe627, false}, // sync
    {u"arrow.uturn.backward", 0xe166, false}, // undo
    {u"arrow.uturn.backward.circle.fill", 0xe042, false}, // replay
    {u"bolt.fill", 0xe3e7, false}, // flash_on
    {u"checkmark.circle", 0xe92d, false}, // check_circle_outline
    {u"checkmark.circle.fill", 0xe86c, false}, // check_circle
    {u"chevron.down", 0xe5cf, false}, // expand_more
    {u"chevron.left", 0xe5cb, false}, // chevron_left
    {u"chevron.right", 0xe5cc, false}, // chevron_right
    {u"circle", 0xe836, false}, // radio_button_unchecked
    {u"circle.slash", 0xe14b, false}, // block
    {u"circle.slash.fill", 0xe644, false}, // do_not_disturb_on
    {u"ellipsis.circle", 0xe5d3, false}, // more_horiz
    {u"exclamationmark.triangle.fill", 0xe002, false}, // warning
    {u"folder", 0xe2c7, false}, // folder
    {u"folder.badge.plus", 0xe2cc, false}, // create_new_folder
    {u"heart.fill", 0xe87d, false}, // favorite
    {u"hourglass", 0xe88b, false}, // hourglass_empty
    {u"icloud.and.arrow.down", 0xe2c0, false}, // cloud_download
    {u"icloud.slash", 0xe2c1, false}, // cloud_off
    {u"largecircle.fill.circle", 0xe837, false}, // radio_button_checked
    {u"line.3.horizontal.decrease.circle", 0xe152, false}, // filter_list
    {u"lock.fill", 0xe897, false}, // lock
    {u"magnifyingglass", 0xe8b6, false}, // search
    {u"photo.on.rectangle", 0xe413, false}, // photo_library
    {u"photo.on.rectangle.angled", 0xe3b6, false}, // collections
    {u"rectangle.on.rectangle", 0xe3e0, false}, // filter_none
    {u"scope", 0xe1b3, false}, // gps_fixed
    {u"sidebar.trailing", 0xf114, false}, // view_sidebar
    {u"square.and.arrow.down", 0xe171, false}, // save_alt
    {u"square.grid.2x2", 0xe8f0, false}, // view_module
    {u"square.on.square.dashed", 0xe162, false}, // select_all
    {u"square.stack.3d.down.right", 0xe53b, false}, // layers
    {u"square.stack.3d.down.right.fill", 0xe43c, false}, // burst_mode
    {u"star", 0xe83a, false}, // star_border
    {u"star.fill", 0xe838, false}, // star
    {u"star.slash", 0xe83a, true}, // star_border, crossed out
    {u"star.slash.fill", 0xe838, true}, // star, crossed out
    {u"trash", 0xe92e, false}, // delete_outline
    {u"trash.fill", 0xe872, false}, // delete
    {u"wand.and.stars", 0xe663, false}, // auto_fix_high
    {u"xmark.circle.fill", 0xe5c9, false}, // cancel
}};

const QString fontFile
    = QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");

struct Loaded
{
    QString family;
    bool available = false;
};

const Loaded& loaded()
{
    static const Loaded result = [] {
        Loaded l;
        l.family = QStringLiteral("Material Icons");
        if (QFontDatabase::hasFamily(l.family)) {
            l.available = true;
            return l;
        }
        const int id = QFontDatabase::addApplicationFont(fontFile);
        if (id < 0) {
            Log::error(LogCategory::ui,
                       QStringLiteral("the symbol font %1 could not be loaded; symbols are left out").arg(fontFile));
            return l;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            l.family = families.first();
        l.available = true;
        return l;
    }();
    return result;
}

void noteUnknown(QStringView name)
{
    static QSet<QString> reported;
    if (!reported.contains(name.toString())) {
        reported.insert(name.toString());
        Log::error(LogCategory::ui, QStringLiteral("no symbol named %1").arg(name));
    }
}

} // namespace

const QString& Symbols::family()
{
    return loaded().family;
}

bool Symbols::isAvailable()
{
    return loaded().available;
}

std::optional<Symbols::Glyph> Symbols::glyph(QStringView name)
{
    for (const Entry& entry : table)
        if (name == QStringView(entry.name))
            return Glyph{entry.codePoint, entry.slashed};
    return std::nullopt;
}

QStringList Symbols::names()
{
    QStringList all;
    for (const Entry& entry : table)
        all.append(QString::fromUtf16(entry.name));
    all.sort();
    return all;
}

QFont Symbols::font(qreal pixelSize)
{
    QFont f(family());
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void Symbols::draw(QPainter& painter, QStringView name, const QRectF& rect, const QColor& colour)
{
    const std::optional<Glyph> g = glyph(name);
    if (!g) {
        noteUnknown(name);
        return;
    }
    if (!isAvailable() || rect.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(std::min(rect.width(), rect.height())));
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignCenter, QString(QChar(g->codePoint)));
    if (g->slashed) {
        const qreal side = std::min(rect.width(), rect.height());
        const QRectF square(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        QPen pen(colour, std::max<qreal>(1.0, side / 10));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const qreal inset = side * 0.12;
        painter.drawLine(square.topLeft() + QPointF(inset, inset), square.bottomRight() - QPointF(inset, inset));
    }
    painter.restore();
}

QIcon Symbols::icon(QStringView name, const QColor& colour, int side)
{
    if (!glyph(name)) {
        noteUnknown(name);
        return {};
    }
    QIcon icon;
    const auto render = [&](const QColor& c, qreal scale) {
        QPixmap pixmap(QSize(side, side) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        draw(painter, name, QRectF(0, 0, side, side), c);
        return pixmap;
    };
    QColor dimmed = colour;
    dimmed.setAlphaF(colour.alphaF() * 0.35);
    for (const qreal scale : {1.0, 2.0}) {
        icon.addPixmap(render(colour, scale), QIcon::Normal);
        icon.addPixmap(render(dimmed, scale), QIcon::Disabled);
    }
    return icon;
}

} // namespace corvellane
