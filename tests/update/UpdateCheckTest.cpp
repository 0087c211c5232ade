/*
 * These tests pin down how an update check compares version numbers, cleans text for display, and
 * turns a server's answer into one of the outcomes available, current or failed. The pure
 * functions are tested directly. The network tests share a fixture that gives a checker a fixed
 * build version of 1.4.2 and trust in a test certificate, then point it at a local HTTPS server
 * whose handler picks the raw response. Each of those tests starts a check, waits until its state
 * leaves checking, and reads the results and often the requests the server saw. The time limit is
 * tested with a controllable clock that has to exist before the check starts.
 */
#include "update/UpdateCheck.h"

#include "support/TestClock.h"
#include "support/TestHttpsServer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using test::TestCertificate;
using test::TestHttpsServer;

TEST(UpdateCheckVersions, ComparesDottedNumbersPositionByPosition)
{
    struct Case
    {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    // Whatever cannot be read as a number, including the "?" of an unknown build, falls back to 0
    // instead of failing. A minus sign is still honoured: -1.5 against "?" compares -1 with 0 and
    // is not newer.
    const Case cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.0", false},
        {"1.2.1", "1.2.0", true},
        {"1.4.2", "1.4.2", false},
        {"2.0b1", "2.0", false}, // "0b1" is not a number and counts as 0
        {"2.0.1b", "2.0", false},
        {"1..3", "1.2", true}, // empty pieces are dropped: 1.3 against 1.2
        {".1.", "0.9", true},
        {"1.0", "?", true},
        {"0.0.1", "?", true},
        {"-1.5", "?", false},
        {"", "?", false},
        {"", "0", false},
        {"+2", "1", true},
        {"+-2", "1", false}, // not a number: 0
        {"-0", "0", false},
        {" 2", "1", false}, // spaces make a piece no number
        {"9223372036854775807", "9223372036854775806", true},
        {"9223372036854775808", "1", false}, // beyond 64 bits: 0
        {"1.\u0662", "1.1", false}, // only ASCII digits count
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateCheck::isNewer(QString::fromUtf8(c.candidate), QString::fromUtf8(c.installed)), c.newer)
            << c.candidate << " against " << c.installed;
}

TEST(UpdateCheckVersions, InstalledVersionComesFromTheBuildOrReadsAsQuestionMark)
{
    UpdateCheck check;
    // A fresh object already carries the build's version, so these two lines pass only in a build
    // that supplies one.
    EXPECT_FALSE(check.installedVersion().isEmpty());
    EXPECT_NE(check.installedVersion(), QStringLiteral("?"));
    // A null string stands for a build without a version.
    check.setBuildVersion(QString());
    EXPECT_EQ(check.installedVersion(), QStringLiteral("?"));
    check.setBuildVersion(QStringLiteral("1.4.2"));
    EXPECT_EQ(check.installedVersion(), QStringLiteral("1.4.2"));
}

