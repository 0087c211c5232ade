#include "ui/update/UpdateSheet.h"

#include "support/TestHttpsServer.h"
#include "ui/common/Spinner.h"
#include "ui/support/ProgramAppearance.h"
#include "update/UpdateCheck.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using test::TestCertificate;
using test::TestHttpsServer;

class UpdateSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestCertificate::shared())
            GTEST_SKIP() << "no openssl command to make a test certificate";
        check.setBuildVersion(QStringLiteral("1.4.2"));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(TestCertificate::shared()->certificate);
        check.setSslConfiguration(trusting);
        window.resize(800, 600);
        window.show();
    }

    // Opens the sheet as the main window does and lets a check run to its end
    // against a server that sends `version`.
    void checkFinding(const QByteArray& version)
    {
        server = std::make_unique<TestHttpsServer>(&*TestCertificate::shared(), [version](const QByteArray&) {
            return TestHttpsServer::response(
                "200 OK", R"({"version":")" + version + R"(","page":"https://corvellane.example.org/download"})");
        });
        check.setManifest(server->url(QStringLiteral("/wersja.json")));
        check.check();
        sheet = new UpdateSheet(check, &window, [this](const QUrl& url) {
            opened.append(url);
            return browserOpens;
        });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        ASSERT_TRUE(QTest::qWaitFor([this] { return check.state() != UpdateCheck::State::checking; }, 20'000));
    }

    QLabel* text(const char* name) const { return sheet->findChild<QLabel*>(QLatin1String(name)); }
    QPushButton* button(const char* name) const { return sheet->findChild<QPushButton*>(QLatin1String(name)); }

    UpdateCheck check;
    QWidget window;
    std::unique_ptr<TestHttpsServer> server;
    QPointer<UpdateSheet> sheet;
    QList<QUrl> opened;
    bool browserOpens = true;
};

TEST_F(UpdateSheetTest, ShowsCheckingWhileTheManifestIsAwaited)
{
    TestHttpsServer silent(&*TestCertificate::shared(), [](const QByteArray&) { return QByteArray(); });
    check.setManifest(silent.url(QStringLiteral("/wersja.json")));
    check.check();
    UpdateSheet shown(check, &window);
    shown.open();
    EXPECT_EQ(shown.width(), 340);
    EXPECT_EQ(shown.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(shown.findChild<QLabel*>(QStringLiteral("title"))->isVisible());
    EXPECT_EQ(shown.findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Update"));
    EXPECT_TRUE(shown.findChild<QLabel*>(QStringLiteral("checking"))->isVisible());
    EXPECT_EQ(shown.findChild<QLabel*>(QStringLiteral("checking"))->text(), QStringLiteral("Checking\u2026"));
    EXPECT_TRUE(shown.findChild<Spinner*>()->isSpinning());
    EXPECT_FALSE(shown.findChild<QPushButton*>(QStringLiteral("openPage"))->isVisible());
    EXPECT_TRUE(shown.findChild<QPushButton*>(QStringLiteral("close"))->isVisible());
}

TEST_F(UpdateSheetTest, ANewerVersionOffersItsPageAndReturnOpensIt)
{
    checkFinding("1.10");
    ASSERT_EQ(check.state(), UpdateCheck::State::available);
    EXPECT_FALSE(text("checking")->isVisible());
    EXPECT_TRUE(text("available")->isVisible());
    EXPECT_EQ(text("available")->text(), QStringLiteral("Version 1.10 is out. You have 1.4.2."));
    EXPECT_EQ(text("instruction")->text(),
              QStringLiteral("Download the new source, unpack it and start it with scripts/run, in place of the "
                             "previous one. Your folders, judgements and settings stay."));
    EXPECT_TRUE(text("instruction")->isVisible());
    EXPECT_FALSE(text("current")->isVisible());
    EXPECT_FALSE(text("failure")->isVisible());
    EXPECT_TRUE(button("openPage")->isVisible());
    EXPECT_EQ(button("openPage")->text(), QStringLiteral("Open the download page"));

    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://corvellane.example.org/download"))});
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_FALSE(check.isPresenting());
}

// Where no browser opens, the sheet stays and says so, with the page's address
// at hand; once a browser opens it, the sheet goes as usual.
TEST_F(UpdateSheetTest, WithoutABrowserTheSheetStaysWithTheAddressToCopy)
{
    browserOpens = false;
    checkFinding("1.10");
    ASSERT_EQ(check.state(), UpdateCheck::State::available);
    const QString page = QStringLiteral("https://corvellane.example.org/download");

    QTest::mouseClick(button("openPage"), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(page)});
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(check.isPresenting());
    ASSERT_TRUE(text("noBrowser") && button("copyAddress"));
    EXPECT_TRUE(text("noBrowser")->isVisible());
    EXPECT_EQ(text("noBrowser")->text(),
              QStringLiteral("No web browser could be opened. The download page is at this address:"));
    auto* address = sheet->findChild<QLineEdit*>(QStringLiteral("address"));
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->isVisible());
    EXPECT_TRUE(address->isReadOnly());
    EXPECT_EQ(address->text(), page);
    EXPECT_EQ(address->selectedText(), page);
    // The sheet is as tall as what it now shows.
    EXPECT_GE(sheet->height(), button("copyAddress")->mapTo(sheet, QPoint(0, button("copyAddress")->height())).y());

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(button("copyAddress"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), page);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());

    browserOpens = true;
    QTest::mouseClick(button("openPage"), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_FALSE(check.isPresenting());
}

TEST_F(UpdateSheetTest, Picture)
{
    const QString out = qEnvironmentVariable("CORVELLANE_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "scripts/screenshots runs this";
    const test::ProgramAppearance look;
    checkFinding("1.10");
    QTest::qWait(200);
    QDir().mkpath(out);
    EXPECT_TRUE(sheet->grab().save(QDir(out).filePath(QStringLiteral("update-sheet.png"))));
}

TEST_F(UpdateSheetTest, TheLatestVersionNamesTheInstalledOneAndReturnDoesNothing)
{
    checkFinding("1.4.2");
    ASSERT_EQ(check.state(), UpdateCheck::State::current);
    EXPECT_TRUE(text("current")->isVisible());
    EXPECT_EQ(text("current")->text(), QStringLiteral("You have the latest version (1.4.2)."));
    EXPECT_FALSE(button("openPage")->isVisible());
    EXPECT_FALSE(button("close")->autoDefault());

    button("close")->setFocus();
    QTest::keyClick(button("close"), Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(check.isPresenting());

    QTest::mouseClick(button("close"), Qt::LeftButton);
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_FALSE(check.isPresenting());
}

TEST_F(UpdateSheetTest, AFailedCheckShowsTheMessageInOrange)
{
    server = std::make_unique<TestHttpsServer>(
        &*TestCertificate::shared(), [](const QByteArray&) { return TestHttpsServer::response("404 Not Found", {}); });
    check.setManifest(server->url(QStringLiteral("/wersja.json")));
    check.check();
    UpdateSheet shown(check, &window);
    shown.open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return check.state() == UpdateCheck::State::failed; }, 20'000));
    auto* failure = shown.findChild<QLabel*>(QStringLiteral("failure"));
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), QStringLiteral("Couldn't check. Network or server \u2014 try again later."));
    EXPECT_EQ(failure->palette().color(QPalette::WindowText).red(), 255);
    EXPECT_FALSE(shown.findChild<QLabel*>(QStringLiteral("checking"))->isVisible());
    EXPECT_FALSE(shown.findChild<QPushButton*>(QStringLiteral("openPage"))->isVisible());
}

TEST_F(UpdateSheetTest, ServerTextIsShownAsPlainCappedText)
{
    checkFinding("2.0<img src=x><b>" + QByteArray(200, '9') + "</b>");
    ASSERT_EQ(check.state(), UpdateCheck::State::available);
    QLabel* available = text("available");
    EXPECT_EQ(available->textFormat(), Qt::PlainText);
    EXPECT_TRUE(available->text().startsWith(QStringLiteral("Version 2.0<img src=x><b>9")));
    EXPECT_TRUE(available->text().endsWith(QStringLiteral("\u2026 is out. You have 1.4.2.")));
    EXPECT_LT(available->text().size(), 80);
}

TEST_F(UpdateSheetTest, ABuildWithoutVersionNamesQuestionMark)
{
    check.setBuildVersion(QString());
    checkFinding("0.2");
    ASSERT_EQ(check.state(), UpdateCheck::State::available);
    EXPECT_EQ(text("available")->text(), QStringLiteral("Version 0.2 is out. You have ?."));
}

} // namespace
} // namespace corvellane
