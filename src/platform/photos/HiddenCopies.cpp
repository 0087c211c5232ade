#include "platform/photos/HiddenCopies.h"

#include "platform/photos/PhotosLog.h"
#include "platform/system/MachineID.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace corvellane {

namespace {

const QString prefix = QStringLiteral(".corvellane-import-");

const QRegularExpression& ownedPattern()
{
    static const QRegularExpression owned(QStringLiteral("^\\.corvellane-import-([0-9a-f]{16})-([0-9a-f]{8})-([0-9]{1,"
                                                         "10})-([0-9]{1,20})-[0-9a-f]{32}\\.[A-Za-z0-9]{1,16}$"));
    return owned;
}

// The names of earlier versions: ".corvellane-import-<32 hex>.<suffix>".
const QRegularExpression& unownedPattern()
{
    static const QRegularExpression unowned(QStringLiteral("^\\.corvellane-import-[0-9a-f]{32}\\.[A-Za-z0-9]{1,16}$"));
    return unowned;
}

const QRegularExpression& installationPattern()
{
    static const QRegularExpression id(QStringLiteral("^[0-9a-f]{16}$"));
    return id;
}

QString installationIn(const QString& dataFolder)
{
    const QString path = QDir(dataFolder).filePath(QStringLiteral("installation"));
    QFile stored(path);
    if (stored.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromLatin1(stored.read(64)).trimmed();
        if (installationPattern().match(id).hasMatch())
            return id;
        logPhotos(QStringLiteral("the installation id in %1 is not readable; a new one is made").arg(path));
    }
    const QString made = QUuid::createUuid().toString(QUuid::Id128).left(16);
    QDir().mkpath(dataFolder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(made.toLatin1() + '\n') < 0 || !file.commit())
        // Copies left by this run are then never swept by a later one; they harm nothing.
        logPhotos(QStringLiteral("cannot keep the installation id in %1: %2").arg(path, file.errorString()));
    return made;
}

QString thisMachine()
{
    // The one machine ID the program reads; the host name where there is none.
    const QString hashed = MachineID::hashed(QByteArrayLiteral("corvellane.photos.copies"));
    if (!hashed.isEmpty())
        return hashed.left(8);
    return QString::fromLatin1(
        QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace

HiddenCopies::Owner HiddenCopies::ofThisProcess(const QString& dataFolder)
{
    static const QString machine = thisMachine();
    const qint64 pid = ::getpid();
    return {installationIn(dataFolder), machine, pid, startOf(pid).value_or(0)};
}

QString HiddenCopies::nameFor(const Owner& owner, const QString& finalName)
{
    // The photo's own extension, so its facts can be read under the hidden name.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    QString suffix = QFileInfo(finalName).suffix();
    if (!plain.match(suffix).hasMatch())
        suffix = QStringLiteral("part");
    return prefix
        + QStringLiteral("%1-%2-%3-%4-%5.%6")
              .arg(owner.installation, owner.machine)
              .arg(owner.pid)
              .arg(owner.started)
              .arg(QUuid::createUuid().toString(QUuid::Id128), suffix);
}

std::optional<HiddenCopies::Owner> HiddenCopies::ownerOf(const QString& fileName)
{
    const QRegularExpressionMatch match = ownedPattern().match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    bool pidRead = false, startRead = false;
    Owner owner{match.captured(1), match.captured(2), match.captured(3).toLongLong(&pidRead),
                match.captured(4).toLongLong(&startRead)};
    if (!pidRead || !startRead)
        return std::nullopt;
    return owner;
}

HiddenCopies::Verdict HiddenCopies::verdict(const QString& fileName, double ageSeconds, const Owner& self)
{
    if (unownedPattern().match(fileName).hasMatch())
        // An earlier version's copy, perhaps of another installation importing
        // right now: only one nobody has touched for a day is surely abandoned.
        return ageSeconds >= unownedAge ? Verdict::sweep : Verdict::keep;
    const std::optional<Owner> owner = ownerOf(fileName);
    if (!owner)
        return Verdict::keep;
    // Another installation's, or made on another machine whose processes cannot be seen from here.
    if (owner->installation != self.installation || owner->machine != self.machine)
        return Verdict::keep;
    return isAlive(*owner) ? Verdict::keep : Verdict::sweep;
}

bool HiddenCopies::isAlive(const Owner& owner)
{
    if (owner.pid <= 0)
        return false;
    if (QFile::exists(QStringLiteral("/proc/self/stat"))) {
        const std::optional<qint64> started = startOf(owner.pid);
        return started && (owner.started == 0 || *started == owner.started);
    }
    // No process table to read: whether the id is taken at all.
    return ::kill(pid_t(owner.pid), 0) == 0 || errno == EPERM;
}

std::optional<qint64> HiddenCopies::startOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold spaces and parentheses itself.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // From the state (field 3) on; the start time is field 22.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    bool read = false;
    const qint64 started = fields[19].toLongLong(&read);
    return read ? std::optional<qint64>(started) : std::nullopt;
}

} // namespace corvellane
