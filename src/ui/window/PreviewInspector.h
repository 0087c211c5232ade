#pragma once

#include "platform/photos/Asset.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace corvellane {

class AssetImage;
class JudgedReviews;
class MetadataIndex;
class Judgements;
class ModelContext;
class PhotoLibrary;
class Review;

// The inspector column: the focused photo large, its deletion mark and star
// rating as cells to click, and its metadata. A click is judged through the
// shared Judgements and read from the shared JudgedReviews; without them (no
// store) the cells do nothing.
class PreviewInspector : public QWidget
{
    Q_OBJECT

public:
    PreviewInspector(PhotoLibrary* library, MetadataIndex* metadata, Judgements* judgements, JudgedReviews* reviews,
                     std::function<void()> onFullScreen, std::function<void(const QString&)> onSearch,
                     QWidget* parent = nullptr);

    void setAsset(const std::optional<Asset>& asset);
    const std::optional<Asset>& asset() const { return m_asset; }
    void setSelectionCount(int count);

    // The metadata of the shown photo goes here; takes ownership and replaces the built-in one.
    void setMetadataPanel(QWidget* panel);

    // The shown photo's Review among the rated or marked ones, else null.
    Review* review() const;

    // Operations of the cells.
    void clickStar(int n);
    void toggleDeletion();

    // The parts, for tests.
    QString hint() const;
    bool showsPlaceholder() const;
    QToolButton* deletionCell() const { return m_trash; }
    QToolButton* starCell(int n) const { return m_stars[size_t(n - 1)]; }
    QLabel* weightLabel() const { return m_weight; }
    AssetImage* image() const { return m_image; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void capMetadata();
    void refresh();
    void refreshMetadata();
    static void paintCell(QToolButton* cell, const QString& symbol, const QColor& tint, bool on);

    PhotoLibrary* m_library;
    MetadataIndex* m_metadata;
    Judgements* m_judgements;
    ModelContext* m_context;
    std::function<void()> m_onFullScreen;
    std::function<void(const QString&)> m_onSearch;
    std::optional<Asset> m_asset;
    int m_selectionCount = 0;
    JudgedReviews* m_reviews;

    QLabel* m_hint;
    QStackedWidget* m_body;
    QWidget* m_placeholder;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
    AssetImage* m_image;
    QLabel* m_stamp;
    QToolButton* m_trash;
    std::array<QToolButton*, 5> m_stars{};
    QLabel* m_weight;
    QWidget* m_metadataPanel = nullptr;
    QLabel* m_facts = nullptr;
};

} // namespace corvellane
