/*
 * Turns one image file into a PhotoFileFacts: its pixel size plus what its EXIF and XMP say about
 * date, place, camera and kind of picture. A HEIF extension sends the file to libheif, any other
 * goes to exiv2 first, and exiv2's reader hands it over when the content proves to be HEIF or
 * AVIF. Both readers set the size, then call applyMetadata, then applyShape; the order matters
 * because orientation swaps a size already set and the shape rule needs the final size and the
 * screenshot flag. Unreadable metadata does not fail a file whose size is known. Calls share the
 * one-time exiv2 setup, the constant extension sets and a per-thread cache of parsed keys.
 */
#include "platform/photos/PhotoFileFacts.h"

// exiv2 and libheif before Qt, like every imaging header.
#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include "platform/system/ErrorText.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvellane {

namespace {

// Entries are lower case and without a dot, the form extensionOf() returns; an entry written
// otherwise would not match.
const QSet<QString>& photoExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("jpe"),
                                          QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("hif"),
                                          QStringLiteral("png"),  QStringLiteral("tif"),  QStringLiteral("tiff"),
                                          QStringLiteral("webp")};
    return extensions;
}

const QSet<QString>& rawExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"),
        QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("arw"), QStringLiteral("srf"),
        QStringLiteral("sr2"), QStringLiteral("raf"), QStringLiteral("orf"), QStringLiteral("rw2"),
        QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("x3f"), QStringLiteral("3fr"),
        QStringLiteral("erf"), QStringLiteral("kdc"), QStringLiteral("mrw"), QStringLiteral("mos"),
        QStringLiteral("iiq"), QStringLiteral("rwl")};
    return extensions;
}

// The lower-case text after the last dot of the last path part: "a/B.JPG" gives "jpg", ".png"
// gives "png", and a name without a dot gives an empty string.
QString extensionOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const qsizetype slash = fileName.lastIndexOf(u'/');
    // A dot before the last slash belongs to a folder: in "trip.2/scan" the dot is at 4 and the
    // slash at 6, so there is no extension.
    if (dot < 0 || dot < slash)
        return {};
    return fileName.mid(dot + 1).toLower();
}

bool isHeifExtension(const QString& extension)
{
    return extension == u"heic" || extension == u"heif" || extension == u"hif";
}

// Both settings are global to exiv2, so they must be in place before the first file is opened. A
// second thread arriving during the setup waits in call_once until it is done.
void setUpExiv2Once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // exiv2 writes warnings about every odd maker note to stderr; our own log says what matters.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // Canon's CR3 is an ISO media file; exiv2 reads it only with this switched on.
        Exiv2::enableBMFF(true);
    });
}

// ---- EXIF values ---------------------------------------------------------------------------

// A file's EXIF tags by IFD and tag number, gathered in one pass. ExifData's own
// lookup by key builds a key and then the key text of every tag it passes: over
// the thirty lookups of a file that was a quarter of a first scan.
class ExifTags
{
public:
    // Keeps pointers into `exif` instead of copies, so the ExifData must outlive this object and
    // must not gain or lose tags meanwhile.
    explicit ExifTags(const Exiv2::ExifData& exif)
    {
        m_tags.reserve(size_t(exif.count()));
        for (const Exiv2::Exifdatum& datum : exif)
            m_tags.push_back({codeOf(datum.ifdId(), datum.tag()), &datum});
        // Stable: of two tags with one key, the first in the file answers, as in a lookup by key.
        std::stable_sort(m_tags.begin(), m_tags.end(), [](const Tag& a, const Tag& b) { return a.code < b.code; });
    }

    // The first tag of the key, as `ExifData::findKey` finds it; none when that one holds no value.
    const Exiv2::Exifdatum* find(const char* key) const
    {
        // The binary search relies on the order the constructor made and lands on the first of
        // several equal codes.
        const quint32 code = codeOf(key);
        const auto it = std::lower_bound(m_tags.begin(), m_tags.end(), code,
                                         [](const Tag& tag, quint32 wanted) { return tag.code < wanted; });
        // The first tag decides even when it is empty: a later duplicate that does hold a value is
        // not tried.
        if (it == m_tags.end() || it->code != code || it->datum->count() == 0)
            return nullptr;
        return it->datum;
    }

private:
    struct Tag
    {
        quint32 code;
        const Exiv2::Exifdatum* datum;
    };

