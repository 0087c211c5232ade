#pragma once

#include "platform/photos/Asset.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvellane {

class MetadataIndex;
class ModelContext;

// What is known about one photo: its name and capture time, the exposure, the people,
// animals, place, occasion and scenes the exporter saw, the text found in it and what the
// library itself records. Values from the exporter are chips that start a content search.
// Every text from a file or a peer is shown as plain text. GUI thread only.
class MetadataPanel : public QWidget
{
    Q_OBJECT

public:
    using Search = std::function<void(const QString& value)>;

    // Longest value shown and most chips in one section; the rest is left out, so a hostile
    // record cannot make the panel slow or huge.
    static constexpr int maxValueLength = 160;
    static constexpr int maxChips = 120;

    MetadataPanel(MetadataIndex* index, ModelContext* context, QWidget* parent = nullptr);
    ~MetadataPanel() override;

    // Another photo (or none) loads its metadata through the index while the panel is shown.
    void setAsset(const std::optional<Asset>& asset);
    const std::optional<Asset>& asset() const { return m_asset; }
    // Without an action the chips are plain labels.
    void setOnSearch(Search onSearch);

    bool isShowingWords() const { return m_showingWords; }
    // The content column, rebuilt whenever the index publishes.
    QWidget* content() const { return m_content; }

    // "4032 × 3024" and "12.2 Mpx".
    static QString pixelSize(int width, int height);
    static QString megapixels(int width, int height);
    // A value as shown: its first line, cut to the longest length.
    static QString shown(const QString& value);

public:
    // As tall as its content at the present width: a column that holds the
    // panel gives it that room, up to what the column can spare.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void rebuild();
    void addIdentity(QVBoxLayout* column);
    void addExposure(QVBoxLayout* column);
    void addSection(QVBoxLayout* column, const QString& title, const QStringList& values, const QColor& tint,
                    bool searchable);
    void addPlace(QVBoxLayout* column, bool searchable);
    void addText(QVBoxLayout* column);
    void addNative(QVBoxLayout* column);
    void addNote(QVBoxLayout* column);

    MetadataIndex* m_index;
    ModelContext* m_context;
    std::optional<Asset> m_asset;
    std::optional<QString> m_loadedKey; // the photo whose load last started, "" for none
    Search m_onSearch;
    bool m_showingWords = false;
    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
};

} // namespace corvellane
