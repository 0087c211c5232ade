/*
 * Checks how temporary copies of photos are named and cleaned up: a hidden name carries its owner,
 * ownerOf reads that owner back, and verdict decides from the name, its age and the asking process
 * whether the copy is kept or swept. The sweeping test starts from its own owner and alters fields
 * of it, so that a case turns on the one field it names. It runs cat as a second process, which
 * has to be on the path.
 */
#include "platform/photos/HiddenCopies.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace corvellane {
namespace {

TEST(HiddenCopies, ANameSaysWhoseCopyItIsAndKeepsThePhotosExtension)
{
    // The fields in order: installation, machine, process id and process start. Id and start
    // belong together, since the system gives a process id out again.
    const HiddenCopies::Owner owner{QStringLiteral("0123456789abcdef"), QStringLiteral("89abcdef"), 4242, 987654};
    const QString name = HiddenCopies::nameFor(owner, QStringLiteral("IMG_0042.CR3"));
    EXPECT_TRUE(name.startsWith(u'.')) << "no scan may adopt it";
    EXPECT_TRUE(name.endsWith(QStringLiteral(".CR3")));
    EXPECT_EQ(HiddenCopies::ownerOf(name), owner);
    // The same owner and photo give another name at the second call, so two copies of one photo
    // made by one process do not collide.
    EXPECT_NE(HiddenCopies::nameFor(owner, QStringLiteral("IMG_0042.CR3")), name);
    // An extension such as ä is not carried over; the copy ends in .part instead.
    EXPECT_TRUE(HiddenCopies::nameFor(owner, QStringLiteral("odd.ä")).endsWith(QStringLiteral(".part")));
}

TEST(HiddenCopies, AnInstallationKeepsItsIdInItsDataFolder)
{
    QTemporaryDir data;
    QTemporaryDir other;
    const HiddenCopies::Owner first = HiddenCopies::ofThisProcess(data.path());
    EXPECT_EQ(first.installation.size(), 16);
    EXPECT_EQ(first.pid, qint64(::getpid()));
    EXPECT_EQ(first.started, HiddenCopies::startOf(::getpid()).value_or(-1));
    EXPECT_TRUE(HiddenCopies::isAlive(first));
    EXPECT_EQ(HiddenCopies::ofThisProcess(data.path()), first);
    EXPECT_NE(HiddenCopies::ofThisProcess(other.path()).installation, first.installation);
}

// A start sweeps only what a process of its own installation on its own machine
// left and no longer runs: another installation's copies, one made on another
// machine or one a living process holds may be on their way to their names.
TEST(HiddenCopies, AStartSweepsOnlyWhatItsOwnDeadProcessesLeft)
{
    QTemporaryDir data;
    const HiddenCopies::Owner self = HiddenCopies::ofThisProcess(data.path());
    // A real second process: alive while it waits for its input, then gone.
    QProcess other;
    // Without arguments cat reads its input until that closes, so it lives exactly as long as the
    // test holds the write channel open.
    other.start(QStringLiteral("cat"), {});
    ASSERT_TRUE(other.waitForStarted());
    HiddenCopies::Owner living = self;
    living.pid = other.processId();
    living.started = HiddenCopies::startOf(living.pid).value_or(0);
    ASSERT_GT(living.started, 0);
    HiddenCopies::Owner reused = self; // our process id, but the start of another process
    reused.started += 1;
    // Built from the dead owner, not from self: with a living process the copy would be kept
    // anyway, and the foreign installation would prove nothing.
    HiddenCopies::Owner otherInstallation = reused;
    otherInstallation.installation = QStringLiteral("fedcba9876543210");
    HiddenCopies::Owner otherMachine = reused;
    otherMachine.machine
        = self.machine == QStringLiteral("00000000") ? QStringLiteral("11111111") : QStringLiteral("00000000");
    const auto name
        = [](const HiddenCopies::Owner& owner) { return HiddenCopies::nameFor(owner, QStringLiteral("IMG_1.jpg")); };
    const QString livingName = name(living);
    const QString earlier = QStringLiteral(".corvellane-import-0123456789abcdef0123456789abcdef.jpg");
    // The limit for names without an owner. The cases below use it as it stands and expect a
    // sweep, so the limit itself counts as old enough.
    const double day = HiddenCopies::unownedAge;
    using V = HiddenCopies::Verdict;
    const struct
    {
        const char* what;
        QString name;
        double age;
        V verdict;
    } cases[] = {
        {"this process's own", name(self), day * 2, V::keep},
        {"a living process's of this installation", livingName, day * 2, V::keep},
        {"a dead process's whose id was given again", name(reused), 0, V::sweep},
        {"another installation's", name(otherInstallation), day * 2, V::keep},
        {"another machine's", name(otherMachine), day * 2, V::keep},
        {"an earlier version's, fresh", earlier, 60, V::keep},
        {"an earlier version's, a day old", earlier, day, V::sweep},
        {"a file of another program", QStringLiteral(".corvellane-import-mine.part"), day * 2, V::keep},
        {"a name almost ours", earlier + QStringLiteral(".jpg"), day * 2, V::keep},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HiddenCopies::verdict(c.name, c.age, self), c.verdict) << c.what;

    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished());
    // The name is the one kept above, now with age 0: for a copy with an owner the end of its
    // process decides, not its age.
    EXPECT_EQ(HiddenCopies::verdict(livingName, 0, self), V::sweep) << "its process has ended";
}

} // namespace
} // namespace corvellane
