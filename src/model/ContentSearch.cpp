#include "model/ContentSearch.h"

#include "platform/system/Clock.h"
#include "platform/system/WorkerPool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringMatcher>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

namespace corvellane {

namespace {

// Appends one code point folded: compatibility-decomposed (recursively, so
// "ǖ" loses both marks), combining marks dropped, case folded.
void appendFolded(char32_t c, QString& out)
{
    if (c < 0x80) {
        out.append(QChar(c >= u'A' && c <= u'Z' ? c + 32 : c));
        return;
    }
    if (QChar::decompositionTag(c) != QChar::NoDecomposition) {
        const QString parts = QChar::decomposition(c);
        for (const char32_t part : parts.toUcs4())
            appendFolded(part, out);
        return;
    }
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
        return;
    switch (c) {
    case 0x00DF: // QString folds one character to one; "ß" is the fold to two a query commonly needs
        out.append(QStringLiteral("ss"));
        return;
    case 0x2019: // right single quotation mark
    case 0x2018: // left single quotation mark
    case 0x02BC: // modifier letter apostrophe
        out.append(u'\'');
        return;
    default:
        break;
    }
    const char32_t folded = QChar::toCaseFolded(c);
    if (folded != c) {
        // A fold may itself decompose or be "ß" ("ẞ" folds to it).
        appendFolded(folded, out);
        return;
    }
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(c));
    }
}

// Characters as a reader counts them: an emoji, a flag or a letter with its
// combining accents is one.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

ContentSearch::ContentSearch(QObject* parent)
    : QObject(parent)
{
}

ContentSearch::~ContentSearch()
{
    // A worker still matching stops early; its result finds the search gone.
    if (m_cancel)
        m_cancel->store(true);
}

QString ContentSearch::fold(const QString& text)
{
    // Character by character rather than normalising the whole text: the
    // term texts of a whole library are folded on the GUI thread at adoption.
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (c == u'`') {
            out.append(u'\'');
            continue;
        }
        appendFolded(c, out);
    }
    return out;
}

QSet<QString> ContentSearch::search(const QString& query, const QHash<QString, QString>& terms,
                                    const std::atomic<bool>* cancelled)
{
    QSet<QString> found;
    const QString needle = fold(query);
    if (needle.isEmpty())
        return found;
    const QStringMatcher matcher(needle, Qt::CaseSensitive);
    qsizetype walked = 0;
    for (auto it = terms.cbegin(); it != terms.cend(); ++it) {
        if (cancelled && (++walked & 0x3ff) == 0 && cancelled->load(std::memory_order_relaxed))
            return {};
        if (matcher.indexIn(it.value()) >= 0)
            found.insert(it.key());
    }
    return found;
}

void ContentSearch::setQuery(const QString& query)
{
    m_query = query;
    schedule();
}

void ContentSearch::setDelay(std::chrono::milliseconds delay)
{
    m_delay = delay;
}

std::chrono::milliseconds ContentSearch::delay() const
{
    return m_delay;
}

void ContentSearch::adoptTerms(const QHash<QString, QString>& terms)
{
    // Folded once here, so each search compares folded text with folded text.
    QHash<QString, QString> folded;
    folded.reserve(terms.size());
    for (auto it = terms.cbegin(); it != terms.cend(); ++it)
        folded.insert(it.key(), fold(it.value()));
    m_terms = std::move(folded);
    if (!m_query.isEmpty())
        schedule();
}

void ContentSearch::adoptTerms(const FeatureIndex::Snapshot& index)
{
    // A snapshot made by hand may carry only the texts as stored.
    if (index.foldedTerms.size() != index.terms.size()) {
        adoptTerms(index.terms);
        return;
    }
    m_terms = index.foldedTerms;
    if (!m_query.isEmpty())
        schedule();
}

void ContentSearch::setSearching(bool value)
{
    if (value == m_isSearching)
        return;
    m_isSearching = value;
    emit isSearchingChanged();
}

void ContentSearch::setNote(const std::optional<QString>& value)
{
    if (value == m_note)
        return;
    m_note = value;
    emit noteChanged();
}

void ContentSearch::cancel()
{
    // A pause under way finds the generation moved on when it wakes.
    ++m_generation;
    if (m_cancel) {
        m_cancel->store(true);
        m_cancel.reset();
    }
}

void ContentSearch::schedule()
{
    // The searching flag is left as it is: while the next search waits for
    // quiet, the sidebar keeps showing what the last one showed.
    cancel();
    const QString text = m_query.trimmed();
    if (characterCount(text) < 2) {
        m_matches.reset();
        setNote(std::nullopt);
        setSearching(false);
        emit matchesChanged();
        return;
    }
    if (m_terms.isEmpty()) {
        m_matches.reset();
        setNote(QCoreApplication::translate(
            "Filters", "Content search needs Corvellane Exporter running on the computer that holds your photos."));
        // Nothing can be matching without terms.
        setSearching(false);
        emit matchesChanged();
        return;
    }
    m_pendingText = text;
    // The pause, as a coroutine that holds only copies: the search may be gone
    // or have moved on to another query when it wakes.
    const auto pause
        = [](ContentSearch* self, Lifetime::Guard alive, quint64 generation, double seconds) -> QCoro::Task<> {
        co_await Clock::sleep(seconds);
        if (*alive && self->m_generation == generation)
            self->start();
    };
    pause(this, m_lifetime.guard(), m_generation, std::chrono::duration<double>(delay()).count());
}

void ContentSearch::start()
{
    const quint64 generation = m_generation;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancel = cancel;
    setSearching(true);
    // The worker gets copies (the terms are shared, not duplicated) and comes
    // back through the application object, checking the search still exists.
    QPointer<ContentSearch> self(this);
    workerPool()->start([self, generation, cancel, text = m_pendingText, terms = m_terms]() {
        QSet<QString> found = search(text, terms, cancel.get());
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, text, found = std::move(found)]() {
                if (self)
                    self->finish(generation, text, found);
            },
            Qt::QueuedConnection);
    });
}

void ContentSearch::finish(quint64 generation, const QString& text, const QSet<QString>& found)
{
    // A newer query or new terms restarted meanwhile: this result is stale.
    if (generation != m_generation)
        return;
    m_cancel.reset();
    m_matches = found;
    setNote(found.isEmpty() ? std::optional(QCoreApplication::translate("Filters", "Nothing matches: ") + text)
                            : std::nullopt);
    setSearching(false);
    emit matchesChanged();
}

} // namespace corvellane
