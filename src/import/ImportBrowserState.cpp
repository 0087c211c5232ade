/*
 * Derives the visible list from the session's items, decisions and scores, and keeps a current
 * photo in it by identifier rather than by position. The list is a cache: session signals and
 * changes of filter or order drop it through invalidate(), and the next shown() builds it again.
 * Positions are therefore looked up afresh by currentIndex() whenever a key moves or judges. Keys
 * that judge go through keepingPlace(), which notes the position before the session changes and
 * picks a successor if the photo left the list. Order and tile size live in the settings, while
 * the filter starts at `all` each time.
 */
#include "import/ImportBrowserState.h"

#include "import/ImportSession.h"
#include "platform/system/Settings.h"

#include <algorithm>
#include <cmath>

namespace corvellane {

QString ImportBrowserState::rawValue(Show show)
{
    switch (show) {
    case Show::all:
        return QStringLiteral("all");
    case Show::keep:
        return QStringLiteral("keep");
    case Show::rejected:
        return QStringLiteral("rejected");
    }
    return {};
}

QString ImportBrowserState::rawValue(Order order)
{
    return order == Order::weakest ? QStringLiteral("weakest") : QStringLiteral("date");
}

std::optional<ImportBrowserState::Show> ImportBrowserState::showFromRaw(const QString& raw)
{
    for (Show show : allShows())
        if (rawValue(show) == raw)
            return show;
    return std::nullopt;
}

std::optional<ImportBrowserState::Order> ImportBrowserState::orderFromRaw(const QString& raw)
{
    for (Order order : allOrders())
        if (rawValue(order) == raw)
            return order;
    return std::nullopt;
}

QString ImportBrowserState::label(Show show)
{
    switch (show) {
    case Show::all:
        return tr("all");
    case Show::keep:
        return tr("to import");
    case Show::rejected:
        return tr("left out");
    }
    return {};
}

QString ImportBrowserState::label(Order order)
{
    return order == Order::weakest ? tr("weakest first") : tr("by date");
}

const std::vector<ImportBrowserState::Show>& ImportBrowserState::allShows()
{
    static const std::vector<Show> shows{Show::all, Show::keep, Show::rejected};
    return shows;
}

const std::vector<ImportBrowserState::Order>& ImportBrowserState::allOrders()
{
    static const std::vector<Order> orders{Order::date, Order::weakest};
    return orders;
}

// Filters first, then sorts what is left. The date order is the session's own item order, taken
// over unchanged; weakest-first falls back to it while the session holds no scores at all.
std::vector<ImportItem> ImportBrowserState::shownItems(const ImportSession& session, Show show, Order order)
{
    std::vector<ImportItem> list;
    list.reserve(session.items().size());
    for (const ImportItem& item : session.items()) {
        const ImportDecision* found = session.findDecision(item);
        // An item without a decision counts as kept, so it appears under `keep` and not under
        // `rejected`.
        const bool rejected = found && found->rejected;
        if (show == Show::all || (show == Show::keep && !rejected) || (show == Show::rejected && rejected))
            list.push_back(item);
    }
    if (order == Order::date || session.scores().empty())
        return list;

    // Scored before unscored, utility images first among the scored, then the
    // weakest score; ties keep the date order (the sort is stable).
    std::vector<std::pair<std::optional<ImportScore>, size_t>> keyed;
    keyed.reserve(list.size());
    // Each score is fetched once and paired with the item's place in the filtered list, so the
    // sort moves small pairs instead of whole items and can break ties by that place.
    for (size_t i = 0; i < list.size(); ++i)
        keyed.emplace_back(session.score(list[i].id), i);
    // With A unscored, B scored 0.5, C scored 0.2 and D a utility image scored 0.9, the result is
    // D, C, B, A: the utility flag outweighs the score, and a missing score goes last rather than
    // counting as zero.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const std::optional<ImportScore>& sa = a.first;
        const std::optional<ImportScore>& sb = b.first;
        if (sa.has_value() != sb.has_value())
            return sa.has_value();
        if (sa && sb) {
            if (sa->utility != sb->utility)
                return sa->utility;
            if (sa->overall != sb->overall)
                return sa->overall < sb->overall;
        }
        return a.second < b.second;
    });
    std::vector<ImportItem> sorted;
    sorted.reserve(list.size());
    // Each index occurs exactly once in `keyed`, so moving the items out of `list` never reads one
    // twice.
    for (const auto& [score, index] : keyed)
        sorted.push_back(std::move(list[index]));
    return sorted;
}

