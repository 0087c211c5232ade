/*
 * Chooses the form by n and replaces every "%n" in it.
 */
#include "platform/system/Plural.h"

namespace corvellane {

QString plural(qint64 n, const QString& one, const QString& many)
{
    QString text = n == 1 ? one : many;
    return text.replace(QStringLiteral("%n"), QString::number(n));
}

} // namespace corvellane
