/*
 * Checks the import form before, during and after a copy, by clicking through a real one and by
 * setting phases by hand. The fixture scans a folder of two small JPEGs to the end before a sheet
 * is made, because the sheet's count and album name come from that session. From then on the sheet
 * follows the phase of the importer, which copies into a library in memory, and it keeps the
 * conversion choices in the settings. Widgets are found by object name, so renaming one in the
 * sheet breaks these tests.
 */
#include "ui/import/ImportSheet.h"

#include "import/ImportFixture.h"
#include "import/ImportSession.h"
#include "import/PhotosImport.h"
#include "platform/photos/MemoryPhotoService.h"
#include "support/TestClock.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace corvellane {
namespace {

using Phase = PhotosImport::Phase;

// One folder, one session and one importer per test, while the sheet can be made anew within a
// test to see what it remembers.
class ImportSheetTest : public test::ImportFixture
{
protected:
    void SetUp() override
    {
        ImportFixture::SetUp();
        folder = folderOnVolume(QStringLiteral("Holiday 2024"));
        for (const char* name : {"a.jpg", "b.jpg"}) {
            QImage image(16, 12, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            ASSERT_TRUE(image.save(folder + u'/' + QLatin1String(name), "JPEG"));
        }
        // With both keys gone, the form starts from its defaults: conversion off and, once it is
        // turned on, the mode fromJPEG.
        settings->remove(QString::fromLatin1(ImportSheet::convertKey));
        settings->remove(QString::fromLatin1(heicmode::settingKey));
        session = ImportSession::open(folder, *settings);
        session->scan();
        // The scan goes on in the background and needs the event loop to report its end, so the
        // loop hands over control until it is done.
        while (session->isScanning())
            test::TestClock::settle();
        window.resize(800, 600);
        window.show();
    }

    void TearDown() override
    {
        // The sheet uses the fixture's settings and the importer, so it goes before they do. The
        // QPointer is null if the sheet is already gone, and deleting null does nothing.
        delete sheet;
        ImportFixture::TearDown();
    }

    // The previous sheet is deleted first, so only one follows the importer, and the new one has
    // to read its choices from the settings.
    ImportSheet* openSheet()
    {
        delete sheet;
        sheet = new ImportSheet(*session, importer, *settings, &window);
        sheet->open();
        return sheet;
    }

    // Finds a widget by object name and type. A name that exists with another type counts as
    // missing, and the failure prints the name.
    template<class T = QWidget>
    T* child(const char* name) const
    {
        T* found = sheet->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    // Asks whether the widget would show with the sheet, so a hidden ancestor inside the sheet
    // counts but the state of the sheet itself does not.
    bool shown(const char* name) const { return child(name)->isVisibleTo(sheet); }

    QString folder;
    std::unique_ptr<ImportSession> session;
    // Declared before the importer, which is built on it, and so destroyed after it.
    MemoryPhotoService library;
    PhotosImport importer{library};
    QWidget window;
    QPointer<ImportSheet> sheet;
};

TEST_F(ImportSheetTest, TheFormOffersTheFolderAsAlbumAndRemembersTheConversion)
{
    openSheet();
    EXPECT_EQ(text("count"), QStringLiteral("Import 2 photos into the library"));
    EXPECT_EQ(child<QLineEdit>("album")->text(), QStringLiteral("Holiday 2024"));
    EXPECT_EQ(child<QLineEdit>("album")->placeholderText(), QStringLiteral("Album"));
    EXPECT_FALSE(child<QCheckBox>("convert")->isChecked());
    EXPECT_FALSE(shown("modes"));
    EXPECT_FALSE(shown("explanation"));
    EXPECT_TRUE(child<QPushButton>("import")->isDefault());

    child<QCheckBox>("convert")->click();
    EXPECT_TRUE(shown("modes"));
    EXPECT_TRUE(child<QAbstractButton>("fromJPEG")->isChecked());
    EXPECT_EQ(child<QAbstractButton>("keepRAW")->text(), QStringLiteral("RAW + HEIC"));
    EXPECT_EQ(text("explanation"), heicmode::explanation(HEICMode::fromJPEG));
    // The click both changes the explanation and stores the mode at once; no import is needed to
    // save it.
    child<QAbstractButton>("fromRAW")->click();
    EXPECT_EQ(text("explanation"), QStringLiteral("HEIC developed from the RAW file. Camera JPEGs stay on the disk."));
    EXPECT_EQ(settings->stringValue(QString::fromLatin1(heicmode::settingKey)), QStringLiteral("fromRAW"));
    // Turning the conversion off only hides the modes. The stored mode stays, ready for the next
    // time it is turned on.
    child<QCheckBox>("convert")->click();
    EXPECT_FALSE(shown("modes"));
    EXPECT_EQ(settings->stringValue(QString::fromLatin1(heicmode::settingKey)), QStringLiteral("fromRAW"));

    // A later sheet: the choices come back, the album is the folder's name again.
    child<QLineEdit>("album")->setText(QStringLiteral("Other"));
    // The conversion is turned on again so that the next sheet has a choice to restore. The album
    // text is changed for the opposite reason: it must not come back.
    child<QCheckBox>("convert")->click();
    // A button has no use for Escape, so the key travels up to the sheet, which closes.
    QTest::keyClick(child<QPushButton>("cancel"), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible()) << "Escape closes the form";
    openSheet();
    EXPECT_TRUE(child<QCheckBox>("convert")->isChecked());
    EXPECT_TRUE(child<QAbstractButton>("fromRAW")->isChecked());
    EXPECT_EQ(child<QLineEdit>("album")->text(), QStringLiteral("Holiday 2024"));
}

TEST_F(ImportSheetTest, ImportStartsOneCopyAndShowsItsOutcome)
{
    openSheet();
    // The blanks around the name are there to be trimmed: the outcome below reads "Album: Trip".
    child<QLineEdit>("album")->setText(QStringLiteral(" Trip "));
    QPushButton* start = child<QPushButton>("import");
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(start->isEnabled()) << "a second press cannot start a second copy";
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible()) << "the running copy cannot be dismissed";
    // The copy runs while the event loop turns, so the test waits up to ten seconds for the
    // finished phase. A single creation in the library then proves that the second press did
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return importer.phase().kind == Phase::Kind::finished; }, 10'000));
    EXPECT_EQ(library.creationCount, 1);
    EXPECT_EQ(text("imported"), QStringLiteral("Imported 2 photos"));
    EXPECT_TRUE(shown("albumUsed"));
    EXPECT_EQ(text("albumUsed"), QStringLiteral("Album: Trip"));
    // Without conversion and without failures these lines have nothing to report, so they are
    // hidden rather than shown with zeros.
    EXPECT_FALSE(shown("saved"));
    EXPECT_FALSE(shown("failures"));
    EXPECT_FALSE(shown("unconverted"));
    EXPECT_TRUE(child<QPushButton>("done")->isDefault());
    // Return reaches the sheet itself, which presses its default button, here "done".
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(importer.phase().kind, Phase::Kind::finished) << "closing resets nothing";
}

// The phases are set directly on the importer, so nothing is copied. This reaches states that a
// real copy of two good files would not.
TEST_F(ImportSheetTest, EveryPhaseIsDrawn)
{
    openSheet();
    importer.setPhase(Phase::running(0, 0));
    EXPECT_TRUE(shown("progress"));
    EXPECT_FALSE(shown("count"));
    // A QProgressBar whose minimum and maximum are both 0 shows a busy animation. With a total of
    // 0 the maximum is therefore held at 1, and the bar stays empty.
    EXPECT_EQ(child<QProgressBar>("progress")->maximum(), 1);
    EXPECT_EQ(child<QProgressBar>("progress")->value(), 0);
    EXPECT_EQ(text("counter"), QStringLiteral("0 / 0"));
    importer.setPhase(Phase::running(8, 17));
    EXPECT_EQ(text("counter"), QStringLiteral("8 / 17"));
    // A running copy refuses close() as it refuses Escape.
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());

