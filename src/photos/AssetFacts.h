#pragma once

#include "platform/photos/Asset.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvellane {

// What the program finds out about a photo by itself: its file name, the camera
// and exposure values in the file, and a place name for its location. Also the
// small texts the metadata panel builds from such values. No state.
struct AssetFacts
{
    std::optional<QString> filename;
    std::optional<QString> camera; // make and model
    std::optional<QString> lens;
    std::optional<qint64> iso;
    std::optional<double> aperture; // f-number
    std::optional<double> shutter; // seconds
    std::optional<double> focalLength; // millimetres
    std::optional<bool> flash; // fired

    bool operator==(const AssetFacts&) const = default;

    // Bits of a photo's subtypes, as the panel's traits read them.
    enum Subtype : quint32 { panorama = 1, hdr = 2, screenshot = 4, livePhoto = 8, depthEffect = 16 };

    // Only the file name: needs no file access.
    static AssetFacts quick(const Asset& asset);
    // The quick facts completed from the photo file's own metadata, read off the
    // GUI thread. Never fails: an unreadable file gives the quick facts.
    // Every file is local here, so allowNetwork changes nothing.
    static QCoro::Task<AssetFacts> detailed(Asset asset, bool allowNetwork);
    // The same, but absent when the file cannot be read, so a caller can tell
    // "no values" from "no answer".
    static QCoro::Task<std::optional<AssetFacts>> tryDetailed(Asset asset, bool allowNetwork);
    // Synchronously, on the calling thread.
    static std::optional<AssetFacts> read(const Asset& asset);
    // The name of the place nearest the photo's location, from the offline
    // gazetteer, looked up off the GUI thread; absent without a location or
    // with no place near enough.
    static QCoro::Task<std::optional<QString>> place(Asset asset);
    // "name · region · country", each part once.
    static std::optional<QString> placeName(const GeoLocation& location);

    // "1/250" below a second, "2.0 s" from a second on, "—" for no exposure.
    static QString shutterText(double seconds);
    static QStringList traits(const Asset& asset);
    static QStringList traits(quint32 subtypes, bool representsBurst);
    // "26 mm · f/1.8 · 1/100 · ISO 50" of the values present; absent when none is.
    static std::optional<QString> exposureLine(std::optional<double> focalLength, std::optional<double> aperture,
                                               std::optional<double> shutter, std::optional<qint64> iso);
};

} // namespace corvellane
