#include "photos/WriteJournal.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace corvellane {
namespace {

// What the next start reads, from a copy: opening a journal writes it whole.
QSet<QString> readBack(const QString& path)
{
    const QString copy = path + QStringLiteral(".read");
    QFile::remove(copy);
    if (QFileInfo::exists(path) && !QFile::copy(path, copy))
        return {QStringLiteral("(not copied)")};
    WriteJournal journal(QStringLiteral("test write(s)"));
    journal.open(copy);
    return journal.unfinished();
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class WriteJournalTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("unfinished"));
};

TEST_F(WriteJournalTest, AFileOfOneIdentifierALineIsReadAsUnfinished)
{
    // As earlier versions wrote it, and as a line cut short by a kill leaves it.
    ASSERT_TRUE(writeFile(path, "A/L0/001\n  B/L0/001 \n\nC/L0/001\nC/L0/001\nD/L0"));
    EXPECT_EQ(readBack(path),
              (QSet<QString>{QStringLiteral("A/L0/001"), QStringLiteral("B/L0/001"), QStringLiteral("C/L0/001"),
                             QStringLiteral("D/L0")}));
}

// The file read after the program ended at any moment names exactly the
// photos whose writes were pending then: those an earlier run left and this
// run has not seen to, those owed, and this run's queued and unfinished ones.
TEST_F(WriteJournalTest, WhatIsReadBackIsWhatWasPendingWhenTheRunEnded)
{
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C"), d = QStringLiteral("D"),
                  e = QStringLiteral("E");
    ASSERT_TRUE(writeFile(path, "A\nB\n"));
    WriteJournal journal(QStringLiteral("test write(s)"));
    journal.setCompaction(1000, 1000); // lines are only appended here
    journal.open(path);
    ASSERT_EQ(journal.unfinished(), (QSet<QString>{a, b}));

    journal.note({a, c, c}, 1); // A queued again, C twice
    EXPECT_EQ(readBack(path), (QSet<QString>{a, b, c}));
    journal.forget({a, b}); // the earlier run's: seen to
    EXPECT_EQ(readBack(path), (QSet<QString>{a, c})) << "A's write of this run is still queued";
    journal.note({a, c, d}, -1); // D never began here: its end changes nothing
    EXPECT_EQ(readBack(path), (QSet<QString>{c}));
    journal.owe({d, e});
    journal.owe({d});
    EXPECT_EQ(readBack(path), (QSet<QString>{c, d, e}));
    EXPECT_EQ(journal.unfinished(), (QSet<QString>{d, e}));
    journal.forget({d, e});
    journal.note({c}, -1);
    EXPECT_FALSE(QFileInfo::exists(path)) << "nothing pending: no file";
    journal.note({e}, 1);
    EXPECT_EQ(readBack(path), (QSet<QString>{e}));
}

// Notes are appended, so the file grows with what happens; it is written
// whole again before it outgrows what it names, and stays readable.
TEST_F(WriteJournalTest, AppendedLinesAreCompactedOnceTheyOutgrowWhatTheyName)
{
    WriteJournal journal(QStringLiteral("test write(s)"));
    journal.setCompaction(8, 2);
    journal.open(path);
    QStringList held;
    for (int i = 0; i < 5; ++i)
        held.append(QStringLiteral("held-%1").arg(i));
    journal.note(held, 1);
    qint64 largest = 0;
    for (int round = 0; round < 200; ++round) {
        const QString passing = QStringLiteral("passing-%1").arg(round);
        journal.note({passing}, 1);
        largest = std::max(largest, QFileInfo(path).size());
        journal.note({passing}, -1);
        largest = std::max(largest, QFileInfo(path).size());
    }
    QSet<QString> expected(held.cbegin(), held.cend());
    EXPECT_EQ(readBack(path), expected);
    // Never more than the bound's lines of about 13 bytes beyond the five named.
    EXPECT_LT(largest, 5 * 12 + (2 * 6 + 2) * 14);
    journal.note(held, -1);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".partial")));
}