    // Here 2 is the number of failed files, the empty string means no album, 5,000,000 is the
    // number of bytes saved and 1 the number of photos left unconverted. Each value appears in its
    // own line below, and the missing album hides its line.
    importer.setPhase(Phase::finished(3, 2, QString(), 5'000'000, 1));
    EXPECT_TRUE(shown("saved"));
    EXPECT_EQ(text("saved"), QStringLiteral("HEIC saved ") + ImportSheet::byteCount(5'000'000));
    EXPECT_TRUE(text("saved").contains(QStringLiteral("MB"))) << text("saved").toStdString();
    EXPECT_FALSE(shown("albumUsed"));
    EXPECT_EQ(text("failures"), QStringLiteral("2 files couldn't be imported and stay marked as to import."));
    EXPECT_EQ(text("unconverted"), QStringLiteral("1 photo was imported without conversion"));
    // Causes follow the count, one to a line, and their markup stays as typed.
    Phase withCauses = Phase::finished(3, 2, QString(), 0, 0);
    withCauses.failures = {QStringLiteral("Couldn't copy <b>a</b>.jpg: the disk is full."),
                           QStringLiteral("Couldn't copy b.jpg: permission denied.")};
    importer.setPhase(withCauses);
    EXPECT_EQ(text("failures"),
              QStringLiteral("2 files couldn't be imported and stay marked as to import.\n"
                             "Couldn't copy <b>a</b>.jpg: the disk is full.\n"
                             "Couldn't copy b.jpg: permission denied."));
    importer.setPhase(Phase::finished(3, 0, QString(), -40, 0));
    EXPECT_FALSE(shown("saved")) << "HEIC files larger than their sources save nothing";
    EXPECT_FALSE(shown("failures"));

    importer.setPhase(Phase::failure(QStringLiteral("The disk <b>is</b> full.")));
    EXPECT_TRUE(shown("failedTitle"));
    EXPECT_EQ(text("message"), QStringLiteral("The disk <b>is</b> full."));
    // A label left to detect the format itself would render the tags in the message instead of
    // showing them.
    EXPECT_EQ(child<QLabel>("message")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(child<QPushButton>("close")->isDefault());
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
}

} // namespace
} // namespace corvellane
