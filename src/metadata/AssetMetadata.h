#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvellane {

// What the metadata panel shows of one photo, and the form in which the
// companion exporter stores it in Review::panel. A value, safe to copy between threads.
struct AssetMetadata
{
    std::optional<QString> filename; // never part of the JSON
    QStringList people;
    QStringList pets;
    QStringList place;
    QStringList scenes;
    QStringList occasion;
    QStringList words;
    std::optional<QString> camera;
    std::optional<QString> lens;
    std::optional<qint64> iso;
    std::optional<double> aperture;
    std::optional<double> shutter; // seconds
    std::optional<double> focalLength; // millimetres; JSON key "focal"
    std::optional<bool> flash;

    bool operator==(const AssetMetadata&) const = default;

    // No file name, six empty lists, nothing else.
    bool isEmpty() const { return *this == AssetMetadata{}; }

    // The exporter's JSON object. Absent when the text is empty, not a JSON
    // object, or holds a listed key with a value of another type: a record of
    // mixed trust would show the exporter's word for things it never said, so
    // the caller falls back to the program's own facts. Unknown keys are
    // ignored. Strings longer than maxTextLength are dropped with a log line.
    static std::optional<AssetMetadata> fromJson(const QString& json);
    // The same form: the six lists always, absent values left out.
    QString toJson() const;

    // Longest text kept from the exporter (a camera name, a recognised word);
    // anything longer is not a label a panel can show.
    static constexpr qsizetype maxTextLength = 4096;
    // Larger texts are refused before parsing.
    static constexpr qsizetype maxJsonLength = 4 * 1024 * 1024;
};

} // namespace corvellane