// Which photos are owed for a refusal is read back whether the lines were
// appended or the file written whole, and ends with the refusal or the note.
TEST_F(WriteJournalTest, RefusalsAreReadBackUntilTheyEnd)
{
    const auto refusedIn = [](const QString& file) {
        const QString copy = file + QStringLiteral(".read");
        QFile::remove(copy);
        if (QFileInfo::exists(file) && !QFile::copy(file, copy))
            return QSet<QString>{QStringLiteral("(not copied)")};
        WriteJournal read(QStringLiteral("test write(s)"));
        read.open(copy);
        return read.refused();
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "written whole" : "appended");
        QFile::remove(path);
        WriteJournal journal(QStringLiteral("test write(s)"));
        journal.setCompaction(whole ? 1 : 1000, whole ? 1 : 1000);
        journal.open(path);
        journal.owe({a});
        journal.note({b}, 1);
        journal.oweRefused({a, b, c}); // A owed already, B's write still running
        EXPECT_EQ(readBack(path), (QSet<QString>{a, b, c}));
        EXPECT_EQ(refusedIn(path), (QSet<QString>{a, b, c}));
        journal.refusalsOver({b}); // landed: owed still, not refused
        journal.forget({c});
        EXPECT_EQ(readBack(path), (QSet<QString>{a, b}));
        EXPECT_EQ(refusedIn(path), (QSet<QString>{a}));
        journal.forget({a, b});
        journal.note({b}, -1);
        EXPECT_FALSE(QFileInfo::exists(path));
        journal.owe({c}); // owed again, for another cause
        EXPECT_EQ(refusedIn(path), QSet<QString>{}) << "an ended refusal does not come back";
        journal.forget({c});
    }
}

// The stars a photo's write may land over outlive the run for as long as the
// file names the photo, whether appended or written whole: noted with a write
// queued, kept when its refusal ends with a landing, replaced by the last
// noted; a retry noting the same adds no line, and they go with the photo.
TEST_F(WriteJournalTest, WhatAWriteMayLandOverIsReadBackWhileThePhotoIsNamed)
{
    const auto overIn = [](const QString& file) {
        const QString copy = file + QStringLiteral(".read");
        QFile::remove(copy);
        if (QFileInfo::exists(file) && !QFile::copy(file, copy))
            return QHash<QString, SidecarStarSets>{{QStringLiteral("(not copied)"), {}}};
        WriteJournal read(QStringLiteral("test write(s)"));
        read.open(copy);
        return read.over();
    };
    StarSet threeOrFive = StarSet::of(3);
    threeOrFive.insert(5);
    const QString a = QStringLiteral("A/L0/001"), b = QStringLiteral("B/L0/001"), c = QStringLiteral("C/L0/001");
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "written whole" : "appended");
        QFile::remove(path);
        WriteJournal journal(QStringLiteral("test write(s)"));
        journal.setCompaction(whole ? 1 : 1000, whole ? 1 : 1000);
        journal.open(path);
        journal.oweRefused({a, b}, {{a, StarSet::of(3)}, {b, StarSet::of(0)}});
        journal.oweRefused({a}, {{a, threeOrFive}});
        EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{a, threeOrFive}, {b, StarSet::of(0)}}));
        const qint64 size = QFileInfo(path).size();
        journal.oweRefused({a}, {{a, threeOrFive}});
        EXPECT_EQ(QFileInfo(path).size(), size) << "a retry refused again";
        // A write of b landed: owed still until seen to, over the stars it
        // left, noted as the library notes a landing (the stars, then the
        // end of the refusal) and read back as a kill right after leaves it.
        journal.noteOver({{b, StarSet::of(4)}});
        journal.refusalsOver({b});
        EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{a, threeOrFive}, {b, StarSet::of(4)}}));
        journal.oweRefused({b}); // refused again, by a write that noted nothing
        EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{a, threeOrFive}, {b, StarSet::of(4)}}));
        // A new judgement's write, noted with it; one the file does not name takes no line.
        journal.noteOver({{QStringLiteral("NOT/L0/001"), StarSet::of(1)}});
        journal.note({c}, 1, {{c, StarSet::of(2)}});
        EXPECT_EQ(overIn(path),
                  (QHash<QString, SidecarStarSets>{{a, threeOrFive}, {b, StarSet::of(4)}, {c, StarSet::of(2)}}));
        journal.note({c}, -1);
        journal.forget({a});
        EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{b, StarSet::of(4)}}));
        journal.note({c}, 1); // named again: what it was noted over before says nothing now
        EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{b, StarSet::of(4)}}));
        journal.note({c}, -1);
        journal.forget({b});
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    // A line cut short by a kill says nothing, nor does one of no star.
    ASSERT_TRUE(writeFile(path, "!" + a.toUtf8() + "\n" + a.toUtf8() + "\n=2"));
    EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{}));
    EXPECT_EQ(readBack(path), QSet<QString>{a});
    ASSERT_TRUE(writeFile(path, "!" + a.toUtf8() + "\n" + a.toUtf8() + "\n=08" + a.toUtf8() + "\n=40" + a.toUtf8()));
    EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{a, StarSet::of(3)}}));
}