    // The IFD goes in the upper 16 bits and the tag in the lower: IFD id 2 with tag 0x0112 gives
    // 0x00020112. Equal codes therefore mean the same tag in the same IFD.
    static quint32 codeOf(int ifd, quint16 tag) { return (quint32(ifd) << 16) | tag; }

    // Looked up by the key's text as it stands: no string is made per lookup.
    struct KeyHash
    {
        using is_transparent = void;
        // The standard guarantees that a string and a view of the same text hash alike, so a
        // stored std::string is found by a view.
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    // A key's text is parsed once per reading thread.
    static quint32 codeOf(const char* key)
    {
        // One map per thread needs no lock. It grows by one entry for each distinct key text, and
        // the callers pass a fixed set of literals.
        thread_local std::unordered_map<std::string, quint32, KeyHash, std::equal_to<>> codes;
        if (const auto it = codes.find(std::string_view(key)); it != codes.end())
            return it->second;
        // ExifKey throws on a key text it does not know, so a mistyped literal ends up in the
        // catch block of whichever reader is running, and the file loses its metadata.
        const Exiv2::ExifKey parsed(key);
        return codes.emplace(key, codeOf(parsed.ifdId(), parsed.tag())).first->second;
    }

    // Sorted by code once the constructor is done; find() depends on it.
    std::vector<Tag> m_tags;
};

const Exiv2::Exifdatum* findExif(const ExifTags& exif, const char* key)
{
    return exif.find(key);
}

// A missing tag and a blank one both give an empty string, so callers test isEmpty() alone. Text
// is cut at the first NUL and then trimmed: "abc\0\0" becomes "abc".
QString exifText(const ExifTags& exif, const char* key)
{
    const Exiv2::Exifdatum* datum = findExif(exif, key);
    if (!datum)
        return {};
    std::string text = datum->toString();
    // ASCII values are NUL-padded by some writers.
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
}

// Component `index` of a rational value: 28/10 gives 2.8. A component the tag does not have counts
// as absent, like one with no usable value.
std::optional<double> rationalAt(const Exiv2::Exifdatum& datum, long index)
{
    if (index >= datum.count())
        return std::nullopt;
    const Exiv2::Rational r = datum.toRational(index);
    // Writers put 0/0 for "unknown"; without this test the division would give NaN or infinity.
    if (r.second == 0)
        return std::nullopt;
    const double value = double(r.first) / double(r.second);
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// For quantities where zero or less makes no sense, such as an aperture or a focal length: 0/1 is
// treated like a missing tag, which lets the callers fall back to another one.
std::optional<double> positiveRational(const ExifTags& exif, const char* key)
{
    const Exiv2::Exifdatum* datum = findExif(exif, key);
    if (!datum)
        return std::nullopt;
    const std::optional<double> value = rationalAt(*datum, 0);
    return value && *value > 0 ? value : std::nullopt;
}

// Takes the first component only. A value that prints as nothing has no number to convert and
// counts as absent.
std::optional<long> integerValue(const ExifTags& exif, const char* key)
{
    const Exiv2::Exifdatum* datum = findExif(exif, key);
    if (!datum || datum->toString().empty())
        return std::nullopt;
    return datum->toLong(0);
}

// "YYYY:MM:DD HH:MM:SS"; some writers use dashes in the date or a T between date and time.
std::optional<std::pair<QDate, QTime>> parseExifDateTime(const QString& text)
{
    // "2021:07:04 18:30:05" is 19 characters long, so after this test every fixed position read
    // below exists. Anything beyond the seconds is ignored.
    if (text.size() < 19)
        return std::nullopt;
    // toInt() alone would accept a sign or a leading blank, as in "+7" or " 7"; the first
    // character must be a digit as well.
    auto number = [&](int from, int length, int& out) {
        bool ok = false;
        out = text.mid(from, length).toInt(&ok);
        return ok && text.at(from).isDigit();
    };
    const auto separatorOk = [&](int at, QStringView allowed) { return allowed.contains(text.at(at)); };
    int year, month, day, hour, minute, second;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour)
        || !number(14, 2, minute) || !number(17, 2, second))
        return std::nullopt;
    if (!separatorOk(4, u":-") || !separatorOk(7, u":-") || !separatorOk(10, u" T") || !separatorOk(13, u":")
        || !separatorOk(16, u":"))
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Catches the placeholder "0000:00:00 00:00:00", whose fields all parse as numbers, as well as
    // dates like 30 February and a second of 60.
    if (year < 1800 || !date.isValid() || !time.isValid())
        return std::nullopt;
    return std::pair{date, time};
}

