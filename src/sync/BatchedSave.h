#pragma once

#include "platform/store/StoreError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvellane {

class ModelContext;

// Saves a background context every `batch` changes, so that a merge of a
// hundred thousand rows never holds the store's write lock for long: a
// judgement key made meanwhile is owed for at most one short transaction
// (the GUI thread never waits for it; see ModelContainer). Each batch is a
// consistent state of its own (every rule of a merge may be applied again),
// so a failure after some batches loses nothing; it stops the caller.
class BatchedSave
{
public:
    static constexpr int defaultBatch = 2000;

    explicit BatchedSave(ModelContext* context, int batch = defaultBatch);

    // Notes `changes` more changed objects and saves once a batch is full.
    // False once a save has failed.
    bool note(int changes = 1);
    // Saves what remains. False when this or an earlier save failed.
    [[nodiscard]] bool finish();
    // A photo whose rating the current batch changed.
    void noteRated(const QString& id) { m_rated.append(id); }
    // Given the photos a batch rated just before the batch commits, so a note
    // of them is never behind the rows it names.
    std::function<void(const QStringList& rated)> beforeCommit;

    const std::optional<StoreError>& error() const { return m_error; }
    // The longest single save so far, in seconds: the longest hold of the write lock.
    double longest() const { return m_longest; }
    int saves() const { return m_saves; }

private:
    [[nodiscard]] bool save();

    ModelContext* m_context;
    int m_batch;
    int m_pending = 0;
    int m_saves = 0;
    double m_longest = 0;
    std::optional<StoreError> m_error;
    QStringList m_rated;
};

} // namespace corvellane
