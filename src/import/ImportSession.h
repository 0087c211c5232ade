#pragma once

#include "import/ImportDecision.h"
#include "import/ImportFiles.h"
#include "import/ImportItem.h"
#include "import/ImportScore.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Lifetime.h"
#include "platform/system/PendingTask.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvellane {

class Settings;

// One folder of photo files under review: its photos, the user's decision on
// each (stars, the "left out" mark, the library identifier once imported) and
// each photo's aesthetics score. Decisions and scores live in the import files
// (ImportFiles) under the folder's store name, so a review survives a relaunch
// and a move of the folder. GUI thread only; the heavy work of the scan, the
// thumbnails and the scores runs on worker threads.
class ImportSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(int scanned READ scanned NOTIFY scannedChanged)
    Q_PROPERTY(bool isPrefetching READ isPrefetching NOTIFY isPrefetchingChanged)
    Q_PROPERTY(int thumbnailsReady READ thumbnailsReady NOTIFY thumbnailsReadyChanged)
    Q_PROPERTY(bool isScoring READ isScoring NOTIFY isScoringChanged)
    Q_PROPERTY(int scored READ scored NOTIFY scoredChanged)

public:
    using Decisions = ImportFiles::Decisions;
    using Scores = ImportFiles::Scores;
    using Release = std::function<void()>;

    static constexpr const char* bookmarkKey = "import.folderBookmark";
    static constexpr double saveDelay = 0.6;

    // A session for a folder the user chose; remembers it as the last folder.
    static std::unique_ptr<ImportSession> open(const QString& folder, Settings& settings);
    // A session for the remembered folder, or none when there is none or it is gone.
    static std::unique_ptr<ImportSession> restore(Settings& settings);

    // Writes a save still pending, then ends the access to the folder.
    ~ImportSession() override;

    QString folder() const { return m_folder; }
    QString storeName() const { return m_storeName; }

    const std::vector<ImportItem>& items() const { return m_items; }
    // What the last scan had to leave out (names that are not valid UTF-8,
    // folders that can't be read), each with why; published with items().
    const QStringList& leftOut() const { return m_leftOut; }
    bool isScanning() const { return m_isScanning; }
    int scanned() const { return m_scanned; }
    const Decisions& decisions() const { return m_decisions; }
    bool isPrefetching() const { return m_isPrefetching; }
    int thumbnailsReady() const { return m_thumbnailsReady; }
    const Scores& scores() const { return m_scores; }
    bool isScoring() const { return m_isScoring; }
    int scored() const { return m_scored; }

    // The item's score when it has a usable one; a non-finite score is none.
    std::optional<ImportScore> score(const QString& id) const;

    // The decision on the item; a decision on another file that stood at the
    // item's path (its import recorded another size or capture time) is none.
    ImportDecision decision(const ImportItem& item) const;
    // The same without a copy; null when there is none.
    const ImportDecision* findDecision(const ImportItem& item) const;
    // Whether an import recorded in `decision` was made from this very file.
    static bool importedFrom(const ImportDecision& decision, const ImportItem& item);
    // Notes the library identifier the item became, with the file's size and capture time.
    void recordImport(const ImportItem& item, const QString& localIdentifier);
    void setStars(int stars, const ImportItem& item);
    void toggleRejected(const ImportItem& item);
    // Stores a decision made elsewhere (the import into the library); empty removes it.
    void setDecision(const QString& id, const ImportDecision& decision);

    // (Re)starts the debounced write of the decisions, saveDelay after the last change.
    void scheduleSave();
    // Writes at once when a save was scheduled since the last flush.
    void flush();

    int importedCount() const;
    int rejectedCount() const;
    // Items neither left out nor imported, in list order.
    std::vector<ImportItem> pending() const;

    // Lists the folder's photos into items(), publishing scanned() per chunk.
    QCoro::Task<> scan();
    // Warms the shared thumbnail cache with every item at the grid's size.
    QCoro::Task<> prefetchThumbnails(Cancellation cancellation = Cancellation());
    // Scores every item without a score, writing the scores file every 10th.
    QCoro::Task<> scoreAll(Cancellation cancellation = Cancellation());

signals:
    void itemsChanged();
    void isScanningChanged();
    void scannedChanged();
    void decisionsChanged();
    void isPrefetchingChanged();
    void thumbnailsReadyChanged();
    void scoresChanged(const QString& id);
    void isScoringChanged();
    void scoredChanged();

private:
    ImportSession(const QString& folder, Release release);

    void storeDecision(const QString& id, const ImportDecision& decision);
    void setScanning(bool value);
    void setScanned(int value);
    void setPrefetching(bool value);
    void setThumbnailsReady(int value);
    void setScoring(bool value);
    void setScored(int value);

    const QString m_folder;
    const Release m_release;
    const QString m_storeName;

    std::vector<ImportItem> m_items;
    QStringList m_leftOut;
    bool m_isScanning = true;
    int m_scanned = 0;
    Decisions m_decisions;
    bool m_isPrefetching = false;
    int m_thumbnailsReady = 0;
    Scores m_scores;
    bool m_isScoring = false;
    int m_scored = 0;

    PendingTask m_pendingSave;
    bool m_saveScheduled = false;
    Lifetime m_lifetime;
};

} // namespace corvellane
