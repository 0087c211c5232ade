#include "model/JudgementJournal.h"

#include <QCoreApplication>
#include <QThread>

#include <array>

namespace corvellane {

namespace {

struct Ring
{
    std::array<QString, JudgementJournal::capacity> entries;
    quint64 revision = 0;
};

Ring& ring()
{
    static Ring instance;
    return instance;
}

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

quint64 JudgementJournal::revision()
{
    return ring().revision;
}

void JudgementJournal::note(const QString& assetID)
{
    if (assetID.isEmpty() || !onGuiThread())
        return;
    Ring& r = ring();
    r.entries[r.revision % capacity] = assetID;
    ++r.revision;
}

bool JudgementJournal::changesSince(quint64 since, std::vector<QString>& out)
{
    const Ring& r = ring();
    if (since > r.revision || r.revision - since > capacity)
        return false;
    for (quint64 k = since; k < r.revision; ++k)
        out.push_back(r.entries[k % capacity]);
    return true;
}

} // namespace corvellane