// "+HH:MM" or "-HH:MM", in seconds east of UTC.
std::optional<int> parseExifOffset(const QString& text)
{
    // "+02:00" gives 7200 and "-05:30" gives -19800. The colon may be missing ("+0530"), but both
    // hour digits are needed: "+5:30" leaves three digits and is refused.
    if (text.size() < 5 || (text[0] != u'+' && text[0] != u'-'))
        return std::nullopt;
    const QString digits = QString(text.mid(1)).remove(u':');
    if (digits.size() != 4)
        return std::nullopt;
    bool hoursOk = false, minutesOk = false;
    const int hours = digits.left(2).toInt(&hoursOk);
    const int minutes = digits.mid(2).toInt(&minutesOk);
    if (!hoursOk || !minutesOk || hours > 14 || minutes > 59)
        return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    return text[0] == u'-' ? -seconds : seconds;
}

// Joins the date, its fraction of a second and its offset, which sit in three separate tags. Only
// the date is required; a fraction or offset that does not parse is left out.
std::optional<QDateTime> exifDate(const ExifTags& exif, const char* dateKey, const char* offsetKey,
                                  const char* subSecondKey)
{
    const auto parsed = parseExifDateTime(exifText(exif, dateKey));
    if (!parsed)
        return std::nullopt;
    QTime time = parsed->second;
    // Burst frames share their second; the fraction keeps them in shooting order.
    const QString subSeconds = exifText(exif, subSecondKey);
    // The fraction is decimal digits of any length, padded or cut to milliseconds: "5" becomes
    // "500" (500 ms), "07" becomes "070" (70 ms), "123456" becomes "123". At most 999 ms are added
    // to a whole second, so the time cannot run past midnight into the wrong day.
    if (!subSeconds.isEmpty() && std::all_of(subSeconds.begin(), subSeconds.end(), [](QChar c) { return c.isDigit(); }))
        time = time.addMSecs(QString(subSeconds + QStringLiteral("00")).left(3).toInt());
    if (const auto offset = parseExifOffset(exifText(exif, offsetKey)))
        return QDateTime(parsed->first, time, Qt::OffsetFromUTC, *offset);
    // With no usable offset the clock time is read in the time zone of the computer doing the
    // reading, so the instant it stands for depends on that setting.
    return QDateTime(parsed->first, time, Qt::LocalTime);
}

// Degrees, minutes and seconds are three rationals: 52, 30 and 36 give 52 + 0.5 + 0.01 = 52.51,
// and a reference equal to `negative` makes it -52.51. Only the degrees are required. A result
// beyond `limit` on either side is refused.
std::optional<double> gpsCoordinate(const ExifTags& exif, const char* valueKey, const char* refKey, char positive,
                                    char negative, double limit)
{
    const Exiv2::Exifdatum* datum = findExif(exif, valueKey);
    if (!datum)
        return std::nullopt;
    const std::optional<double> degrees = rationalAt(*datum, 0);
    if (!degrees)
        return std::nullopt;
    // Some writers leave unused minutes or seconds as 0/0.
    double value = *degrees + rationalAt(*datum, 1).value_or(0) / 60.0 + rationalAt(*datum, 2).value_or(0) / 3600.0;
    const QString ref = exifText(exif, refKey).toUpper();
    // A missing reference leaves the value as it stands. A letter that is neither of the two
    // expected says the hemisphere is unknown, and a guess could put the photo on the wrong side
    // of the globe.
    if (!ref.isEmpty()) {
        if (ref[0] == QLatin1Char(negative))
            value = -value;
        else if (ref[0] != QLatin1Char(positive))
            return std::nullopt;
    }
    if (!std::isfinite(value) || std::abs(value) > limit)
        return std::nullopt;
    return value;
}

