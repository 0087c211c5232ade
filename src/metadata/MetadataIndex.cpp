#include "metadata/MetadataIndex.h"

#include "model/Review.h"
#include "photos/AssetFacts.h"
#include "platform/geo/Gazetteer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/WorkerPool.h"

#include <QThreadPool>

#include <mutex>

namespace corvellane {

namespace {

void applyFacts(AssetMetadata& metadata, const AssetFacts& facts)
{
    metadata.camera = facts.camera;
    metadata.lens = facts.lens;
    metadata.iso = facts.iso;
    metadata.aperture = facts.aperture;
    metadata.shutter = facts.shutter;
    metadata.focalLength = facts.focalLength;
    metadata.flash = facts.flash;
}

} // namespace

const QString MetadataIndex::exporterNote
    = QStringLiteral("Places, people and scenes come from Corvellane Exporter on the computer that holds your photos.");

MetadataIndex::MetadataIndex(QObject* parent)
    : QObject(parent)
{
    // The gazetteer's first use reads its places (over 100 ms); start that now,
    // off the GUI thread, so the first photo focused does not wait for it.
    static std::once_flag warming;
    std::call_once(warming, [] { workerPool()->start(&Gazetteer::warmUp); });
}

MetadataIndex::~MetadataIndex()
{
    m_lifetime.end();
}

std::optional<AssetMetadata> MetadataIndex::exported(const QString& id, ModelContext* context)
{
    if (!context)
        return std::nullopt;
    const FetchResult<Review> found = context->fetchWhere<Review>(Review::AssetID, id);
    if (!found.ok()) {
        Log::error(LogCategory::metadata,
                   QStringLiteral("cannot look up the review of %1: %2").arg(id, found.error->message));
        return std::nullopt;
    }
    if (found.objects.empty())
        return std::nullopt;
    return AssetMetadata::fromJson(found.objects.front()->panel());
}

QCoro::Task<> MetadataIndex::load(std::optional<Asset> asset, ModelContext* context)
{
    if (!asset) {
        // Clearing ends a load still running for an earlier photo: it must not
        // fill the emptied panel when its file read comes back.
        m_loading.reset();
        setCurrent(std::nullopt);
        setNote(std::nullopt);
        setFromExporter(false);
        co_return;
    }
    const QString id = asset->localIdentifier;
    m_loading = id;

    const std::optional<AssetMetadata> fromStore = exported(id, context);
    AssetMetadata base = fromStore.value_or(AssetMetadata{});
    // A JSON text that carries nothing counts as no exporter data.
    const bool isEmpty = base.isEmpty();
    base.filename = AssetFacts::quick(*asset).filename;
    setCurrent(base);
    setFromExporter(!isEmpty);
    if (!isEmpty) {
        setNote(std::nullopt);
        co_return;
    }
    setNote(exporterNote);

    auto alive = m_lifetime.guard();
    // Both reads start now, so the place is usually ready when the facts are;
    // they are still published in that order.
    QCoro::Task<AssetFacts> detailing = AssetFacts::detailed(*asset, false);
    QCoro::Task<std::optional<QString>> placing = AssetFacts::place(*asset);
    const AssetFacts facts = co_await detailing;
    if (!*alive || m_loading != id)
        co_return;
    applyFacts(base, facts);
    setCurrent(base);

    const std::optional<QString> place = co_await placing;
    if (!*alive || !place || m_loading != id)
        co_return;
    base.place = QStringList{*place};
    setCurrent(base);
}

QCoro::Task<> MetadataIndex::loadOriginal(Asset asset)
{
    const QString id = asset.localIdentifier;
    m_loading = id;
    auto alive = m_lifetime.guard();
    QCoro::Task<std::optional<AssetFacts>> reading = AssetFacts::tryDetailed(asset, true);
    const std::optional<AssetFacts> facts = co_await reading;
    if (!*alive || m_loading != id || !m_current)
        co_return;
    // A failed read says nothing about the photo: what was shown stays.
    if (!facts)
        co_return;
    AssetMetadata updated = *m_current;
    applyFacts(updated, *facts);
    setCurrent(std::move(updated));
}

void MetadataIndex::setCurrent(std::optional<AssetMetadata> value)
{
    if (m_current == value)
        return;
    m_current = std::move(value);
    emit currentChanged();
}

void MetadataIndex::setNote(std::optional<QString> value)
{
    if (m_note == value)
        return;
    m_note = std::move(value);
    emit noteChanged();
}

void MetadataIndex::setFromExporter(bool value)
{
    if (m_fromExporter == value)
        return;
    m_fromExporter = value;
    emit fromExporterChanged();
}

} // namespace corvellane