ImportBrowserState::ImportBrowserState(ImportSession& session, Settings& settings, QObject* parent)
    : QObject(parent)
    , m_session(&session)
    , m_settings(settings)
    , m_order(orderFromRaw(settings.stringValue(QString::fromLatin1(orderKey))).value_or(Order::date))
{
    // The scanning state doesn't affect the list, but canImport() depends on it, and invalidate()
    // is where a change of that answer is noticed.
    for (auto signal :
         {&ImportSession::itemsChanged, &ImportSession::decisionsChanged, &ImportSession::isScanningChanged})
        connect(&session, signal, this, &ImportBrowserState::invalidate);
    connect(&session, &ImportSession::scoresChanged, this, [this] {
        // Only the weakest-first order depends on the scores.
        if (m_order == Order::weakest)
            invalidate();
    });
    connect(&settings, &Settings::changed, this, [this](const QString& key) {
        if (key == QLatin1String(thumbKey))
            emit thumbSizeChanged();
    });
    // Remembers the starting answer without a signal, so that invalidate() announces only a later
    // change.
    m_canImport = canImport();
}

// The cache must go before shownChanged is emitted: a slot that calls shown() during the signal
// then gets the new list. Any reference obtained from shown() earlier is dangling from here on.
void ImportBrowserState::invalidate()
{
    m_shown.reset();
    emit shownChanged();
    if (const bool can = canImport(); can != m_canImport) {
        m_canImport = can;
        emit canImportChanged();
    }
}

// Builds the list on first use after an invalidate(). The session is held by a QPointer, so once
// it is destroyed a rebuild gives an empty list instead of touching a dead object.
const std::vector<ImportItem>& ImportBrowserState::shown() const
{
    if (!m_shown)
        m_shown = m_session ? shownItems(*m_session, m_show, m_order) : std::vector<ImportItem>();
    return *m_shown;
}

void ImportBrowserState::setShow(Show show)
{
    if (show == m_show)
        return;
    m_show = show;
    invalidate();
    emit showChanged();
    // The current photo stays when the new list holds it.
    if (!currentIndex()) {
        const auto& list = shown();
        setCurrentID(list.empty() ? std::nullopt : std::optional<QString>(list.front().id));
    }
}

// The setting is written even when the order stays the same, which replaces a stored text that
// named no order and was read as `date`.
void ImportBrowserState::setOrder(Order order)
{
    m_settings.setString(QString::fromLatin1(orderKey), rawValue(order));
    if (order == m_order)
        return;
    m_order = order;
    invalidate();
    emit orderChanged();
    const auto& list = shown();
    setCurrentID(list.empty() ? std::nullopt : std::optional<QString>(list.front().id));
}

double ImportBrowserState::thumbSize() const
{
    const double side = m_settings.doubleValue(QString::fromLatin1(thumbKey), defaultThumb);
    // A stored value that is no size at all would make no grid.
    return std::isfinite(side) && side >= 1 ? side : defaultThumb;
}

// Emits nothing itself: thumbSizeChanged comes from the settings' own change signal, so a change
// made elsewhere under the same key is announced in the same way.
void ImportBrowserState::setThumbSize(double side)
{
    m_settings.setDouble(QString::fromLatin1(thumbKey), side);
}

void ImportBrowserState::setCurrentID(const std::optional<QString>& id)
{
    if (id == m_currentID)
        return;
    m_currentID = id;
    emit currentChanged();
}

// No value both when nothing is current and when the current photo isn't in the filtered list; the
// identifier is kept in the second case, so the photo is found again if it comes back.
std::optional<qsizetype> ImportBrowserState::currentIndex() const
{
    if (!m_currentID)
        return std::nullopt;
    const auto& list = shown();
    const auto found
        = std::find_if(list.begin(), list.end(), [&](const ImportItem& item) { return item.id == *m_currentID; });
    if (found == list.end())
        return std::nullopt;
    return qsizetype(found - list.begin());
}

std::optional<ImportItem> ImportBrowserState::currentItem() const
{
    const std::optional<qsizetype> index = currentIndex();
    if (!index)
        return std::nullopt;
    return shown()[size_t(*index)];
}

