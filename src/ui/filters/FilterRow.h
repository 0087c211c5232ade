#pragma once

#include <QAbstractButton>

#include <optional>

class QLabel;

namespace corvellane {

// One choice of the filter sidebar as a flat row: a radio indicator, the
// title (up to two lines) and, when given, its count at the trailing edge.
// The whole row takes clicks. The title wraps before the count is squeezed.
class FilterRow : public QAbstractButton
{
    Q_OBJECT

public:
    explicit FilterRow(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // Absent: no count is shown.
    void setCount(std::optional<qint64> count);
    std::optional<qint64> count() const { return m_count; }
    void setOn(bool on);
    bool isOn() const { return m_on; }

    // For tests and the screenshots: the texts as shown.
    QLabel* titleLabel() const { return m_title; }
    QLabel* countLabel() const { return m_countLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    QLabel* m_indicator;
    QLabel* m_title;
    QLabel* m_countLabel;
    std::optional<qint64> m_count;
    bool m_on = false;
};

} // namespace corvellane
