#pragma once

#include <QAbstractButton>

class QLabel;

namespace corvellane {

// One selectable row of the measure list: a radio mark, the measure's name
// (up to two lines) and how many photos choosing it would show. The whole
// row takes the click; the count never squeezes, the name wraps first.
class MeasureRow : public QAbstractButton
{
    Q_OBJECT
public:
    MeasureRow(quint8 code, const QString& title, QWidget* parent = nullptr);

    quint8 code() const { return m_code; }
    bool isOn() const { return m_on; }
    qint64 count() const { return m_count; }
    QString title() const;
    QString countText() const;

    void setOn(bool on);
    void setCount(qint64 count);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showOn();

    quint8 m_code;
    bool m_on = false;
    qint64 m_count = -1;
    QLabel* m_mark = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_countLabel = nullptr;
};

} // namespace corvellane
