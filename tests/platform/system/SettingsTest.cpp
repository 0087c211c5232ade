/*
 * Checks a settings wrapper over QSettings against the file it writes and the log lines it
 * produces. Each fixture test opens a suite named after itself twice, through the wrapper and
 * through a plain QSettings, so a test can plant a value of the wrong type and then read it
 * through the typed getters. A blank line appended between two syncs forces values through the
 * text form, where number types are gone. Signal spies count the changes reported within one
 * instance and across instances of the same suite. The last test leaves the fixture and works on
 * the suite of the shared instance.
 */
#include "platform/system/Settings.h"
#include "platform/system/LogCapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>

using namespace corvellane;

namespace {

// Each test has a suite of its own, so tests run in one process do not see each other's keys.
class SettingsTest : public ::testing::Test
{
protected:
    // Members are built in the order of declaration, so this name must stay above raw and
    // settings, which both take it.
    QString application = QStringLiteral("test-")
        + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Writes behind the wrapper's back, as another tool or a damaged file would.
    QSettings raw{QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("xq.ardune"), application};
    // Declared before settings, so it is built earlier and destroyed later: the capture covers the
    // wrapper's whole life.
    LogCapture log;
    Settings settings{application};

    // QSettings objects of one process share what they parsed and re-read the file only
    // when its size changed: grow it by a blank line to make the next read parse the text.
    void rereadFromDisk()
    {
        // The first sync puts pending writes on disk, so the newline lands after them; the second
        // finds the file one byte larger and parses it again. A failed ASSERT leaves only this
        // helper, not the calling test.
        settings.sync();
        QFile file(raw.fileName());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n");
        file.close();
        settings.sync();
    }
};

} // namespace

TEST_F(SettingsTest, TypedValuesSurviveTheFile)
{
    // Entries that a plain comma-joined list could split or lose: one holds the separator, one is
    // empty, and one has a quote and a letter outside ASCII.
    const QStringList list{QStringLiteral("a"), QStringLiteral("b, c"), QString(), QStringLiteral("ü\"q")};
    const QVariantMap map{{QStringLiteral("count"), 3},
                          {QStringLiteral("name"), QStringLiteral("x, y")},
                          {QStringLiteral("nested"), QVariantMap{{QStringLiteral("on"), true}}}};
    settings.setBool(QStringLiteral("cull.showingStrip"), true);
    settings.setInt(QStringLiteral("grid.columns"), -42);
    settings.setDouble(QStringLiteral("grid.thumb"), 0.1);
    settings.setString(QStringLiteral("library.folder"), QStringLiteral("/photos/a, b"));
    // In QSettings' INI text a leading @ marks an encoded value, so a plain string that starts
    // with it has to come back unchanged.
    settings.setString(QStringLiteral("library.order"), QStringLiteral("@newest"));
    // Text that looks like a list must still come back as one string, brackets and quotes
    // included.
    settings.setString(QStringLiteral("library.json"), QStringLiteral("[\"looks\",\"like\",\"json\"]"));
    settings.setStringList(QStringLiteral("features.pinned"), list);
    // An empty list is a stored value and differs from an absent key: the read below passes a
    // default with one entry and must still get none.
    settings.setStringList(QStringLiteral("features.none"), {});
    settings.setMap(QStringLiteral("filters.state"), map);

    // Pass 0 reads what the setters left in memory. The reread at the end of the body makes pass 1
    // read the parsed text, and it runs once more before the checks after the loop.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "in memory" : "parsed from the file");
        EXPECT_TRUE(settings.boolValue(QStringLiteral("cull.showingStrip")));
        EXPECT_EQ(settings.intValue(QStringLiteral("grid.columns")), -42);
        // 0.1 has no exact binary form, so plain equality holds only if the text keeps enough
        // digits to give back the same double.
        EXPECT_EQ(settings.doubleValue(QStringLiteral("grid.thumb")), 0.1);
        EXPECT_EQ(settings.stringValue(QStringLiteral("library.folder")), "/photos/a, b");
        EXPECT_EQ(settings.stringValue(QStringLiteral("library.order")), "@newest");
        EXPECT_EQ(settings.stringValue(QStringLiteral("library.json")), "[\"looks\",\"like\",\"json\"]");
        EXPECT_EQ(settings.stringListValue(QStringLiteral("features.pinned")), list);
        EXPECT_EQ(settings.stringListValue(QStringLiteral("features.none"), {QStringLiteral("default")}),
                  QStringList());
        EXPECT_EQ(settings.mapValue(QStringLiteral("filters.state")), map);
        // An absent key gives the caller's default without a log line, since the log must be empty
        // at the end.
        EXPECT_EQ(settings.intValue(QStringLiteral("grid.missing"), 7), 7);
        rereadFromDisk();
    }
    // The INI text carries no type for a number, so a parsed -42 is a string. An int here would
    // mean that the values still came from memory.
    EXPECT_EQ(settings.rawValue(QStringLiteral("grid.columns")).typeId(), QMetaType::QString)
        << "the second pass must read what the file says";
    EXPECT_EQ(settings.status(), QSettings::NoError);
    EXPECT_TRUE(log->lines().isEmpty()) << log->lines().join('\n').toStdString();
}