// A RAW+JPEG pair whose sidecars held other stars is noted sidecar by sidecar,
// in a line no earlier version takes for what its write may land over: it
// reads as a photo no write names. Lines of one set read as before, for
// both sidecars.
TEST_F(WriteJournalTest, APairsStarsAreNotedSidecarBySidecar)
{
    const auto overIn = [](const QString& file) {
        const QString copy = file + QStringLiteral(".read");
        QFile::remove(copy);
        if (QFileInfo::exists(file) && !QFile::copy(file, copy))
            return QHash<QString, SidecarStarSets>{{QStringLiteral("(not copied)"), {}}};
        WriteJournal read(QStringLiteral("test write(s)"));
        read.open(copy);
        return read.over();
    };
    const QString pair = QStringLiteral("0A/L0/001"), alone = QStringLiteral("B/L0/001");
    StarSet threeOrFive = StarSet::of(3);
    threeOrFive.insert(5);
    const SidecarStarSets split{StarSet::of(1), threeOrFive};
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "written whole" : "appended");
        QFile::remove(path);
        WriteJournal journal(QStringLiteral("test write(s)"));
        journal.setCompaction(whole ? 1 : 1000, whole ? 1 : 1000);
        journal.open(path);
        journal.oweRefused({pair, alone}, {{pair, split}, {alone, StarSet::of(3)}});
        EXPECT_TRUE(contents(path).contains("=02:28" + pair.toUtf8() + "\n"));
        EXPECT_TRUE(contents(path).contains("=08" + alone.toUtf8() + "\n"));
        EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{pair, split}, {alone, StarSet::of(3)}}));
        // Landed in one sidecar: both sets take the stars, and the line is of one set again.
        journal.noteOver({{pair, threeOrFive}});
        EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{pair, threeOrFive}, {alone, StarSet::of(3)}}));
        journal.forget({pair, alone});
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    // Cut short, or of no star for one sidecar: the line says nothing.
    const QByteArray id = pair.toUtf8();
    ASSERT_TRUE(writeFile(path, id + "\n=08" + id + "\n=02:" + "\n=02:00" + id + "\n=02:2"));
    EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{pair, StarSet::of(3)}}));
    ASSERT_TRUE(writeFile(path, id + "\n=02:08" + id + "\n"));
    EXPECT_EQ(readBack(path), QSet<QString>{pair}) << "no photo more";
    EXPECT_EQ(overIn(path), (QHash<QString, SidecarStarSets>{{pair, SidecarStarSets(StarSet::of(1), StarSet::of(3))}}));
}

