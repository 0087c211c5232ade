/*
 * Reads and writes typed values in one QSettings suite and spreads the news of changes. A read
 * passes the raw value to a parser, which either accepts it or makes the caller's default apply. A
 * setter first asks whether the key already holds an equal value, and only a real change is
 * written and published. Publishing reaches this instance first and then its peers, found through
 * a registry shared by the whole process. The registry's mutex guards the lists of instances, not
 * the settings themselves.
 */
#include "platform/system/Settings.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <cmath>
#include <limits>

namespace corvellane {

namespace {

// Live instances per suite, so a change made through one reaches the others.
struct Registry
{
    QMutex mutex;
    // Keyed by application name. The pointers are not owned: the constructor adds one and the
    // destructor takes it out.
    QHash<QString, QList<Settings*>> instances;
};

Registry& registry()
{
    // Never destroyed: the shared instance unregisters itself during static destruction.
    static Registry* instance = new Registry;
    return *instance;
}

// QVariant turns a string list of one element into a plain string, so the scalar parsers ask this
// first instead of relying on the conversion to fail.
bool isContainer(const QVariant& value)
{
    const int type = value.metaType().id();
    return type == QMetaType::QStringList || type == QMetaType::QVariantList || type == QMetaType::QVariantMap
        || type == QMetaType::QVariantHash;
}

// INI files hand every scalar back as text, so text forms of a type are accepted as that type.
std::optional<bool> toBool(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    if (isContainer(value))
        return std::nullopt;
    // Text is compared without outer spaces or case, so " TRUE " reads as true. A stored number 1
    // becomes "1" and passes as well, while 2 or "yes" gives no value.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<int> toInt(const QVariant& value)
{
    // A native bool would convert to 0 or 1, so it is refused by type.
    if (isContainer(value) || value.metaType().id() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    // Parsed as 64 bits first, so that a number outside the int range is refused instead of
    // wrapped: 3000000000 parses here but fails the range check.
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

std::optional<double> toDouble(const QVariant& value)
{
    if (isContainer(value) || value.metaType().id() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // The texts "inf" and "nan" parse successfully, so a separate test is needed to keep them out.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<QString> toText(const QVariant& value)
{
    // An unquoted comma in an INI value yields a list: that is not a string.
    if (isContainer(value) || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

std::optional<QJsonDocument> toJson(const QVariant& value)
{
    // Only text is parsed. A stored number or bool is refused here, before conversion could turn
    // it into valid JSON.
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

std::optional<QStringList> toStringList(const QVariant& value)
{
    // A native list comes from values adopted from another suite.
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList();
    const std::optional<QJsonDocument> document = toJson(value);
    if (!document || !document->isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& element : document->array()) {
        // One element of another type refuses the whole list: ["a", 1] gives no value, not a list
        // holding just "a".
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QVariantMap> toMap(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QVariantMap)
        return value.toMap();
    const std::optional<QJsonDocument> document = toJson(value);
    if (!document || !document->isObject())
        return std::nullopt;
    return document->object().toVariantMap();
}

QString jsonText(const QJsonDocument& document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

} // namespace

Settings& Settings::shared()
{
    // Destroyed at exit, which flushes what is still pending to disk.
    static Settings instance;
    return instance;
}

Settings::Settings(const QString& application, QObject* parent)
    : QObject(parent)
    , applicationName(application)
    , settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("xq.ardune"), application)
{
    Registry& peers = registry();
    const QMutexLocker lock(&peers.mutex);
    peers.instances[applicationName].append(this);
}

Settings::~Settings()
{
    Registry& peers = registry();
    const QMutexLocker lock(&peers.mutex);
    QList<Settings*>& list = peers.instances[applicationName];
    list.removeAll(this);
    // Drops the emptied entry, so the hash keeps no names of suites without a live instance.
    if (list.isEmpty())
        peers.instances.remove(applicationName);
}

// An absent key gives def silently, while a value the parser refuses gives def and an error line.
// That line names the key and the types but not the stored value itself.
template<typename T>
T Settings::typedValue(const QString& key, const T& def, std::optional<T> (*parse)(const QVariant&),
                       const char* typeName) const
{
    const QVariant raw = settings.value(key);
    if (!raw.isValid())
        return def;
    if (std::optional<T> value = parse(raw))
        return *std::move(value);
    Log::error(LogCategory::settings,
               QStringLiteral("%1: the stored %2 value is not a %3; using the default")
                   .arg(key, QString::fromLatin1(raw.typeName()), QString::fromLatin1(typeName)));
    return def;
}

bool Settings::boolValue(const QString& key, bool def) const
{
    return typedValue(key, def, &toBool, "bool");
}

int Settings::intValue(const QString& key, int def) const
{
    return typedValue(key, def, &toInt, "int");
}

double Settings::doubleValue(const QString& key, double def) const
{
    return typedValue(key, def, &toDouble, "finite number");
}

QString Settings::stringValue(const QString& key, const QString& def) const
{
    return typedValue(key, def, &toText, "string");
}

QStringList Settings::stringListValue(const QString& key, const QStringList& def) const
{
    return typedValue(key, def, &toStringList, "JSON list of strings");
}

QVariantMap Settings::mapValue(const QString& key, const QVariantMap& def) const
{
    return typedValue(key, def, &toMap, "JSON object");
}

void Settings::setBool(const QString& key, bool value)
{
    // Compares the parsed value, so the text "true" from an INI file already equals true and is
    // not rewritten. An unreadable value parses to nothing, which equals neither bool, and is
    // replaced.
    store(key, value, [&](const QVariant& raw) { return toBool(raw) == value; });
}

void Settings::setInt(const QString& key, int value)
{
    store(key, value, [&](const QVariant& raw) { return toInt(raw) == value; });
}

void Settings::setDouble(const QString& key, double value)
{
    store(key, value, [&](const QVariant& raw) { return toDouble(raw) == value; });
}

void Settings::setString(const QString& key, const QString& value)
{
    // Stricter than toText: a stored number 5 is not the string "5", so it is overwritten with
    // text.
    store(key, value,
          [&](const QVariant& raw) { return raw.metaType().id() == QMetaType::QString && raw.toString() == value; });
}

void Settings::setStringList(const QString& key, const QStringList& value)
{
    // Compared as a parsed list, so differences in JSON spacing cause no write, but a different
    // order of elements does.
    store(key, jsonText(QJsonDocument(QJsonArray::fromStringList(value))),
          [&](const QVariant& raw) { return toStringList(raw) == value; });
}

void Settings::setMap(const QString& key, const QVariantMap& value)
{
    const QJsonObject object = QJsonObject::fromVariantMap(value);
    // Compared as JSON: a map read back holds 64-bit integers where the caller may pass int.
    store(key, jsonText(QJsonDocument(object)), [&](const QVariant& raw) {
        const std::optional<QVariantMap> current = toMap(raw);
        return current && QJsonObject::fromVariantMap(*current) == object;
    });
}

QVariant Settings::rawValue(const QString& key) const
{
    return settings.value(key);
}

void Settings::setRawValue(const QString& key, const QVariant& value)
{
    // The types are compared too, because QVariant's own comparison converts between numbers and
    // would take an int 1 and a double 1.0 for equal.
    store(key, value, [&](const QVariant& raw) { return raw.metaType() == value.metaType() && raw == value; });
}

bool Settings::contains(const QString& key) const
{
    return settings.contains(key);
}

void Settings::remove(const QString& key)
{
    // Removing an absent key changes nothing, so nothing is announced.
    if (!settings.contains(key))
        return;
    settings.remove(key);
    publish(key);
}

QStringList Settings::allKeys() const
{
    return settings.allKeys();
}

void Settings::sync()
{
    settings.sync();
}

QSettings::Status Settings::status() const
{
    return settings.status();
}

SettingsNotifier* Settings::notifier(const QString& key)
{
    // Later calls for the same key return the same object. Should it have been deleted elsewhere,
    // the QPointer is null and a new one is made.
    QPointer<SettingsNotifier>& notifier = notifiers[key];
    if (!notifier)
        notifier = new SettingsNotifier(this);
    return notifier;
}

void Settings::store(const QString& key, const QVariant& stored, const std::function<bool(const QVariant&)>& holds)
{
    const QVariant raw = settings.value(key);
    // An absent key is written even if the value equals the default a reader would pass, so the
    // choice stays fixed if that default changes.
    if (raw.isValid() && holds(raw))
        return;
    settings.setValue(key, stored);
    publish(key);
}

void Settings::publish(const QString& key)
{
    // Filled under the lock but used after its release: a slot reached by an announcement may
    // create or destroy a Settings, which locks the same non-recursive mutex and would deadlock.
    QList<QPointer<Settings>> others;
    {
        Registry& peers = registry();
        const QMutexLocker lock(&peers.mutex);
        for (Settings* peer : peers.instances.value(applicationName)) {
            if (peer != this)
                others.append(peer);
        }
    }
    announce(key);
    // QSettings objects of one process share their data, so the peers already read the new value.
    for (const QPointer<Settings>& other : others) {
        // A slot run by an earlier announcement may have destroyed this peer. With the default
        // connection type, a peer living in this thread is called at once, and one in another
        // thread gets the call queued there.
        if (other)
            QMetaObject::invokeMethod(other.data(), [other, key] {
                if (other)
                    other->announce(key);
            });
    }
}

void Settings::announce(const QString& key)
{
    emit changed(key);
    // Looked up after changed(key) was emitted, so a notifier made by one of its slots is
    // included. value() adds no entry for keys that nobody follows.
    if (SettingsNotifier* notifier = notifiers.value(key))
        emit notifier->changed();
}

} // namespace corvellane