TEST_F(SettingsTest, WrongTypeReadsAsTheDefaultWithOneLogLineAndKeepsTheStoredValue)
{
    // One stored value and one typed read of it. readsDefault returns true when the getter gave
    // back the default passed to it.
    struct Case
    {
        QVariant stored;
        std::function<bool(const Settings&)> readsDefault;
    };
    const QString key = QStringLiteral("library.value");
    const QStringList defaultList{QStringLiteral("default")};
    const QVariantMap defaultMap{{QStringLiteral("default"), 1}};
    // The numeric defaults differ from what a lenient conversion would give: 12.5 read as an int
    // must give 5, not 12 or 13. 99999999999 is beyond the int maximum of 2147483647, and nan is
    // refused although it parses as a double. The list and map rows cover text that is no JSON,
    // JSON of the other kind, elements of the wrong type and JSON cut short.
    const Case cases[] = {
        {QStringLiteral("abc"), [&](const Settings& s) { return s.intValue(key, 5) == 5; }},
        {QStringLiteral("12.5"), [&](const Settings& s) { return s.intValue(key, 5) == 5; }},
        {QStringLiteral("99999999999"), [&](const Settings& s) { return s.intValue(key, 5) == 5; }},
        {QStringLiteral("maybe"), [&](const Settings& s) { return s.boolValue(key, true); }},
        {QStringLiteral("1.5x"), [&](const Settings& s) { return s.doubleValue(key, 2.5) == 2.5; }},
        {QStringLiteral("nan"), [&](const Settings& s) { return s.doubleValue(key, 2.5) == 2.5; }},
        {QStringList{QStringLiteral("a"), QStringLiteral("b")},
         [&](const Settings& s) { return s.stringValue(key, QStringLiteral("d")) == "d"; }},
        {QStringLiteral("not json"),
         [&](const Settings& s) { return s.stringListValue(key, defaultList) == defaultList; }},
        {QStringLiteral("{\"a\":\"b\"}"),
         [&](const Settings& s) { return s.stringListValue(key, defaultList) == defaultList; }},
        {QStringLiteral("[1,2]"),
         [&](const Settings& s) { return s.stringListValue(key, defaultList) == defaultList; }},
        {QStringLiteral("[\"a\"]"), [&](const Settings& s) { return s.mapValue(key, defaultMap) == defaultMap; }},
        {QStringLiteral("{\"a\":"), [&](const Settings& s) { return s.mapValue(key, defaultMap) == defaultMap; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        raw.setValue(key, c.stored);
        // Emptied in each round, so the single line counted below comes from this row's read.
        log->clear();
        EXPECT_TRUE(c.readsDefault(settings));
        const QStringList lines = log->lines(u"settings");
        // Stops the test when there is no line, because the next check indexes the first one.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(key));
        // A failed read must leave the stored value alone; a getter that wrote its default back
        // would destroy it.
        EXPECT_EQ(settings.rawValue(key), c.stored);
    }
}

TEST_F(SettingsTest, GarbledFileReadsAsDefaults)
{
    // A good value goes in first, so the 7 expected below also shows that the old 140 is no longer
    // served from memory.
    settings.setInt(QStringLiteral("grid.thumb"), 140);
    settings.sync();
    // Truncated serialised variants, bytes that are not UTF-8, a broken section and NULs.
    static const char garbage[] = "[General]\ngrid.thumb=@Variant(\\0\\0\\0\\x7f\\xff)\n"
                                  "filters.state=@Variant(\\0\\0\\0\\b)\nlibrary.folder=\xff\xfe\n[broken\n\0\0=\n";
    QFile file(raw.fileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // sizeof counts past the NULs inside the text, where strlen would stop; minus one drops only
    // the terminator.
    file.write(garbage, sizeof garbage - 1);
    file.close();
    settings.sync();

    EXPECT_EQ(settings.intValue(QStringLiteral("grid.thumb"), 7), 7);
    EXPECT_EQ(settings.mapValue(QStringLiteral("filters.state")), QVariantMap());
    // The damaged entry must not block its key: a new write replaces it and reads back.
    settings.setInt(QStringLiteral("grid.thumb"), 150);
    EXPECT_EQ(settings.intValue(QStringLiteral("grid.thumb")), 150);
}

TEST_F(SettingsTest, ChangedIsEmittedOnlyForRealChanges)
{
    QSignalSpy changed(&settings, &Settings::changed);
    // Runs one write and returns how many signals it caused. No event loop runs before the count
    // is taken, so changed has to be emitted before the setter returns.
    const auto change = [&](const std::function<void()>& write) {
        const qsizetype before = changed.count();
        write();
        return changed.count() - before;
    };
    const QString key = QStringLiteral("grid.thumb");
    const QVariantMap map{{QStringLiteral("n"), 3}, {QStringLiteral("s"), QStringLiteral("t")}};

    // The steps build on each other: each write is compared with the value the earlier lines left
    // behind, so moving one changes the expected counts.
    EXPECT_EQ(change([&] { settings.setInt(key, 140); }), 1);
    EXPECT_EQ(change([&] { settings.setInt(key, 140); }), 0);
    EXPECT_EQ(change([&] { settings.setDouble(key, 140); }), 0) << "the same number";
    EXPECT_EQ(change([&] { settings.setString(key, QStringLiteral("140")); }), 1) << "a string now";
    EXPECT_EQ(change([&] { settings.setString(key, QStringLiteral("140")); }), 0);
    EXPECT_EQ(change([&] { settings.setStringList(key, {QStringLiteral("x")}); }), 1);
    EXPECT_EQ(change([&] { settings.setStringList(key, {QStringLiteral("x")}); }), 0);
    EXPECT_EQ(change([&] { settings.setMap(key, map); }), 1);
    EXPECT_EQ(change([&] { settings.setMap(key, map); }), 0);
    // The map now comes from the file's text, so the comparison must go by value and not by the
    // exact numeric type.
    rereadFromDisk();
    EXPECT_EQ(change([&] { settings.setMap(key, map); }), 0) << "numbers read back as another integer type";
    EXPECT_EQ(change([&] { settings.setRawValue(key, 7); }), 1);
    EXPECT_EQ(change([&] { settings.setRawValue(key, 7); }), 0);
    EXPECT_EQ(change([&] { settings.remove(key); }), 1);
    EXPECT_EQ(change([&] { settings.remove(key); }), 0);
    EXPECT_EQ(change([&] { settings.setBool(key, false); }), 1) << "an absent key is a change";
    // Each emission, those for removals included, carries the key as its first argument.
    for (const QList<QVariant>& arguments : changed)
        EXPECT_EQ(arguments.at(0).toString(), key);
}

TEST_F(SettingsTest, NotifierFollowsOneKey)
{
    SettingsNotifier* thumb = settings.notifier(QStringLiteral("grid.thumb"));
    // Asking twice for one key gives the same object, so listeners of a key share one notifier.
    EXPECT_EQ(settings.notifier(QStringLiteral("grid.thumb")), thumb);
    QSignalSpy thumbChanged(thumb, &SettingsNotifier::changed);

    settings.setDouble(QStringLiteral("grid.other"), 1);
    EXPECT_EQ(thumbChanged.count(), 0);
    settings.setDouble(QStringLiteral("grid.thumb"), 180);
    // The repeated 180 must not be passed on: the count stays at 1 until the removal makes it 2.
    settings.setDouble(QStringLiteral("grid.thumb"), 180);
    EXPECT_EQ(thumbChanged.count(), 1);
    settings.remove(QStringLiteral("grid.thumb"));
    EXPECT_EQ(thumbChanged.count(), 2);
}

TEST_F(SettingsTest, ChangesThroughAnotherInstanceReachThisOne)
{
    QSignalSpy changed(&settings, &Settings::changed);
    QSignalSpy keyChanged(settings.notifier(QStringLiteral("sync.deviceID")), &SettingsNotifier::changed);
    // A control: an instance of another suite must stay silent while the two of this suite
    // exchange changes.
    Settings other{QStringLiteral("another-suite")};
    QSignalSpy otherChanged(&other, &Settings::changed);
    {
        // The writer is gone before the counts of the others are read, and no event loop runs, so
        // its change has to arrive during the write itself.
        Settings writer{application};
        QSignalSpy writerChanged(&writer, &Settings::changed);
        writer.setString(QStringLiteral("sync.deviceID"), QStringLiteral("A1"));
        EXPECT_EQ(writerChanged.count(), 1);
    }
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(keyChanged.count(), 1);
    EXPECT_EQ(settings.stringValue(QStringLiteral("sync.deviceID")), "A1");
    EXPECT_EQ(otherChanged.count(), 0);

    // A removal through this instance counts once as well; a broadcast that also came back to its
    // sender would give 3.
    settings.remove(QStringLiteral("sync.deviceID"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(keyChanged.count(), 2);
}

TEST(Settings, SharedInstanceHearsChangesToTheProgramsSuite)
{
    Settings& shared = Settings::shared();
    EXPECT_EQ(&Settings::shared(), &shared);
    EXPECT_EQ(shared.application(), "corvellane");
    // A value no earlier test of this process can have left, so the write is a change.
    const QString key = QStringLiteral("test.sharedInstanceHears");
    const QString value = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSignalSpy changed(&shared, &Settings::changed);
    // A temporary without a suite name writes to the program's own suite, which the shared
    // instance has open too.
    Settings().setString(key, value);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), key);
    EXPECT_EQ(shared.stringValue(key), value);
    // This suite is not named after a test, so the key is taken out again.
    shared.remove(key);
}