TEST(UpdateCheckVersions, TheBuildsManifestIsHttpsWersjaJsonAtARoot)
{
    const QUrl manifest = UpdateCheck().manifest();
    EXPECT_EQ(manifest.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(manifest.host().isEmpty());
    EXPECT_EQ(manifest.path(), QStringLiteral("/wersja.json"));
}

TEST(UpdateCheckVersions, ShownTextLosesControlsAndIsCapped)
{
    EXPECT_EQ(UpdateCheck::shownText(QStringLiteral("1.4.2")), QStringLiteral("1.4.2"));
    // Both the line break and the right-to-left override become a space; they are replaced, not
    // dropped.
    EXPECT_EQ(UpdateCheck::shownText(QStringLiteral("1\n2\u202e3")), QStringLiteral("1 2 3"));
    // The cap counts the ellipsis: 500 digits come out as 39 digits plus the ellipsis, 40 units in
    // all.
    const QString shown = UpdateCheck::shownText(QString(500, QLatin1Char('9')));
    EXPECT_EQ(shown.size(), 40);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // A cut never splits a character outside the basic plane.
    const QString emoji = QString(38, QLatin1Char('a')) + QString::fromUtf8("\U0001F600\U0001F600");
    // The input has 38 letters and two surrogate pairs, 42 units, so it must be cut. Keeping 39
    // units would leave index 38 holding the first half of a pair, with the ellipsis in place of
    // its second half.
    EXPECT_FALSE(UpdateCheck::shownText(emoji).at(38).isHighSurrogate());
}

// Googletest builds a new fixture for each test, so a checker's state carries over only between
// checks made inside one test.
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies can dereference the
        // shared certificate without testing it again.
        if (!TestCertificate::shared())
            GTEST_SKIP() << "no openssl command to make a test certificate";
        check.setBuildVersion(QStringLiteral("1.4.2"));
        // The certificate goes into a copy that only this checker receives. The process default
        // stays without it, which the test of an untrusted server depends on.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(TestCertificate::shared()->certificate);
        check.setSslConfiguration(trusting);
    }

    // Serves `answer` and runs one check against it to its end.
    void checkAgainst(TestHttpsServer& server)
    {
        ASSERT_TRUE(server.isListening());
        check.setManifest(server.url(QStringLiteral("/wersja.json")));
        check.check();
        // The state has to change inside the call itself, before any event is processed; otherwise
        // the wait below could end at once on the previous outcome.
        EXPECT_EQ(check.state(), UpdateCheck::State::checking);
        // The wait processes events so that the reply can arrive, and its 20 seconds outlast the
        // checker's own 15-second limit.
        EXPECT_TRUE(QTest::qWaitFor([this] { return check.state() != UpdateCheck::State::checking; }, 20'000));
    }

    // Being static, it can be called from server handlers that do not capture the fixture.
    static QByteArray ok(const QByteArray& body) { return TestHttpsServer::response("200 OK", body); }

    UpdateCheck check;
};

TEST_F(UpdateCheckTest, TheServersAnswerDecidesTheOutcome)
{
    struct Case
    {
        const char* name;
        QByteArray response;
        UpdateCheck::State state;
        // The failing cases leave this out and expect the default.
        const char* version = "";
    };
    // A fragment without braces, spliced in after the version to complete each object.
    const QByteArray page = R"("page":"https://corvellane.example.org/download")";
    const Case cases[] = {
        {"newer", ok(R"({"version":"1.10",)" + page + "}"), UpdateCheck::State::available, "1.10"},
        {"same", ok(R"({"version":"1.4.2",)" + page + "}"), UpdateCheck::State::current, "1.4.2"},
        {"older", ok(R"({"version":"1.4.1",)" + page + "}"), UpdateCheck::State::current, "1.4.2"},
        {"same with more pieces", ok(R"({"version":"1.4.2.0",)" + page + "}"), UpdateCheck::State::current, "1.4.2"},
        {"extra member", ok(R"({"version":"2.0","released":"2026-01-01",)" + page + "}"), UpdateCheck::State::available,
         "2.0"},
        {"404", TestHttpsServer::response("404 Not Found", R"({"version":"2.0",)" + page + "}"),
         UpdateCheck::State::failed},
        {"204", TestHttpsServer::response("204 No Content", {}), UpdateCheck::State::failed},
        {"not JSON", ok("<html>version 2.0</html>"), UpdateCheck::State::failed},
        {"not an object", ok(R"(["2.0"])"), UpdateCheck::State::failed},
        {"no page", ok(R"({"version":"2.0"})"), UpdateCheck::State::failed},
        {"version a number", ok(R"({"version":2,)" + page + "}"), UpdateCheck::State::failed},
        {"empty page", ok(R"({"version":"2.0","page":""})"), UpdateCheck::State::failed},
        {"plain http page", ok(R"({"version":"2.0","page":"http://corvellane.example.org/"})"),
         UpdateCheck::State::failed},
        {"file page", ok(R"({"version":"2.0","page":"file:///etc/passwd"})"), UpdateCheck::State::failed},
        {"script page", ok(R"j({"version":"2.0","page":"javascript:alert(1)"})j"), UpdateCheck::State::failed},
        {"relative page", ok(R"({"version":"2.0","page":"/download"})"), UpdateCheck::State::failed},
        {"page without host", ok(R"({"version":"2.0","page":"https:///download"})"), UpdateCheck::State::failed},
        {"body over the cap", ok(R"({"version":"2.0",)" + page + R"(,"pad":")" + QByteArray(70'000, 'x') + "\"}"),
         UpdateCheck::State::failed},
        {"body over the cap without a length",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"version\":\"2.0\"," + page + ",\"pad\":\""
             + QByteArray(70'000, 'x') + "\"}",
         UpdateCheck::State::failed},
    };
    // One checker runs through all cases in order, so leftovers would show: the 404 case follows
    // one that ended as available with 2.0, and must report no page.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpsServer server(&*TestCertificate::shared(), [&c](const QByteArray&) { return c.response; });
        checkAgainst(server);
        EXPECT_EQ(check.state(), c.state);
        EXPECT_EQ(check.version(), QString::fromUtf8(c.version));
        if (c.state == UpdateCheck::State::available)
            EXPECT_EQ(check.page(), QUrl(QStringLiteral("https://corvellane.example.org/download")));
        else
            EXPECT_TRUE(check.page().isEmpty());
        EXPECT_EQ(check.message(), c.state == UpdateCheck::State::failed ? UpdateCheck::failureMessage : QString());
        // Exactly one request means no retry, even after a failure. The assertion also protects
        // the call to front() below.
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_TRUE(server.requests().front().startsWith("GET /wersja.json HTTP/1.1\r\n"));
    }
}

TEST_F(UpdateCheckTest, AManifestAtTheCapIsStillRead)
{
    QByteArray body = R"({"version":"2.0","page":"https://corvellane.example.org/download","pad":")";
    // The padding leaves room for the two closing characters, the quote and the brace, so the body
    // lands exactly on the cap.
    body += QByteArray(UpdateCheck::bodyCap - body.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), UpdateCheck::bodyCap);
    TestHttpsServer server(&*TestCertificate::shared(), [&body](const QByteArray&) { return ok(body); });
    checkAgainst(server);
    EXPECT_EQ(check.state(), UpdateCheck::State::available);
}

TEST_F(UpdateCheckTest, ABuildWithoutVersionCountsAsZero)
{
    // The installed version then reads as "?", which compares as 0, so even 0.1 is newer.
    check.setBuildVersion(QString());
    TestHttpsServer server(&*TestCertificate::shared(), [](const QByteArray&) {
        return ok(R"({"version":"0.1","page":"https://corvellane.example.org/download"})");
    });
    checkAgainst(server);
    EXPECT_EQ(check.state(), UpdateCheck::State::available);
    EXPECT_EQ(check.version(), QStringLiteral("0.1"));
}

TEST_F(UpdateCheckTest, AServerTheProgramDoesNotTrustFailsTheCheck)
{
    // This replaces the fixture's configuration with one that lacks the test certificate.
    check.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    TestHttpsServer server(&*TestCertificate::shared(), [](const QByteArray&) {
        return ok(R"({"version":"2.0","page":"https://corvellane.example.org/download"})");
    });
    checkAgainst(server);
    EXPECT_EQ(check.state(), UpdateCheck::State::failed);
    // The TLS handshake fails before any HTTP request is sent, so the handler never sees one.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateCheckTest, RedirectsAreFollowedButNeverToPlainHttp)
{
    const QByteArray manifest = ok(R"({"version":"2.0","page":"https://corvellane.example.org/download"})");
    // The handler holds this by reference, so changing it between the checks changes where the
    // same server redirects.
    bool downgrade = false;
    TestHttpsServer plain(nullptr, [&](const QByteArray&) { return manifest; });
    TestHttpsServer server(&*TestCertificate::shared(), [&](const QByteArray& head) {
        if (head.startsWith("GET /moved.json "))
            return manifest;
        // Plain http would hand over the same manifest: only the policy stops it.
        const QUrl target = downgrade ? plain.url(QStringLiteral("/wersja.json")) : QUrl(QStringLiteral("/moved.json"));
        // The relative target resolves against the HTTPS address and leads back to this server,
        // while the downgrade target is a full http address on the other one.
        return TestHttpsServer::response("301 Moved Permanently", {}, "Location: " + target.toEncoded() + "\r\n");
    });
    checkAgainst(server);
    EXPECT_EQ(check.state(), UpdateCheck::State::available);

    downgrade = true;
    checkAgainst(server);
    EXPECT_EQ(check.state(), UpdateCheck::State::failed);
    // The redirect is refused before the plain server is asked, not after its answer has been
    // read.
    EXPECT_TRUE(plain.requests().isEmpty());
}

// The steps are written out here because checkAgainst insists on the checking state right after
// the call, and this test leaves open whether the refusal comes at once. The server would offer a
// valid newer manifest, so the scheme alone decides.
TEST_F(UpdateCheckTest, AManifestAddressThatIsNotHttpsIsNeverAsked)
{
    TestHttpsServer plain(nullptr, [](const QByteArray&) {
        return ok(R"({"version":"2.0","page":"https://corvellane.example.org/download"})");
    });
    check.setManifest(plain.url(QStringLiteral("/wersja.json")));
    check.check();
    EXPECT_TRUE(QTest::qWaitFor([this] { return check.state() != UpdateCheck::State::checking; }, 20'000));
    EXPECT_EQ(check.state(), UpdateCheck::State::failed);
    test::TestClock::settle();
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(UpdateCheckTest, AServerThatDoesNotAnswerFailsAfterFifteenSeconds)
{
    test::TestClock clock;
    // An empty return leaves the request unanswered.
    TestHttpsServer server(&*TestCertificate::shared(), [](const QByteArray&) { return QByteArray(); });
    check.setManifest(server.url(QStringLiteral("/wersja.json")));
    check.check();
    // The clock moves only once the request has arrived, so what runs out is the wait for an
    // answer and not the connection setup.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 20'000));
    clock.advance(14.9);
    EXPECT_EQ(check.state(), UpdateCheck::State::checking);
    // Together the two steps make 15.1 seconds, just past the limit, while 14.9 was still inside
    // it.
    clock.advance(0.2);
    EXPECT_TRUE(QTest::qWaitFor([this] { return check.state() != UpdateCheck::State::checking; }, 20'000));
    EXPECT_EQ(check.state(), UpdateCheck::State::failed);
    EXPECT_EQ(check.message(), UpdateCheck::failureMessage);
}

TEST_F(UpdateCheckTest, ASecondCheckWhileOneRunsIsIgnoredAndALaterOneStartsOver)
{
    bool answering = false;
    TestHttpsServer server(&*TestCertificate::shared(), [&](const QByteArray&) {
        return answering ? ok(R"({"version":"1.4.2","page":"https://corvellane.example.org/download"})") : QByteArray();
    });
    test::TestClock clock;
    QSignalSpy presenting(&check, &UpdateCheck::isPresentingChanged);
    check.setManifest(server.url(QStringLiteral("/wersja.json")));
    check.check();
    EXPECT_TRUE(check.isPresenting());
    // Lowering the flag first makes the next call's effect visible: had it not been ignored, the
    // flag would be up again.
    check.setPresenting(false);
    check.check();
    EXPECT_FALSE(check.isPresenting()); // not presented again while the first runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 20'000));
    clock.advance(15.1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return check.state() == UpdateCheck::State::failed; }, 20'000));
    // The ignored call neither sent a request of its own nor queued one for later.
    EXPECT_EQ(server.requests().size(), 1);
    // One change came from the first check raising the flag and one from lowering it by hand. The
    // ignored call and the timeout added none.
    EXPECT_EQ(presenting.size(), 2);

    answering = true;
    // With the first check finished, the same call presents again and sends a second request.
    check.check();
    EXPECT_TRUE(check.isPresenting());
    EXPECT_TRUE(QTest::qWaitFor([this] { return check.state() == UpdateCheck::State::current; }, 20'000));
    EXPECT_EQ(server.requests().size(), 2);
}

} // namespace
} // namespace corvellane
