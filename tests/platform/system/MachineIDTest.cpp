#include "platform/system/MachineID.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

// The first file holding an ID gives it; a system without one (no file, or
// one not yet through its first boot) has none, and its hash is empty too.
TEST(MachineIDTest, TheFirstFileHoldingAnIDGivesIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&dir](const char* name, const QByteArray& content) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    };
    const QString systemd = file("machine-id", "0123456789ABCDEF0123456789abcdef\n");
    const QString dbus = file("dbus", "fedcba9876543210fedcba9876543210\n");
    const QString unset = file("unset", "uninitialized\n");
    const QString missing = dir.filePath(QStringLiteral("missing"));

    EXPECT_EQ(MachineID::read({systemd, dbus}), QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(MachineID::read({missing, unset, dbus}), QStringLiteral("fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(MachineID::read({missing, unset}), QString());
    EXPECT_EQ(MachineID::hashed("key", {missing}), QString());

    const QString hashed = MachineID::hashed("key", {systemd});
    EXPECT_EQ(hashed.size(), 32);
    EXPECT_FALSE(hashed.contains(QStringLiteral("0123456789abcdef")));
    EXPECT_EQ(MachineID::hashed("key", {systemd}), hashed);
    EXPECT_NE(MachineID::hashed("other", {systemd}), hashed);
    EXPECT_NE(MachineID::hashed("key", {dbus}), hashed);
}

} // namespace
} // namespace corvellane
