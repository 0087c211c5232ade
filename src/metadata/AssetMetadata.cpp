#include "metadata/AssetMetadata.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace corvellane {

namespace {

struct ListKey
{
    const char* key;
    QStringList AssetMetadata::*member;
};

constexpr ListKey listKeys[] = {
    {"people", &AssetMetadata::people}, {"pets", &AssetMetadata::pets},         {"place", &AssetMetadata::place},
    {"scenes", &AssetMetadata::scenes}, {"occasion", &AssetMetadata::occasion}, {"words", &AssetMetadata::words},
};

void refuseMetadata(const QString& why)
{
    Log::error(LogCategory::metadata, QStringLiteral("exporter metadata ignored: %1").arg(why));
}

// A string kept only when it is of a size a panel can show.
std::optional<QString> boundedText(const QString& text, const char* key)
{
    if (text.size() <= AssetMetadata::maxTextLength)
        return text;
    Log::error(LogCategory::metadata,
               QStringLiteral("exporter metadata: a text of %1 characters under \"%2\" dropped")
                   .arg(text.size())
                   .arg(QLatin1String(key)));
    return std::nullopt;
}

// The outcome of reading one key: its value, absent (missing or null), or a type error.
enum class Read { ok, absent, wrongType };

template<class T>
Read readOptional(const QJsonObject& object, const char* key, std::optional<T>& out);

template<>
Read readOptional(const QJsonObject& object, const char* key, std::optional<QString>& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return Read::absent;
    if (!value.isString())
        return Read::wrongType;
    out = boundedText(value.toString(), key);
    return Read::ok;
}

template<>
Read readOptional(const QJsonObject& object, const char* key, std::optional<double>& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return Read::absent;
    if (!value.isDouble())
        return Read::wrongType;
    out = value.toDouble();
    return Read::ok;
}

template<>
Read readOptional(const QJsonObject& object, const char* key, std::optional<qint64>& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return Read::absent;
    if (!value.isDouble())
        return Read::wrongType;
    // An integer: a fraction or a number beyond 64 bits is another type.
    const double number = value.toDouble();
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || number != std::trunc(number) || number < -limit || number >= limit)
        return Read::wrongType;
    out = value.toInteger(qint64(number));
    return Read::ok;
}

template<>
Read readOptional(const QJsonObject& object, const char* key, std::optional<bool>& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return Read::absent;
    if (!value.isBool())
        return Read::wrongType;
    out = value.toBool();
    return Read::ok;
}

Read readList(const QJsonObject& object, const char* key, QStringList& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return Read::absent;
    if (!value.isArray())
        return Read::wrongType;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array)
        if (!element.isString())
            return Read::wrongType;
    out.reserve(array.size());
    for (const QJsonValue& element : array)
        if (auto text = boundedText(element.toString(), key))
            out.append(std::move(*text));
    return Read::ok;
}

} // namespace

std::optional<AssetMetadata> AssetMetadata::fromJson(const QString& json)
{
    if (json.isEmpty())
        return std::nullopt;
    if (json.size() > maxJsonLength) {
        refuseMetadata(QStringLiteral("%1 characters of JSON").arg(json.size()));
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        refuseMetadata(QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
        return std::nullopt;
    }
    if (!document.isObject()) {
        refuseMetadata(QStringLiteral("the JSON is not an object"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();

    AssetMetadata metadata;
    const auto wrong = [](const char* key) {
        refuseMetadata(QStringLiteral("\"%1\" holds a value of the wrong type").arg(QLatin1String(key)));
        return std::nullopt;
    };
    for (const ListKey& list : listKeys)
        if (readList(object, list.key, metadata.*list.member) == Read::wrongType)
            return wrong(list.key);
    if (readOptional(object, "camera", metadata.camera) == Read::wrongType)
        return wrong("camera");
    if (readOptional(object, "lens", metadata.lens) == Read::wrongType)
        return wrong("lens");
    if (readOptional(object, "iso", metadata.iso) == Read::wrongType)
        return wrong("iso");
    if (readOptional(object, "aperture", metadata.aperture) == Read::wrongType)
        return wrong("aperture");
    if (readOptional(object, "shutter", metadata.shutter) == Read::wrongType)
        return wrong("shutter");
    if (readOptional(object, "focal", metadata.focalLength) == Read::wrongType)
        return wrong("focal");
    if (readOptional(object, "flash", metadata.flash) == Read::wrongType)
        return wrong("flash");
    return metadata;
}

QString AssetMetadata::toJson() const
{
    QJsonObject object;
    for (const ListKey& list : listKeys)
        object.insert(QLatin1String(list.key), QJsonArray::fromStringList(this->*list.member));
    if (camera)
        object.insert(QLatin1String("camera"), *camera);
    if (lens)
        object.insert(QLatin1String("lens"), *lens);
    if (iso)
        object.insert(QLatin1String("iso"), *iso);
    if (aperture)
        object.insert(QLatin1String("aperture"), *aperture);
    if (shutter)
        object.insert(QLatin1String("shutter"), *shutter);
    if (focalLength)
        object.insert(QLatin1String("focal"), *focalLength);
    if (flash)
        object.insert(QLatin1String("flash"), *flash);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace corvellane
