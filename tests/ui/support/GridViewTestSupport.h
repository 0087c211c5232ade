#pragma once

#include "ui/support/ViewGraphTestSupport.h"

#include "ui/grid/GridView.h"

#include <QScrollBar>
#include <QTest>

#include <map>
#include <memory>

namespace corvellane::test {

// A grid over the view graph; the confirmations are answered by the test.
class GridFixture : public ViewGraphFixture
{
protected:
    GridFixture()
        : ViewGraphFixture("test-grid-")
    {
    }

    // `count` photos, `perDay` a day, oldest first, from 2024-03-01 noon UTC.
    void makeLibrary(int count, int perDay = 1000)
    {
        for (int i = 0; i < count; ++i) {
            Asset asset;
            asset.localIdentifier = idOf(i);
            asset.path = QStringLiteral("/nowhere/%1.jpg").arg(i);
            asset.creationDate = 1709294400.0 + 86400.0 * (i / perDay) + i;
            service.addAsset(asset);
        }
        startLibrary();
    }

    void makeGrid(int viewportWidth = 685, double thumb = 140)
    {
        settings->setDouble(QStringLiteral("grid.thumb"), thumb);
        makeJudgements();
        grid = std::make_unique<GridView>(&library, &monitor, filters.get(), &features, &focus, judgements.get(),
                                          judged.get(), nullptr, settings.get());
        grid->setConfirm([this](const GridView::Confirmation& question) {
            questions.push_back(question);
            if (duringQuestion)
                duringQuestion();
            return answer;
        });
        grid->resize(800, 600);
        grid->show();
        setViewportWidth(viewportWidth);
        processEvents();
    }

    void setViewportWidth(int width)
    {
        TileGrid* tiles = grid->tileGrid();
        grid->resize(width + (tiles->width() - tiles->viewport()->width()), grid->height());
        processEvents();
    }

    bool key(int keyCode, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return keyTo(*grid, keyCode, text, modifiers);
    }
    bool type(QChar c) { return key(Qt::Key_unknown, QString(c)); }

    void clickTile(const QString& id, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const qsizetype index = indexOf(id);
        ASSERT_GE(index, 0);
        grid->tileGrid()->centreOn(index);
        QTest::mouseClick(grid->tileGrid()->viewport(), Qt::LeftButton, modifiers,
                          grid->tileGrid()->tileRect(index).center());
        processEvents();
    }

    qsizetype indexOf(const QString& id)
    {
        const auto& list = grid->visible();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].localIdentifier == id)
                return i;
        return -1;
    }

    void rate(const QString& id, double value, bool marked = false)
    {
        Review* r = Review::upsert(id, context, [&](Review& x) {
            x.set(value);
            x.setMarkedForDeletion(marked);
        });
        ASSERT_TRUE(r);
        ASSERT_FALSE(context->save());
        processEvents();
    }

    // The last rating and deletion-album change the library has written for each photo.
    std::map<QString, int> ratingsWritten()
    {
        std::map<QString, int> last;
        for (const auto& [id, stars] : ViewGraphFixture::ratingsWritten())
            last[id] = stars.back();
        return last;
    }
    std::map<QString, bool> marksWritten()
    {
        std::map<QString, bool> last;
        for (const auto& [id, marks] : ViewGraphFixture::marksWritten())
            last[id] = marks.back();
        return last;
    }

    std::unique_ptr<GridView> grid;
    bool answer = true;
    std::function<void()> duringQuestion;
    std::vector<GridView::Confirmation> questions;
};

} // namespace corvellane::test
