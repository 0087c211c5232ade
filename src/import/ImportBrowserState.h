#pragma once

#include "import/ImportItem.h"
#include "import/ImportSession.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace corvellane {

class Settings;

// What the import browser shows of a session and where the user stands in it:
// the filter and the order of the list, the current photo, whether the large
// viewer is up, and the keys that move and judge. The widgets only draw this
// and pass their keys in. GUI thread only.
class ImportBrowserState : public QObject
{
    Q_OBJECT

public:
    enum class Show { all, keep, rejected };
    enum class Order { date, weakest };
    // The keys with a fixed meaning; every other key goes to handle() as text.
    enum class Key { left, right, space, up, down, enter, escape };

    static constexpr const char* thumbKey = "import.thumb";
    static constexpr const char* orderKey = "import.order";
    static constexpr double defaultThumb = 170;
    static constexpr int minThumb = 110;
    static constexpr int maxThumb = 320;

    static QString rawValue(Show show);
    static QString rawValue(Order order);
    // No value for a text that names no case.
    static std::optional<Show> showFromRaw(const QString& raw);
    static std::optional<Order> orderFromRaw(const QString& raw);
    static QString label(Show show);
    static QString label(Order order);
    static const std::vector<Show>& allShows();
    static const std::vector<Order>& allOrders();

    // The session's items filtered by `show` and put in `order`.
    static std::vector<ImportItem> shownItems(const ImportSession& session, Show show, Order order);

    ImportBrowserState(ImportSession& session, Settings& settings, QObject* parent = nullptr);

    ImportSession& session() const { return *m_session; }

    Show show() const { return m_show; }
    void setShow(Show show);
    Order order() const { return m_order; }
    // Stored in the settings; the first photo of the new order becomes current.
    void setOrder(Order order);
    // The tile side in points, as stored; the slider keeps it within its range.
    double thumbSize() const;
    void setThumbSize(double side);

    // The items on screen; follows the session's items, decisions and scores.
    const std::vector<ImportItem>& shown() const;
    std::optional<QString> currentID() const { return m_currentID; }
    void setCurrentID(const std::optional<QString>& id);
    std::optional<qsizetype> currentIndex() const;
    std::optional<ImportItem> currentItem() const;
    bool isFullScreen() const { return m_fullScreen; }
    void setFullScreen(bool value);
    // The number of columns the grid shows; the up and down keys move by it.
    int columns() const { return m_columns; }
    void setColumns(int columns);

    // Another item becomes current, clamped to the ends; the first when none was.
    void move(int step);
    // Runs a change to the session and keeps the user's place in the list.
    void keepingPlace(const std::function<void()>& change);
    // The rating keys "0"–"5" and the "left out" key "x"; true when handled.
    bool handle(const QString& characters);
    // The navigation keys; false for a key left to others (escape outside the viewer).
    bool press(Key key);

    // The items the viewer loads ahead: the next, the previous, the one after the next.
    std::vector<ImportItem> neighbours() const;
    // Whether there is anything the import would copy, and it may start.
    bool canImport() const;

signals:
    void shownChanged();
    void currentChanged();
    void fullScreenChanged();
    void showChanged();
    void orderChanged();
    void thumbSizeChanged();
    void canImportChanged();

private:
    void invalidate();

    QPointer<ImportSession> m_session;
    Settings& m_settings;
    Show m_show = Show::all;
    Order m_order = Order::date;
    std::optional<QString> m_currentID;
    bool m_fullScreen = false;
    int m_columns = 1;
    mutable std::optional<std::vector<ImportItem>> m_shown;
    bool m_canImport = false;
};

} // namespace corvellane
