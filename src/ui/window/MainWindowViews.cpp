#include "ui/window/MainWindowViews.h"

#include "app/RootView.h"
#include "model/Filters.h"
#include "photos/PhotoLibrary.h"
#include "ui/compare/CompareView.h"
#include "ui/cull/CullView.h"
#include "ui/filters/FilterLabels.h"
#include "ui/grid/GridView.h"
#include "ui/pairs/PairView.h"
#include "ui/review/DeletionReview.h"
#include "ui/window/MainWindow.h"

#include <QVBoxLayout>

namespace corvellane {

MainWindowViews* MainWindowViews::install(MainWindow& window)
{
    if (!window.root().judgements())
        return nullptr;
    return new MainWindowViews(window);
}

MainWindowViews::MainWindowViews(MainWindow& window)
    : QObject(&window)
    , m_window(window)
{
    RootView& root = window.root();
    m_cull = new CullView(&root.library(), &root.filters(), &root.monitor(), &root.features(), &root.focus(),
                          root.judgements(), root.judgedReviews(), nullptr, &root.settings());
    m_cull->setObjectName(QStringLiteral("cull"));
    m_cull->setOnExit([&root] { root.setFullScreen(false); });
    connect(m_cull, &CullView::deletionReviewRequested, this, &MainWindowViews::presentDeletionReview);
    window.setScreen(RootView::Mode::cull, m_cull);

    m_pair = new PairView(&root.similarity(), &root.focus(), root.judgements(), &root.settings());
    window.setScreen(RootView::Mode::pair, m_pair);

    m_compareHost = new QWidget;
    m_compareHost->setObjectName(QStringLiteral("compareHost"));
    auto* layout = new QVBoxLayout(m_compareHost);
    layout->setContentsMargins(0, 0, 0, 0);
    window.setCompareView(m_compareHost);
    connect(&root, &RootView::compareChanged, this, &MainWindowViews::compareChanged);
    compareChanged();

    if (GridView* grid = window.grid())
        connect(grid, &GridView::deletionReviewRequested, this, &MainWindowViews::presentDeletionReview);
}

CompareView* MainWindowViews::compare() const
{
    return static_cast<CompareView*>(m_compareView.data());
}

DeletionReview* MainWindowViews::deletionReview() const
{
    return static_cast<DeletionReview*>(m_review.data());
}

void MainWindowViews::compareChanged()
{
    RootView& root = m_window.root();
    const auto& pair = root.comparePair();
    if (!pair) {
        if (m_compareView)
            m_compareView->deleteLater();
        m_compareView = nullptr;
        return;
    }
    // A view is built over one queue: a new queue makes a new view.
    const std::vector<Asset>& queue = root.compareQueue();
    CompareView* current = compare();
    bool sameQueue = current && current->queue().size() == queue.size();
    for (size_t i = 0; sameQueue && i < queue.size(); ++i)
        sameQueue = current->queue()[i].localIdentifier == queue[i].localIdentifier;
    if (sameQueue) {
        if (current->pair() != pair)
            current->setPair(pair);
        return;
    }
    if (current)
        current->deleteLater();
    auto* view = new CompareView(queue, &root.library(), pair, FilterLabels::label(root.filters().order()),
                                 root.judgements(), root.judgedReviews(), m_compareHost, &root.settings());
    m_compareView = view;
    m_compareHost->layout()->addWidget(view);
    connect(view, &CompareView::pairChanged, &root,
            [&root](const std::optional<RootView::ComparePair>& changed) { root.setComparePair(changed); });
    connect(view, &CompareView::closeRequested, &root, [&root] { root.setComparePair(std::nullopt); });
    view->setFocus();
}

void MainWindowViews::presentDeletionReview()
{
    if (DeletionReview* open = deletionReview()) {
        open->raise();
        return;
    }
    RootView& root = m_window.root();
    auto* review = new DeletionReview(&root.library(), root.judgements(), root.judgedReviews(), &m_window);
    m_review = review;
    review->setAttribute(Qt::WA_DeleteOnClose);
    connect(review, &QDialog::finished, this, [this] {
        if (GridView* grid = m_window.grid())
            grid->setShowingDeletions(false);
        m_cull->setShowingDeletions(false);
    });
    review->open();
}

} // namespace corvellane
