#pragma once

#include <QIcon>
#include <QToolButton>

namespace corvellane {

class Spinner;

// A toolbar button drawn as its symbol alone that, while its work runs, shows
// a small spinner in the symbol's place and takes no clicks. The title is its
// accessible name and the help its tooltip.
class BusyButton : public QToolButton
{
    Q_OBJECT

public:
    BusyButton(const QString& title, const QString& symbol, const QString& help, QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    // Whether the button may be used at all when not busy.
    void setAvailable(bool available);
    bool spinnerShown() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QIcon m_icon;
    QIcon m_blank;
    bool m_busy = false;
    bool m_available = true;
    Spinner* m_spinner;
};

} // namespace corvellane