std::optional<GeoLocation> exifLocation(const ExifTags& exif)
{
    const auto latitude = gpsCoordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'N', 'S', 90);
    const auto longitude
        = gpsCoordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'E', 'W', 180);
    // Exactly 0,0 is what devices without a fix write, not a place anyone photographs.
    if (!latitude || !longitude || (*latitude == 0 && *longitude == 0))
        return std::nullopt;
    GeoLocation location{*latitude, *longitude, std::nullopt};
    // The altitude is an extra: when it is missing or unusable, the location is still returned
    // without it.
    if (const Exiv2::Exifdatum* altitude = findExif(exif, "Exif.GPSInfo.GPSAltitude")) {
        if (const auto metres = rationalAt(*altitude, 0)) {
            // The altitude itself is stored without a sign; a reference of 1 means below sea
            // level, and a missing reference counts as above.
            const bool belowSeaLevel = integerValue(exif, "Exif.GPSInfo.GPSAltitudeRef").value_or(0) == 1;
            location.altitude = belowSeaLevel ? -*metres : *metres;
        }
    }
    return location;
}

// The first tag with a positive value wins. With ISOSpeedRatings at 65535 and
// RecommendedExposureIndex at 102400 the result is 102400; if neither newer tag has a value there
// is no ISO at all.
std::optional<double> isoOf(const ExifTags& exif)
{
    // 65535 means "at least that": the real value then sits in one of the newer tags.
    for (const char* key : {"Exif.Photo.ISOSpeedRatings", "Exif.Photo.RecommendedExposureIndex",
                            "Exif.Photo.StandardOutputSensitivity"}) {
        const auto value = integerValue(exif, key);
        if (value && *value > 0 && (*value != 65535 || std::strcmp(key, "Exif.Photo.ISOSpeedRatings") != 0))
            return double(*value);
    }
    return std::nullopt;
}

std::optional<double> fNumberOf(const ExifTags& exif)
{
    if (const auto value = positiveRational(exif, "Exif.Photo.FNumber"))
        return value;
    // APEX aperture value: N = 2^(Av/2).
    if (const auto av = positiveRational(exif, "Exif.Photo.ApertureValue"); av && *av < 64)
        return std::pow(2.0, *av / 2.0);
    return std::nullopt;
}

std::optional<double> exposureTimeOf(const ExifTags& exif)
{
    if (const auto value = positiveRational(exif, "Exif.Photo.ExposureTime"))
        return value;
    // APEX shutter speed value: t = 2^-Tv.
    if (const Exiv2::Exifdatum* tv = findExif(exif, "Exif.Photo.ShutterSpeedValue")) {
        // A Tv of 7 gives 1/128 s and a Tv of -1 gives 2 s. Zero and negative values are valid
        // here, which is why positiveRational() is not used.
        if (const auto apex = rationalAt(*tv, 0); apex && std::abs(*apex) < 64)
            return std::pow(2.0, -*apex);
    }
    return std::nullopt;
}

QString userComment(const ExifTags& exif)
{
    const Exiv2::Exifdatum* datum = findExif(exif, "Exif.Photo.UserComment");
    if (!datum)
        return {};
    // comment() leaves out the character set marker that the value's plain text would carry, and
    // which would spoil the exact comparison in saysScreenshot(). NULs are removed wherever they
    // stand, since some writers pad with them.
    if (const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&datum->value()))
        return QString::fromStdString(comment->comment()).remove(QChar(0)).trimmed();
    return exifText(exif, "Exif.Photo.UserComment");
}

QString xmpText(const Exiv2::XmpData& xmp, const char* key)
{
    // XmpKey throws for a prefix exiv2 has not registered, so this suits only the standard
    // prefixes; xmpValueIn() serves the others.
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end())
        return {};
    // A language alternative prints as lang="x-default" text; take the text.
    if (const auto* langAlt = dynamic_cast<const Exiv2::LangAltValue*>(&it->value())) {
        // The default language is preferred, then the first entry of the map, then empty text.
        const auto def = langAlt->value_.find("x-default");
        return QString::fromStdString(def != langAlt->value_.end()  ? def->second
                                          : langAlt->value_.empty() ? std::string()
                                                                    : langAlt->value_.begin()->second)
            .trimmed();
    }
    return QString::fromStdString(it->toString()).trimmed();
}

