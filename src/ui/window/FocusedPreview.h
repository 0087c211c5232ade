#pragma once

#include <QWidget>

#include <functional>

namespace corvellane {

class Focus;
class JudgedReviews;
class Judgements;
class MetadataIndex;
class PhotoLibrary;
class PreviewInspector;

// The inspector column's content: turns the shared focus into the inspector's
// photo (none when nothing is focused or the photo left the library) and the
// size of the selection, again at every change of either.
class FocusedPreview : public QWidget
{
    Q_OBJECT

public:
    FocusedPreview(Focus* focus, PhotoLibrary* library, MetadataIndex* metadata, Judgements* judgements,
                   JudgedReviews* reviews, std::function<void()> onFullScreen,
                   std::function<void(const QString&)> onSearch, QWidget* parent = nullptr);

    PreviewInspector* inspector() const { return m_inspector; }

private:
    void refresh();

    Focus* m_focus;
    PhotoLibrary* m_library;
    PreviewInspector* m_inspector;
};

} // namespace corvellane