// A photo owed for a refusal is sent again round after round while the cause
// lasts: those sends add nothing to the file, which names the photo all the
// same. Once it is owed no more, a send still under way is noted on its own
// until it ends, whether the lines are appended or the file written whole.
TEST_F(WriteJournalTest, RetriesOfAnOwedPhotoAddNothingToTheFile)
{
    const QString owed = QStringLiteral("OWED/L0/001"), other = QStringLiteral("OTHER/L0/001");
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "written whole" : "appended");
        QFile::remove(path);
        WriteJournal journal(QStringLiteral("test write(s)"));
        journal.setCompaction(whole ? 1 : 1000, whole ? 1 : 1000);
        journal.open(path);
        journal.note({owed, other}, 1);
        journal.oweRefused({owed});
        journal.note({owed}, -1);
        const qint64 size = QFileInfo(path).size();
        for (int round = 0; round < 100; ++round) {
            journal.note({owed}, 1);
            journal.note({owed}, -1);
        }
        EXPECT_EQ(QFileInfo(path).size(), size) << "a hundred retries";
        EXPECT_EQ(readBack(path), (QSet<QString>{owed, other}));

        journal.note({owed}, 1); // a retry under way when it is owed no more
        journal.forget({owed});
        EXPECT_EQ(readBack(path), (QSet<QString>{owed, other})) << "its send is still out";
        journal.note({owed}, -1);
        EXPECT_EQ(readBack(path), QSet<QString>{other});
        journal.note({other}, -1);
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// Read in the background so a start's window shows at once: a note made
// while the read is under way waits for it, and lands on what it found; a
// journal gone before its read ended leaves the file whole for the next.
TEST_F(WriteJournalTest, NotesMadeWhileTheFileIsReadInTheBackgroundFollowWhatItHeld)
{
    // Large enough that the read is still under way when the notes come.
    QByteArray bytes;
    QSet<QString> left;
    for (int i = 0; i < 20000; ++i) {
        const QString id = QStringLiteral("EARLIER-%1/L0/001").arg(i);
        left.insert(id);
        bytes += "+" + id.toUtf8() + "\n!" + id.toUtf8() + "\n+" + id.toUtf8() + "\n-" + id.toUtf8() + "\n";
    }
    const QString seen = QStringLiteral("EARLIER-7/L0/001"), queued = QStringLiteral("NEW/L0/001"),
                  refused = QStringLiteral("REFUSED/L0/001");
    for (const bool noted : {true, false}) {
        SCOPED_TRACE(noted ? "notes at once" : "gone at once");
        ASSERT_TRUE(writeFile(path, bytes));
        QSet<QString> expected = left;
        {
            WriteJournal journal(QStringLiteral("test write(s)"));
            journal.open(path, WriteJournal::Reading::inBackground);
            if (noted) {
                journal.forget({seen});
                journal.note({queued}, 1);
                journal.oweRefused({refused});
                expected.remove(seen);
                expected.insert(queued);
                expected.insert(refused);
                EXPECT_EQ(journal.unfinished().size(), left.size()) << "the owed photos of the earlier run, one gone";
                EXPECT_TRUE(journal.refused().contains(refused));
                EXPECT_FALSE(journal.refused().contains(seen));
            }
        }
        const QSet<QString> back = readBack(path);
        EXPECT_EQ(back.size(), expected.size());
        EXPECT_TRUE(back == expected) << "the photos read back at the next start";
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".partial")));
    }
}

TEST_F(WriteJournalTest, AFileOfThisFormIsWrittenWholeWhenOpened)
{
    ASSERT_TRUE(writeFile(path, "+A\n+B\n-A\n+C\n+C\n-C\n-X\n"));
    WriteJournal journal(QStringLiteral("test write(s)"));
    journal.open(path);
    EXPECT_EQ(journal.unfinished(), (QSet<QString>{QStringLiteral("B"), QStringLiteral("C")}));
    // One identifier a line again: an earlier version of the program reads it too.
    QList<QByteArray> lines = contents(path).trimmed().split('\n');
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QList<QByteArray>{"B", "C"}));
}

} // namespace
} // namespace corvellane
