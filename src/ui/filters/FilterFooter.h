#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace corvellane {

class Filters;
class PhotoLibrary;

// The bar under the filter sidebar: "Matching N of M" (N in orange when no
// photo matches) and the button that clears every filter.
class FilterFooter : public QWidget
{
    Q_OBJECT

public:
    FilterFooter(Filters& filters, PhotoLibrary& library, QWidget* parent = nullptr);

    // The number of photos that pass every filter, from the sidebar's last count.
    void setMatching(qint64 count);

    QLabel* matchingLabel() const { return m_matching; }
    QLabel* ofLabel() const { return m_of; }
    QPushButton* clearButton() const { return m_clear; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshLibrary();

    Filters& m_filters;
    PhotoLibrary& m_library;
    QLabel* m_matching;
    QLabel* m_of;
    QPushButton* m_clear;
};

} // namespace corvellane
