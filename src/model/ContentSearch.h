#pragma once

#include "model/FeatureIndex.h"
#include "platform/system/Lifetime.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace corvellane {

// The content search: the photos whose search text holds the query, found
// on a pool thread once the query has rested for the debounce delay. A new
// query or new terms cancel a search under way; a result that comes back
// stale is dropped. GUI thread only (the static matching runs anywhere).
class ContentSearch : public QObject
{
    Q_OBJECT
public:
    explicit ContentSearch(QObject* parent = nullptr);
    ~ContentSearch() override;

    // Case, accents and apostrophe variants folded away, without a locale.
    static QString fold(const QString& text);
    // The keys whose folded text contains the folded query. `terms` must be
    // folded already (as adoptTerms keeps them). Any thread; a set `cancelled`
    // stops the walk early with a partial result the caller drops.
    static QSet<QString> search(const QString& query, const QHash<QString, QString>& terms,
                                const std::atomic<bool>* cancelled = nullptr);

    // Searches `query` anew (after the delay): a query shorter than two
    // characters after trimming, or no terms at all, narrows nothing.
    void setQuery(const QString& query);

    // Takes the search terms (identifier key to text) of a new index load and
    // searches the current query in them again.
    void adoptTerms(const QHash<QString, QString>& terms);
    // The same from an index load, taking the texts it folded on its worker.
    void adoptTerms(const FeatureIndex::Snapshot& index);
    // The adopted terms, folded.
    const QHash<QString, QString>& terms() const { return m_terms; }

    // The identifier keys (first 36 characters) the query matches; none when
    // the query narrows nothing.
    const std::optional<QSet<QString>>& matches() const { return m_matches; }
    bool isSearching() const { return m_isSearching; }
    // Why the search shows what it shows, when that needs saying.
    const std::optional<QString>& note() const { return m_note; }

    // The quiet time after the last query change before a search runs.
    void setDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds delay() const;

signals:
    // After the matches were set, even to the same value; the note and the
    // searching flag are already current.
    void matchesChanged();
    void isSearchingChanged();
    void noteChanged();

private:
    // Restarts the debounce for the current query, cancelling a search under way.
    void schedule();
    void start();
    void finish(quint64 generation, const QString& text, const QSet<QString>& found);
    void cancel();
    void setSearching(bool value);
    void setNote(const std::optional<QString>& value);

    QString m_query;
    QHash<QString, QString> m_terms;
    std::optional<QSet<QString>> m_matches;
    bool m_isSearching = false;
    std::optional<QString> m_note;
    // The pause sleeps on Clock (see schedule()), which tests drive by hand.
    std::chrono::milliseconds m_delay{300};
    QString m_pendingText;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    Lifetime m_lifetime;
};

} // namespace corvellane
