#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace corvellane {

// The focused photo and the selection, shared by the screens of the main
// window so the grid, the cull view and the inspector agree on them. An empty
// id means no photo has the focus. GUI thread only.
class Focus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QSet<QString> selection READ selection WRITE setSelection NOTIFY selectionChanged)

public:
    explicit Focus(QObject* parent = nullptr);

    QString id() const { return m_id; }
    bool hasId() const { return !m_id.isEmpty(); }
    const QSet<QString>& selection() const { return m_selection; }

    void setId(const QString& value);
    void setSelection(const QSet<QString>& value);
    void clearId() { setId(QString()); }

signals:
    void idChanged();
    void selectionChanged();

private:
    QString m_id;
    QSet<QString> m_selection;
};

} // namespace corvellane
