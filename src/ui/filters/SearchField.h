#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace corvellane {

class Filters;
class Spinner;

// The content search row: a magnifying glass, the text field bound to the
// filter's query, and a spinner while a search runs or else, while the query
// holds anything, a button that empties it.
class SearchField : public QWidget
{
    Q_OBJECT

public:
    explicit SearchField(Filters& filters, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QToolButton* clearButton() const { return m_clear; }
    Spinner* spinner() const { return m_spinner; }

private:
    void refresh();

    Filters& m_filters;
    QLineEdit* m_edit;
    Spinner* m_spinner;
    QToolButton* m_clear;
};

} // namespace corvellane
