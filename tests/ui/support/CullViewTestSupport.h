#pragma once

#include "support/TestPhotos.h"
#include "ui/support/ViewGraphTestSupport.h"

#include "platform/system/CapturingLogSink.h"
#include "ui/cull/CullView.h"

#include <QApplication>
#include <QDateTime>
#include <QTest>

#include <memory>

namespace corvellane::test {

// A cull view over the view graph; the timing log is captured.
class CullFixture : public ViewGraphFixture
{
protected:
    CullFixture()
        : ViewGraphFixture("test-cull-")
    {
    }
    void SetUp() override
    {
        StoreTest::SetUp();
        previousSink = Log::setSink(log);
    }
    void TearDown() override
    {
        view.reset();
        processEvents();
        Log::setSink(previousSink);
        StoreTest::TearDown();
    }

    // `count` photos of 4000 × 3000 oldest first; `perYear` a year from 2020 on.
    void makeLibrary(int count, int perYear = 100000)
    {
        for (int i = 0; i < count; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(i);
            asset.path = folder.filePath(QStringLiteral("missing-%1.jpg").arg(i));
            asset.pixelWidth = 4000;
            asset.pixelHeight = 3000;
            const QDate year(2020 + i / perYear, 6, 1);
            asset.creationDate = QDateTime(year, QTime(12, 0), Qt::UTC).toSecsSinceEpoch() + double(i);
            service.addAsset(asset);
        }
        startLibrary();
    }

    // Real JPEG files for the photos, so images arrive.
    void makeJpegLibrary(int count, int width = 640, int height = 480)
    {
        for (int i = 0; i < count; ++i) {
            Asset asset = writeTestPhoto(folder.filePath(QStringLiteral("photo-%1.jpg").arg(i)), width, height,
                                         QColor::fromHsv((i * 37) % 360, 200, 200));
            asset.localIdentifier = idOf(i);
            asset.pixelWidth = width;
            asset.pixelHeight = height;
            asset.creationDate = 1700000000.0 + i;
            service.addAsset(asset);
        }
        startLibrary();
    }

    void makeView(bool show = true)
    {
        makeJudgements();
        view = std::make_unique<CullView>(&library, filters.get(), &monitor, &features, &focus, judgements.get(),
                                          judged.get(), nullptr, settings.get());
        view->resize(1200, 800);
        if (!show)
            return;
        view->show();
        QApplication::setActiveWindow(view.get());
        processEvents();
    }

    bool key(int keyCode, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return keyTo(*view, keyCode, text, modifiers);
    }
    bool type(QChar c) { return key(Qt::Key_unknown, QString(c)); }

    // A judgement made elsewhere (another device, through the sync).
    void rateElsewhere(const QStringList& ids, double value)
    {
        Review::rate(ids, value, context);
        processEvents();
    }

    // The library takes the stars of every stored Review, as once they were
    // mirrored; what it was asked so far is forgotten.
    void libraryHoldsStoredStars()
    {
        for (Review* stored : context->fetchAll<Review>().objects)
            library.setRating(int(stored->stars()), stored->assetID());
        settle();
        service.performed.clear();
    }

    QString currentID()
    {
        const auto photo = view->current();
        return photo ? photo->localIdentifier : QString();
    }

    QStringList keyLines() const
    {
        QStringList lines;
        for (const QString& line : log->lines(u"timing"))
            if (line.startsWith(QStringLiteral("EVENT key ")))
                lines << line.mid(6);
        return lines;
    }
    QStringList focusLines() const
    {
        QStringList lines;
        for (const QString& line : log->lines(u"timing"))
            if (line.startsWith(QStringLiteral("EVENT fullscreen focus ")))
                lines << line.mid(23);
        return lines;
    }

    std::unique_ptr<CullView> view;
    std::shared_ptr<CapturingLogSink> log = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previousSink;
};

} // namespace corvellane::test
