#pragma once

#include "platform/system/ClockTimer.h"

#include <QLocale>
#include <QWidget>

#include <optional>

class QLabel;

namespace corvellane {

class PhotoLibrary;

// What the window shows until the library's first list is published. The
// first load of a large folder is a scan that can take minutes: while it runs,
// the line says how many photos it has read, looked up a few times a second.
class LoadingScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int refreshMs = 250;

    explicit LoadingScreen(PhotoLibrary& library, QWidget* parent = nullptr);

    // "Reading photos… 12,400" (digits grouped as the locale does), or
    // "Loading library…" while there is no count to show.
    static QString text(std::optional<qint64> read, const QLocale& locale = QLocale());
    QString currentText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    PhotoLibrary& m_library;
    QLabel* m_text = nullptr;
    ClockTimer m_refresh{refreshMs};
};

} // namespace corvellane
