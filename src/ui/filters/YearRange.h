#pragma once

#include <QWidget>

class QComboBox;

namespace corvellane {

class Filters;
class PhotoLibrary;

// The "from" and "to" year pickers over the years that hold photos, "from"
// oldest first with counts, "to" newest first. A stored bound whose year no
// longer holds photos is offered too, with a count of 0, so the filter never
// narrows the list where the user cannot see it.
class YearRange : public QWidget
{
    Q_OBJECT

public:
    YearRange(Filters& filters, PhotoLibrary& library, QWidget* parent = nullptr);

    QComboBox* fromPicker() const { return m_from; }
    QComboBox* toPicker() const { return m_to; }

private:
    void rebuild();

    Filters& m_filters;
    PhotoLibrary& m_library;
    QComboBox* m_from;
    QComboBox* m_to;
    bool m_building = false;
};

} // namespace corvellane
