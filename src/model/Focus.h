#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace corvellane {

// The focused photo and the selection, shared by the grid, the cull view, the
// pair review and the inspector. GUI thread only.
class Focus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setID NOTIFY idChanged)
    Q_PROPERTY(QSet<QString> selection READ selection WRITE setSelection NOTIFY selectionChanged)

public:
    explicit Focus(QObject* parent = nullptr);

    // The local identifier of the focused photo; empty when none is focused.
    QString id() const { return m_id; }
    bool hasID() const { return !m_id.isEmpty(); }
    const QSet<QString>& selection() const { return m_selection; }

    void setID(const QString& value);
    void clearID() { setID(QString()); }
    void setSelection(const QSet<QString>& value);

signals:
    void idChanged();
    void selectionChanged();

private:
    QString m_id;
    QSet<QString> m_selection;
};

} // namespace corvellane
