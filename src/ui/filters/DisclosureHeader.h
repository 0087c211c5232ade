#pragma once

#include <QAbstractButton>

class QLabel;

namespace corvellane {

// The header of a block that opens and closes: a chevron that points right
// while closed and down while open, a title and a number at the far end.
// The whole header takes the click; the owner keeps the open state.
class DisclosureHeader : public QAbstractButton
{
    Q_OBJECT
public:
    explicit DisclosureHeader(const QString& title, QWidget* parent = nullptr);

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    void setNumber(qint64 number);
    QString numberText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showChevron();

    bool m_open = false;
    QLabel* m_chevron = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_number = nullptr;
};

} // namespace corvellane
