#pragma once

#include "platform/system/SettingsNotifier.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace corvellane {

// Typed access to one settings suite (organisation "xq.ardune"). Keys are dotted lower
// camel case ("library.folder"). Lists and maps are stored as JSON text, whose type an
// INI file cannot blur. A stored value of the wrong type reads as the default and logs
// a line. Every real change is announced by changed(key) and by the key's notifier, on
// this instance and on every other live instance of the same suite in this process.
class Settings : public QObject
{
    Q_OBJECT
public:
    // The program's own suite; made on first use, for the GUI thread.
    static Settings& shared();

    explicit Settings(const QString& application = QStringLiteral("corvellane"), QObject* parent = nullptr);
    ~Settings() override;

    QString application() const { return applicationName; }
    // Where the suite is kept on disk.
    QString fileName() const { return settings.fileName(); }

    bool boolValue(const QString& key, bool def = false) const;
    int intValue(const QString& key, int def = 0) const;
    double doubleValue(const QString& key, double def = 0) const;
    QString stringValue(const QString& key, const QString& def = {}) const;
    QStringList stringListValue(const QString& key, const QStringList& def = {}) const;
    QVariantMap mapValue(const QString& key, const QVariantMap& def = {}) const;

    void setBool(const QString& key, bool value);
    void setInt(const QString& key, int value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void setMap(const QString& key, const QVariantMap& value);

    // The stored value as QSettings holds it; used to copy values between suites unchanged.
    QVariant rawValue(const QString& key) const;
    void setRawValue(const QString& key, const QVariant& value);

    bool contains(const QString& key) const;
    void remove(const QString& key);
    QStringList allKeys() const;
    void sync();
    QSettings::Status status() const;

    // The notifier of one key, made on demand and owned by this object.
    SettingsNotifier* notifier(const QString& key);

signals:
    void changed(const QString& key);

private:
    template<typename T>
    T typedValue(const QString& key, const T& def, std::optional<T> (*parse)(const QVariant&),
                 const char* typeName) const;
    // Writes stored unless the key already holds an equal value, then announces the change.
    void store(const QString& key, const QVariant& stored, const std::function<bool(const QVariant&)>& holds);
    void publish(const QString& key);
    void announce(const QString& key);

    QString applicationName;
    QSettings settings;
    QHash<QString, QPointer<SettingsNotifier>> notifiers;
};

} // namespace corvellane
