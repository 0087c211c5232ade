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

    // Rates each unrated photo of album n with n, saving after each; returns
    // how many times a rating was set.
    int pull(ModelContext* context);

private:
    PhotoLibrary* m_library;
    const QString m_prefix;
};

} // namespace corvellane