void ImportBrowserState::setFullScreen(bool value)
{
    if (value == m_fullScreen)
        return;
    m_fullScreen = value;
    emit fullScreenChanged();
}

void ImportBrowserState::setColumns(int columns)
{
    m_columns = std::max(1, columns);
}

void ImportBrowserState::move(int step)
{
    const auto& list = shown();
    if (list.empty())
        return;
    const std::optional<qsizetype> index = currentIndex();
    if (!index) {
        setCurrentID(list.front().id);
        return;
    }
    // With 10 items in 4 columns, down from index 8 aims at 12 and lands on 9; up from index 1
    // aims at -3 and lands on 0.
    const qsizetype target = std::clamp<qsizetype>(*index + step, 0, qsizetype(list.size()) - 1);
    setCurrentID(list[size_t(target)].id);
}

// Relies on `change` making the session emit its signal before returning, since that drops the
// cached list; otherwise the second currentIndex() would still search the old one. If the photo at
// index 3 of 6 disappears, the new index 3 becomes current; if it was the last, at 5, the new last
// one at 4 does.
void ImportBrowserState::keepingPlace(const std::function<void()>& change)
{
    const std::optional<qsizetype> before = currentIndex();
    change();
    if (!before)
        return;
    if (currentIndex())
        return;
    // Fetched only after the change, because the change may have destroyed the previous vector.
    const auto& list = shown();
    if (list.empty()) {
        setCurrentID(std::nullopt);
        setFullScreen(false);
        return;
    }
    // The photo that moved into the old place, or the last one when it was last.
    setCurrentID(list[size_t(std::min(*before, qsizetype(list.size()) - 1))].id);
}

bool ImportBrowserState::handle(const QString& characters)
{
    if (characters.isEmpty() || !m_session)
        return false;
    // A copy, not a reference into the list, so it stays valid while the change below rebuilds
    // that list.
    const std::optional<ImportItem> item = currentItem();
    if (!item)
        return false;
    // Only the first character counts; the rest of a longer text is ignored.
    const QChar first = characters.front();
    if (first >= u'0' && first <= u'5') {
        const int stars = first.digitValue();
        keepingPlace([&] { m_session->setStars(std::max(0, stars), *item); });
        move(+1);
        return true;
    }
    if (first == u'x' || first == u'X') {
        keepingPlace([&] { m_session->toggleRejected(*item); });
        // When the mark took the photo out of the list its successor is current already.
        if (m_currentID == item->id)
            move(+1);
        return true;
    }
    return false;
}

bool ImportBrowserState::press(Key key)
{
    switch (key) {
    case Key::left:
        move(-1);
        return true;
    case Key::right:
    case Key::space:
        move(+1);
        return true;
    // In the viewer one photo fills the view, so up and down step by one instead of by a row.
    case Key::up:
        move(m_fullScreen ? -1 : -m_columns);
        return true;
    case Key::down:
        move(m_fullScreen ? +1 : m_columns);
        return true;
    case Key::enter:
        if (currentIndex())
            setFullScreen(!m_fullScreen);
        return true;
    case Key::escape:
        if (!m_fullScreen)
            return false;
        setFullScreen(false);
        return true;
    }
    return false;
}

std::vector<ImportItem> ImportBrowserState::neighbours() const
{
    const std::optional<qsizetype> index = currentIndex();
    if (!index)
        return {};
    const auto& list = shown();
    std::vector<ImportItem> result;
    // The order is the loading priority. Places outside the list are dropped: at index 0 of 2
    // items only index 1 remains.
    for (qsizetype at : {*index + 1, *index - 1, *index + 2})
        if (at >= 0 && at < qsizetype(list.size()))
            result.push_back(list[size_t(at)]);
    return result;
}

// Asks the session directly rather than returning `m_canImport`, which holds just the last
// announced answer. One item neither left out nor imported is enough, whatever the filter shows.
bool ImportBrowserState::canImport() const
{
    if (!m_session || m_session->isScanning())
        return false;
    for (const ImportItem& item : m_session->items()) {
        const ImportDecision decision = m_session->decision(item);
        if (!decision.rejected && !decision.imported)
            return true;
    }
    return false;
}

} // namespace corvellane
