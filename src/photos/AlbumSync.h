#pragma once

#include <QObject>
#include <QString>

namespace corvellane {

class ModelContext;
class PhotoLibrary;

// Reads the five star albums ("corvellane ★1" to "corvellane ★5") as ratings
// for photos not yet rated here. Never changes the albums. GUI thread only.
class AlbumSync : public QObject
{
    Q_OBJECT

public:
    static const QString defaultPrefix; // "corvellane ★"

    explicit AlbumSync(PhotoLibrary* library, QString prefix = defaultPrefix, QObject* parent = nullptr);

    QString prefix() const { return m_prefix; }

    // Rates each photo not yet rated with the stars of the album of most stars
    // that holds it, in one save; returns how many photos were rated (0 when
    // the store refused them).
    int pull(ModelContext* context);

private:
    PhotoLibrary* m_library;
    const QString m_prefix;
};

} // namespace corvellane
