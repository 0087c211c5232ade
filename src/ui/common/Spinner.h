#pragma once

#include <QTimer>
#include <QWidget>

namespace corvellane {

// An indeterminate progress indicator: a turning arc, drawn only while shown.
class Spinner : public QWidget
{
    Q_OBJECT

public:
    explicit Spinner(int side, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(m_side, m_side); }
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace corvellane
