#include "import/ImportFacts.h"

#include "import/ImportSession.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace corvellane::ImportFacts {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ImportFacts", text);
}

} // namespace

QString counts(const ImportSession& session)
{
    // One pass without copying items: the footer asks after every judgement.
    int pending = 0, rejected = 0, imported = 0;
    for (const ImportItem& item : session.items()) {
        const ImportDecision* found = session.findDecision(item);
        if (!found) {
            ++pending;
            continue;
        }
        rejected += found->rejected ? 1 : 0;
        imported += found->imported ? 1 : 0;
        pending += !found->rejected && !found->imported ? 1 : 0;
    }
    QString text = tr("%1 to import · %2 left out · %3 in the library").arg(pending).arg(rejected).arg(imported);
    // Files the scan could not show are counted too: never a silent skip.
    if (!session.leftOut().isEmpty())
        text += tr(" · %1 not shown").arg(session.leftOut().size());
    return text;
}

QString fileName(const ImportItem& item)
{
    QString name = QFileInfo(item.url).fileName();
    if (item.raw)
        name += QStringLiteral(" + ") + QFileInfo(*item.raw).suffix().toUpper();
    return name;
}

QString pixelSize(const ImportItem& item)
{
    return QStringLiteral("%1×%2").arg(item.pixelWidth).arg(item.pixelHeight);
}

QString aesthetics(const ImportScore& score, const QLocale& locale)
{
    return tr("aesthetics %1").arg(locale.toString(double(score.overall), 'f', 2));
}

std::optional<QString> kind(const ImportItem& item)
{
    if (item.raw)
        return QStringLiteral("RAW+") + QFileInfo(item.url).suffix().toUpper();
    if (item.isRaw())
        return QStringLiteral("RAW");
    return std::nullopt;
}

QString progress(const QString& label, int done, int total)
{
    return QStringLiteral("%1%2/%3").arg(label).arg(done).arg(total);
}

int progressTotal(const ImportSession& session)
{
    return std::max(1, int(session.items().size()));
}

} // namespace corvellane::ImportFacts
