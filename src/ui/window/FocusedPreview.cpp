#include "ui/window/FocusedPreview.h"

#include "model/Focus.h"
#include "photos/PhotoLibrary.h"
#include "ui/window/PreviewInspector.h"

#include <QVBoxLayout>

namespace corvellane {

FocusedPreview::FocusedPreview(Focus* focus, PhotoLibrary* library, MetadataIndex* metadata, Judgements* judgements,
                               JudgedReviews* reviews, std::function<void()> onFullScreen,
                               std::function<void(const QString&)> onSearch, QWidget* parent)
    : QWidget(parent)
    , m_focus(focus)
    , m_library(library)
    , m_inspector(new PreviewInspector(library, metadata, judgements, reviews, std::move(onFullScreen),
                                       std::move(onSearch), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_inspector);
    connect(m_focus, &Focus::idChanged, this, &FocusedPreview::refresh);
    connect(m_focus, &Focus::selectionChanged, this, &FocusedPreview::refresh);
    // A rebuild may take the focused photo out of the library.
    connect(m_library, &PhotoLibrary::assetsChanged, this, &FocusedPreview::refresh);
    refresh();
}

void FocusedPreview::refresh()
{
    std::optional<Asset> asset;
    if (m_focus->hasID()) {
        if (const Asset* found = m_library->asset(m_focus->id()))
            asset = *found;
    }
    m_inspector->setAsset(asset);
    m_inspector->setSelectionCount(int(m_focus->selection().size()));
}

} // namespace corvellane
