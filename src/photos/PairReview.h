#pragma once

#include "model/PairRules.h"
#include "platform/photos/Asset.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace corvellane {

class Focus;
class Judgements;
class LiveQuery;
class PhotoLibrary;
class Series;
class Settings;

// The pair review of the stored bursts without its widgets: the bursts still
// to review (largest first, from a chosen size up), the duel between the
// current burst's champion and its challenger, skipping and rejecting a
// burst, and the warming of the images the next duels need. Every change of a
// burst's review state and every duel goes through the judging object, so a
// duel's stars reach the library only once the store kept them. Nothing is
// cached: the lists are worked out afresh from the live query on each use.
// GUI thread, main context.
class PairReview : public QObject
{
    Q_OBJECT

public:
    static const QString minimumSizeKey; // "pair.minimumSize"
    static constexpr QSize imageSize{1400, 1400};

    // The duel on screen: the burst and its two photos.
    struct Duel
    {
        Series* series = nullptr;
        Asset champion;
        Asset challenger;
    };

    // Judgements, focus and settings must outlive the object.
    PairReview(Judgements* judgements, Focus* focus, Settings* settings, QObject* parent = nullptr);

    PhotoLibrary* library() const { return m_library; }

    std::vector<Series*> all() const;
    std::vector<Series*> pending() const;
    std::vector<Series*> inScope() const;
    // The bursts in scope that are finished, for the header's progress.
    int doneCount() const;
    // The first pending burst, or null.
    Series* current() const;
    // The current burst with both its photos; none when there is no burst to
    // compare or its photos cannot be found now.
    std::optional<Duel> duel() const;

    int minimumSize() const;
    void setMinimumSize(int size);

    // The champion (left: true) or the challenger won the current duel.
    // False when there was no duel or the store refused it.
    bool pick(bool left);
    // Ends the current burst without the remaining duels.
    bool resolveCurrent();
    // Ends the current burst as no real burst; earlier duels keep their effect.
    bool reject();
    // Starts warming the images of the next duels (the main window stops all
    // warming when its mode changes).
    void prefetchAhead();

    // What identifies the moment of the review: the first pending burst and
    // its challenger. It changes after every duel, skip and rejection.
    std::pair<qint64, qint64> key() const;
    // The view came on screen or the key changed: warm ahead and put the
    // shared focus on the current champion. Does nothing when the key is the
    // one it last ran for, unless forced.
    void settle(bool force = false);

signals:
    // The bursts, the library's photos or the minimum size changed.
    void changed();

private:
    bool inLibrary(const QString& id) const;
    PairRules::InLibrary lookup() const;

    Judgements* m_judgements;
    PhotoLibrary* m_library;
    Focus* m_focus;
    Settings* m_settings;
    LiveQuery* m_series;
    std::optional<std::pair<qint64, qint64>> m_settledKey;
};

} // namespace corvellane