bool saysScreenshot(const ExifTags& exif, const Exiv2::XmpData& xmp)
{
    const auto isScreenshotComment
        = [](const QString& text) { return text.compare(QLatin1String("Screenshot"), Qt::CaseInsensitive) == 0; };
    // The comment must be the one word, in any case: a sentence that happens to mention a
    // screenshot does not count. The software name below need only contain it.
    if (isScreenshotComment(userComment(exif)) || isScreenshotComment(xmpText(xmp, "Xmp.exif.UserComment")))
        return true;
    for (const QString& software : {exifText(exif, "Exif.Image.Software"), xmpText(xmp, "Xmp.xmp.CreatorTool")}) {
        if (software.contains(QLatin1String("screenshot"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Apple's values of CustomRendered beside the standard 0 (normal) and 1 (custom).
constexpr long renderedHDR = 2, renderedHDRWithOriginal = 3, renderedPanorama = 6, renderedPortraitHDR = 7;

// Compared as a whole string, so the trailing slash is part of the match.
constexpr const char* panoramaNamespace = "http://ns.google.com/photos/1.0/panorama/";
constexpr const char* gainMapNamespace = "http://ns.adobe.com/hdr-gain-map/1.0/";

// A top-level XMP property by its namespace, not by its prefix: a writer may bind
// the namespace to a prefix of its own.
std::optional<QString> xmpValueIn(const Exiv2::XmpData& xmp, const char* namespaceURI, const char* property)
{
    for (const Exiv2::Xmpdatum& datum : xmp) {
        // Property names such as "Version" occur in many namespaces, so a matching name is only a
        // candidate until its namespace has been checked.
        if (datum.tagName() != property)
            continue;
        // The try block is inside the loop so that one unknown prefix skips that property and the
        // search goes on.
        try {
            if (Exiv2::XmpProperties::ns(datum.groupName()) == namespaceURI)
                return QString::fromStdString(datum.toString()).trimmed();
        } catch (...) {
            // A prefix exiv2 cannot map to a namespace: not the one asked for.
        }
    }
    return std::nullopt;
}

bool saysPanorama(const ExifTags& exif, const Exiv2::XmpData& xmp)
{
    // An absent tag is an empty optional, which equals no number, so no separate test is needed.
    if (integerValue(exif, "Exif.Photo.CustomRendered") == renderedPanorama)
        return true;
    // The writer's explicit answer outranks ProjectionType: "False" gives false even when a
    // projection is named. applyShape() runs later and can still mark a wide picture.
    const std::optional<QString> viewer = xmpValueIn(xmp, panoramaNamespace, "UsePanoramaViewer");
    if (viewer)
        return viewer->compare(QLatin1String("false"), Qt::CaseInsensitive) != 0; // the writer says how to show it
    return xmpValueIn(xmp, panoramaNamespace, "ProjectionType").has_value();
}

bool saysHDR(const ExifTags& exif, const Exiv2::XmpData& xmp)
{
    const std::optional<long> rendered = integerValue(exif, "Exif.Photo.CustomRendered");
    if (rendered == renderedHDR || rendered == renderedHDRWithOriginal || rendered == renderedPortraitHDR)
        return true;
    // The property's presence is enough; its value is not looked at.
    return xmpValueIn(xmp, gainMapNamespace, "Version").has_value();
}

// A wide landscape reads as a panorama whatever made it; a screen capture does not.
void applyShape(PhotoFileFacts& facts)
{
    // 8000 x 3000 qualifies (8000 >= 6000), 5000 x 3000 does not. The 64-bit product cannot
    // overflow, and the height test keeps an unknown size of 0 x 0 from passing as 0 >= 0. The
    // flag is only ever set here, so what the metadata said is not undone.
    if (!facts.isScreenshot && facts.pixelHeight > 0 && facts.pixelWidth >= 2 * qint64(facts.pixelHeight))
        facts.isPanorama = true;
}

// The match is exact: 1170 x 2532 is found, but the same capture cropped to 1170 x 2500 is not.
bool isCommonScreenSize(int width, int height)
{
    struct Size
    {
        int w, h;
    };
    // Phones and tablets (portrait) and displays (landscape); either orientation matches.
    static constexpr Size sizes[] = {
        {640, 960},   {640, 1136},  {750, 1334},  {828, 1792},  {1080, 1920}, {1125, 2436}, {1170, 2532}, {1179, 2556},
        {1206, 2622}, {1242, 2208}, {1242, 2688}, {1284, 2778}, {1290, 2796}, {1320, 2868}, {720, 1280},  {720, 1600},
        {1080, 2160}, {1080, 2280}, {1080, 2340}, {1080, 2400}, {1440, 2560}, {1440, 2960}, {1440, 3040}, {1440, 3120},
        {1440, 3200}, {768, 1024},  {1536, 2048}, {1488, 2266}, {1620, 2160}, {1640, 2360}, {1668, 2224}, {1668, 2388},
        {2048, 2732}, {800, 1280},  {1200, 1920}, {1600, 2560}, {1024, 768},  {1280, 720},  {1280, 800},  {1280, 1024},
        {1360, 768},  {1366, 768},  {1440, 900},  {1536, 864},  {1600, 900},  {1680, 1050}, {1920, 1080}, {1920, 1200},
        {2560, 1080}, {2560, 1440}, {2560, 1600}, {2560, 1664}, {2880, 1800}, {2880, 1864}, {3024, 1964}, {3440, 1440},
        {3456, 2234}, {3840, 2160}, {3840, 2400}, {5120, 2880}, {6016, 3384}};
    return std::any_of(std::begin(sizes), std::end(sizes),
                       [&](Size s) { return (s.w == width && s.h == height) || (s.w == height && s.h == width); });
}

// Every fact that comes from EXIF and XMP; the pixel size is already set.
void applyMetadata(PhotoFileFacts& facts, const Exiv2::ExifData& exifData, const Exiv2::XmpData& xmp,
                   bool honourOrientation)
{
    const ExifTags exif(exifData);
    // The raw texts are assigned by position, and an absent tag holds its place as an empty text.
    facts.exifDates
        = {exifText(exif, "Exif.Photo.DateTimeOriginal"),   exifText(exif, "Exif.Photo.DateTimeDigitized"),
           exifText(exif, "Exif.Image.DateTime"),           exifText(exif, "Exif.Photo.OffsetTimeOriginal"),
           exifText(exif, "Exif.Photo.SubSecTimeOriginal"), exifText(exif, "Exif.Photo.SubSecTimeDigitized"),
           exifText(exif, "Exif.Photo.SubSecTime")};
    facts.captureDate = exifDate(exif, "Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal",
                                 "Exif.Photo.SubSecTimeOriginal");
    // Exif.Image.DateTime is not a further fallback, because editing programs change it; it is
    // kept only among the raw texts above.
    if (!facts.captureDate)
        facts.captureDate = exifDate(exif, "Exif.Photo.DateTimeDigitized", "Exif.Photo.OffsetTimeDigitized",
                                     "Exif.Photo.SubSecTimeDigitized");
    // False for HEIF, where libheif's size already includes the rotation; turning it again would
    // swap width and height back.
    if (honourOrientation) {
        const long orientation = integerValue(exif, "Exif.Image.Orientation").value_or(1);
        // Values outside 1 to 8 are not defined and count as 1, upright.
        facts.orientation = orientation >= 1 && orientation <= 8 ? int(orientation) : 1;
        // Orientations 5 to 8 include a quarter turn: a stored 4000 x 3000 with orientation 6 is
        // shown as 3000 x 4000, and the facts hold the shown size.
        if (facts.orientation >= 5)
            std::swap(facts.pixelWidth, facts.pixelHeight);
    }
    facts.location = exifLocation(exif);
    facts.cameraMake = exifText(exif, "Exif.Image.Make");
    facts.cameraModel = exifText(exif, "Exif.Image.Model");
    facts.lensModel = exifText(exif, "Exif.Photo.LensModel");
    facts.iso = isoOf(exif);
    facts.fNumber = fNumberOf(exif);
    facts.exposureTime = exposureTimeOf(exif);
    facts.focalLength = positiveRational(exif, "Exif.Photo.FocalLength");
    // Bit 0 says whether the flash fired and the other bits describe its mode: 25 is odd, so it
    // fired; 16 is even, so it did not. Without the tag the fact stays unset.
    if (const auto flash = integerValue(exif, "Exif.Photo.Flash"))
        facts.flashFired = (*flash & 1) != 0;
    facts.isScreenshot = saysScreenshot(exif, xmp);
    facts.isPanorama = saysPanorama(exif, xmp);
    facts.isHDR = saysHDR(exif, xmp);
}

// ---- HEIF through libheif -------------------------------------------------------------------

struct HeifContextDeleter
{
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter
{
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// 32 MiB. The size comes from the file, so this bounds what a damaged one can make the program
// allocate.
constexpr size_t maxMetadataBlock = 32 * 1024 * 1024;

// An empty result means no block, one over the limit or one that could not be read; the callers
// treat all three as no metadata.
std::vector<uint8_t> heifMetadata(const heif_image_handle* handle, heif_item_id id)
{
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > maxMetadataBlock)
        return {};
    std::vector<uint8_t> data(size);
    if (heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok)
        return {};
    return data;
}

std::optional<PhotoFileFacts> readHeif(const QString& path, QString* error)
{
    // Declared before the image handle, so it is destroyed after it on every return.
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context) {
        setError(error, QStringLiteral("%1: out of memory").arg(path));
        return std::nullopt;
    }
    heif_error status = heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr);
    if (status.code != heif_error_Ok) {
        setError(error,
                 QStringLiteral("%1: not a readable HEIF file (%2)").arg(path, QString::fromUtf8(status.message)));
        return std::nullopt;
    }
    heif_image_handle* rawHandle = nullptr;
    status = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    // Takes ownership before the status is looked at, so a handle is released on the error path
    // too.
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    if (status.code != heif_error_Ok || !handle) {
        setError(error, QStringLiteral("%1: no primary image (%2)").arg(path, QString::fromUtf8(status.message)));
        return std::nullopt;
    }

    PhotoFileFacts facts;
    // libheif reports the size after the file's rotation (irot) and crop (clap) properties.
    facts.pixelWidth = heif_image_handle_get_width(handle.get());
    facts.pixelHeight = heif_image_handle_get_height(handle.get());
    // Checked before any metadata is read, because the catch block below relies on a valid size.
    if (facts.pixelWidth <= 0 || facts.pixelHeight <= 0) {
        setError(error, QStringLiteral("%1: the HEIF image has no size").arg(path));
        return std::nullopt;
    }

    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    try {
        heif_item_id ids[16];
        // Only the first EXIF block is used. The `ids` array is filled again for the XMP search
        // below.
        const int exifCount = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", ids, 16);
        if (exifCount > 0) {
            const std::vector<uint8_t> block = heifMetadata(handle.get(), ids[0]);
            // The block starts with a big-endian offset from its end to the TIFF header.
            if (block.size() > 4) {
                const uint32_t offset = (uint32_t(block[0]) << 24) | (uint32_t(block[1]) << 16)
                    | (uint32_t(block[2]) << 8) | uint32_t(block[3]);
                // The four offset bytes themselves come first: 00 00 00 06 gives 4 + 6 = 10, just
                // past a six-byte prefix. An offset of 0 gives 4, and the prefix test then moves
                // it to 10 as well.
                size_t start = 4 + size_t(offset);
                // Some writers leave the offset at 0 and keep JPEG's "Exif\0\0" prefix.
                if (start + 6 <= block.size() && std::memcmp(block.data() + start, "Exif\0\0", 6) == 0)
                    start += 6;
                // An offset pointing past the block leaves the EXIF empty; the XMP is still read.
                if (start < block.size())
                    Exiv2::ExifParser::decode(exif, block.data() + start, uint32_t(block.size() - start));
            }
        }
        const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "mime", ids, 16);
        for (int i = 0; i < std::min(count, 16); ++i) {
            const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), ids[i]);
            if (!contentType || std::strcmp(contentType, "application/rdf+xml") != 0)
                continue;
            const std::vector<uint8_t> block = heifMetadata(handle.get(), ids[i]);
            // A failed parse may leave some properties behind; they are dropped so that half a
            // packet is not taken for the whole.
            if (Exiv2::XmpParser::decode(xmp, std::string(block.begin(), block.end())) != 0)
                xmp.clear();
            // The first XMP item decides, even when it could not be parsed.
            break;
        }
        applyMetadata(facts, exif, xmp, false);
        applyShape(facts);
    } catch (...) {
        // The size is known: keep it, without the metadata that could not be read.
        Log::error(LogCategory::photos,
                   QStringLiteral("%1: unreadable metadata: %2").arg(path, currentExceptionText()));
        // Started afresh because the exception may have left `facts` half filled. This counts as
        // success, so `error` is not set.
        PhotoFileFacts sizeOnly;
        sizeOnly.pixelWidth = facts.pixelWidth;
        sizeOnly.pixelHeight = facts.pixelHeight;
        applyShape(sizeOnly);
        return sizeOnly;
    }
    return facts;
}

// ---- everything else through exiv2 ---------------------------------------------------------

std::optional<PhotoFileFacts> readWithExiv2(const QString& path, QString* error, bool& isHeif)
{
    std::unique_ptr<Exiv2::Image> image;
    try {
        image.reset(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()).release());
    } catch (...) {
        setError(error, QStringLiteral("%1: not a readable image (%2)").arg(path, currentExceptionText()));
        return std::nullopt;
    }
    if (!image) {
        setError(error, QStringLiteral("%1: not a readable image").arg(path));
        return std::nullopt;
    }
    PhotoFileFacts facts;
    // Declared outside the try block because the PNG rule at the end needs it. It stays empty when
    // reading fails before the type is known, and that rule then does not apply.
    std::string mimeType;
    try {
        image->readMetadata();
        // exiv2 knows an ISO media file's brand only once it has read it.
        mimeType = image->mimeType();
        if (mimeType == "image/heic" || mimeType == "image/heif" || mimeType == "image/avif") {
            // A HEIF under another extension: its size and rotation come from libheif.
            isHeif = true;
            // Not a failure: `error` is left alone, and the caller must look at isHeif before it
            // looks at the result.
            return std::nullopt;
        }
        // Set before applyMetadata(), which swaps the two for a quarter turn.
        facts.pixelWidth = image->pixelWidth();
        facts.pixelHeight = image->pixelHeight();
        applyMetadata(facts, image->exifData(), image->xmpData(), true);
    } catch (...) {
        // A broken EXIF block or maker note: the size alone is still worth cataloguing.
        const QString reason = currentExceptionText();
        // Asked of the image again, since `facts` may not have its size yet or may already have it
        // swapped.
        const int width = image->pixelWidth();
        const int height = image->pixelHeight();
        if (width <= 0 || height <= 0) {
            setError(error, QStringLiteral("%1: unreadable image (%2)").arg(path, reason));
            return std::nullopt;
        }
        Log::error(LogCategory::photos, QStringLiteral("%1: unreadable metadata: %2").arg(path, reason));
        // Drops whatever was filled in before the exception, so the result is the stored size with
        // no orientation applied.
        facts = PhotoFileFacts();
        facts.pixelWidth = width;
        facts.pixelHeight = height;
    }
    if (facts.pixelWidth <= 0 || facts.pixelHeight <= 0) {
        // exiv2 cannot size every RAW format; its date and camera still place it in the library.
        if (PhotoFileFacts::isRawFile(path) && !image->exifData().empty()) {
            Log::info(LogCategory::photos, QStringLiteral("%1: no pixel size in the RAW metadata").arg(path));
            // Zero stands for "not known" here. The screen-size and shape rules are skipped, as
            // they have nothing to measure.
            facts.pixelWidth = facts.pixelHeight = 0;
            return facts;
        }
        setError(error, QStringLiteral("%1: no image size found").arg(path));
        return std::nullopt;
    }
    // A PNG without a camera name and of an exact screen size is taken for a screen capture. This
    // has to come before applyShape(): a 2560 x 1080 capture is more than twice as wide as high
    // (2560 >= 2160) and would otherwise become a panorama.
    if (mimeType == "image/png" && !facts.isScreenshot && facts.cameraMake.isEmpty() && facts.cameraModel.isEmpty())
        facts.isScreenshot = isCommonScreenSize(facts.pixelWidth, facts.pixelHeight);
    applyShape(facts);
    return facts;
}

} // namespace

