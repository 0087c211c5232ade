#pragma once

#include <QString>

namespace corvellane {

// Every count the program shows goes through here, so "1 photo" and
// "2 photos" agree in number: `one` when n is 1, `many` otherwise (0 included),
// with "%n" in the chosen form standing for n, written without grouping.
// The forms are English sentences or phrases, so a verb can agree too
// ("%n photo was…", "%n photos were…").
QString plural(qint64 n, const QString& one, const QString& many);

} // namespace corvellane
