#pragma once

#include "metadata/AssetMetadata.h"
#include "platform/photos/Asset.h"
#include "platform/system/Lifetime.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace corvellane {

class ModelContext;

// The metadata of the photo a panel currently shows: the exporter's record when
// the store holds one, else the program's own facts, published in steps, and
// only while that photo is still the one asked for. GUI thread only.
class MetadataIndex : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString note READ noteText NOTIFY noteChanged)
    Q_PROPERTY(bool fromExporter READ fromExporter NOTIFY fromExporterChanged)

public:
    static const QString exporterNote;

    explicit MetadataIndex(QObject* parent = nullptr);
    ~MetadataIndex() override;

    const std::optional<AssetMetadata>& current() const { return m_current; }
    const std::optional<QString>& note() const { return m_note; }
    QString noteText() const { return m_note.value_or(QString()); }
    bool fromExporter() const { return m_fromExporter; }

    // Loads the metadata of the photo (none: clears the panel, and ends any load
    // still running). The store lookup reads one row on the calling thread; the
    // file and the gazetteer are read on a pool. Never fails.
    QCoro::Task<> load(std::optional<Asset> asset, ModelContext* context);
    // Replaces the camera and exposure values of what is shown with those of the
    // original file. A failed read keeps what was shown.
    QCoro::Task<> loadOriginal(Asset asset);

signals:
    void currentChanged();
    void noteChanged();
    void fromExporterChanged();

private:
    static std::optional<AssetMetadata> exported(const QString& id, ModelContext* context);
    void setCurrent(std::optional<AssetMetadata> value);
    void setNote(std::optional<QString> value);
    void setFromExporter(bool value);

    std::optional<AssetMetadata> m_current;
    std::optional<QString> m_note;
    bool m_fromExporter = false;
    // The photo of the latest request; older requests see a change and stop publishing.
    std::optional<QString> m_loading;
    // Shared with suspended loads so they can tell the index went away.
    Lifetime m_lifetime;
};

} // namespace corvellane