// Returns nullopt with `error` set when no facts can be had. Exceptions do not leave this
// function; those the two readers do not handle themselves are turned into an error text here.
std::optional<PhotoFileFacts> PhotoFileFacts::read(const QString& path, QString* error)
{
    setUpExiv2Once();
    try {
        if (isHeifExtension(extensionOf(path)))
            return readHeif(path, error);
        bool isHeif = false;
        std::optional<PhotoFileFacts> facts = readWithExiv2(path, error, isHeif);
        // Tested before `facts` is used, because the empty result then means "ask libheif". The
        // file is opened a second time, from the start.
        if (isHeif)
            return readHeif(path, error);
        return facts;
    } catch (...) {
        setError(error, QStringLiteral("%1: %2").arg(path, currentExceptionText()));
    }
    return std::nullopt;
}

// Judges by the name alone, without opening the file: "IMG_1.HEIC" passes, while a photo without
// an extension does not.
bool PhotoFileFacts::isPhotoFile(const QString& fileName)
{
    const QString extension = extensionOf(fileName);
    return photoExtensions().contains(extension) || rawExtensions().contains(extension);
}

bool PhotoFileFacts::isRawFile(const QString& fileName)
{
    return rawExtensions().contains(extensionOf(fileName));
}

} // namespace corvellane
