#pragma once

#include "platform/store/PersistentModel.h"
#include "platform/store/StoreError.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace corvellane {

class ModelContext;

// The stored judgement of one photo, and the exporter's values for it.
class Review : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QString assetID READ assetID WRITE setAssetID NOTIFY assetIDChanged)
    Q_PROPERTY(double weight READ weight WRITE setWeight NOTIFY weightChanged)
    Q_PROPERTY(bool isRated READ isRated WRITE setIsRated NOTIFY isRatedChanged)
    Q_PROPERTY(qint64 judgements READ judgements WRITE setJudgements NOTIFY judgementsChanged)
    Q_PROPERTY(bool markedForDeletion READ markedForDeletion WRITE setMarkedForDeletion NOTIFY markedForDeletionChanged)
    Q_PROPERTY(double updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY updatedAtChanged)
    Q_PROPERTY(QString panel READ panel WRITE setPanel NOTIFY panelChanged)
    Q_PROPERTY(double sharpness READ sharpness WRITE setSharpness NOTIFY sharpnessChanged)
    Q_PROPERTY(double exposure READ exposure WRITE setExposure NOTIFY exposureChanged)
    Q_PROPERTY(qint64 faces READ faces WRITE setFaces NOTIFY facesChanged)
    Q_PROPERTY(qint64 eyesClosed READ eyesClosed WRITE setEyesClosed NOTIFY eyesClosedChanged)
    Q_PROPERTY(qint64 smiles READ smiles WRITE setSmiles NOTIFY smilesChanged)
    Q_PROPERTY(bool isScreenshot READ isScreenshot WRITE setIsScreenshot NOTIFY isScreenshotChanged)
    Q_PROPERTY(QByteArray measures READ measures WRITE setMeasures NOTIFY measuresChanged)
    Q_PROPERTY(QString searchTerms READ searchTerms WRITE setSearchTerms NOTIFY searchTermsChanged)

public:
    enum Field {
        AssetID,
        Weight,
        IsRated,
        Judgements,
        MarkedForDeletion,
        UpdatedAt,
        Panel,
        Sharpness,
        Exposure,
        Faces,
        EyesClosed,
        Smiles,
        IsScreenshot,
        Measures,
        SearchTerms
    };

    explicit Review(const QString& assetID = {});
    ~Review() override;

    static const Entity& staticEntity();
    const Entity& entity() const override { return staticEntity(); }
    QVariant columnValue(int field) const override;
    void bindColumn(sqlite3_stmt* statement, int index, int field) const override;
    void readRow(const StoreRow& row, quint64 keep) override;

    QString assetID() const { return m_assetID; }
    double weight() const { return m_weight; }
    bool isRated() const { return m_isRated; }
    qint64 judgements() const { return m_judgements; }
    bool markedForDeletion() const { return m_markedForDeletion; }
    double updatedAt() const { return m_updatedAt; } // seconds since 1970
    QString panel() const { return m_panel; }
    double sharpness() const { return m_sharpness; }
    double exposure() const { return m_exposure; }
    qint64 faces() const { return m_faces; }
    qint64 eyesClosed() const { return m_eyesClosed; }
    qint64 smiles() const { return m_smiles; }
    bool isScreenshot() const { return m_isScreenshot; }
    QByteArray measures() const { return m_measures; }
    QString searchTerms() const { return m_searchTerms; }

    // Plain assignments, stored as given (the sync copies values with them).
    void setAssetID(const QString& value);
    void setWeight(double value);
    void setIsRated(bool value);
    void setJudgements(qint64 value);
    void setMarkedForDeletion(bool value);
    void setUpdatedAt(double value);
    void setPanel(const QString& value);
    void setSharpness(double value);
    void setExposure(double value);
    void setFaces(qint64 value);
    void setEyesClosed(qint64 value);
    void setSmiles(qint64 value);
    void setIsScreenshot(bool value);
    void setMeasures(const QByteArray& value);
    void setSearchTerms(const QString& value);

    // The star count shown: the weight rounded half away from zero when rated,
    // else 0; always within 0...5, also for a weight out of range or not a number.
    qint64 stars() const { return starsOf(m_weight, m_isRated); }
    // The same for a weight and a rated flag read from a stored row.
    static qint64 starsOf(double weight, bool isRated);
    // The exporter has analysed the photo.
    bool hasFeatures() const;

    // Records one judgement: weight clamped to 0...5, rated, one more judgement,
    // stamped now. A value that is not a finite number is refused (false).
    bool set(double value);
    // Takes the star count that the photo library holds; not a judgement, but
    // stamped just above the previous updatedAt when it changes anything
    // (true then), so it never outranks a judgement made before it was seen.
    bool adoptNativeStars(qint64 stars);

    // Finds the photo's Review in the context or inserts a new one, applies
    // `mutate` and returns it; never saves. A failed fetch returns nullptr and
    // inserts nothing, so no second record can be made over an unseen one.
    static Review* upsert(const QString& assetID, ModelContext* context, const std::function<void(Review&)>& mutate);

    // A judgement made earlier, whose rest an earlier run left unstored: each
    // change is stamped with its time `at` rather than now, as it would have
    // been at the key, so a rating another installation gave after the key,
    // merged later, is newer and wins. No Review is passed over for its stamp
    // alone: one merged before the key may be stamped later by a peer's clock,
    // and the key was made over it. A photo in `unlessMovedFrom` is passed
    // over where its Review's stamp is no longer the one given there
    // (`noStamp` for none): the store took a newer value since. Those passed
    // over go to `passedOver`.
    struct AsJudged
    {
        double at = 0;
        const QHash<QString, double>* unlessMovedFrom = nullptr;
        QStringList passedOver;

        // True, noting it, when the photo's Review moved from its noted stamp.
        bool passesOver(const Review* review, const QString& id);
    };
    // The stamp noted for a photo that had no Review.
    static constexpr double noStamp = -1;
    // Rates (value given) or unrates many photos and saves; returns the photos
    // whose shown star count changed, with their new count. Empty when the
    // fetch or the save failed: nothing is to be mirrored then.
    // A failed save's error goes to `saveError` when given.
    static QHash<QString, qint64> rate(const QStringList& ids, std::optional<double> value, ModelContext* context,
                                       std::optional<StoreError>* saveError = nullptr, AsJudged* judged = nullptr);
    // Marks or unmarks many photos and saves; returns how many changed, or 0
    // when the fetch or the save failed; `judged` as for rate.
    static qint64 mark(const QStringList& ids, bool deleted, ModelContext* context,
                       std::optional<StoreError>* saveError = nullptr, AsJudged* judged = nullptr);
    // Moves both weights after the user picked the winner of a pair.
    static bool settleDuel(Review* winner, Review* loser);

    // The first Review of each identifier wins.
    static QHash<QString, Review*> mapByAssetID(const std::vector<Review*>& reviews);

signals:
    void assetIDChanged();
    void weightChanged();
    void isRatedChanged();
    void judgementsChanged();
    void markedForDeletionChanged();
    void updatedAtChanged();
    void panelChanged();
    void sharpnessChanged();
    void exposureChanged();
    void facesChanged();
    void eyesClosedChanged();
    void smilesChanged();
    void isScreenshotChanged();
    void measuresChanged();
    void searchTermsChanged();

private:
    QString m_assetID;
    double m_weight = 2.5;
    bool m_isRated = false;
    qint64 m_judgements = 0;
    bool m_markedForDeletion = false;
    double m_updatedAt = 0;
    QString m_panel;
    double m_sharpness = 0;
    double m_exposure = 0;
    qint64 m_faces = 0;
    qint64 m_eyesClosed = 0;
    qint64 m_smiles = 0;
    bool m_isScreenshot = false;
    QByteArray m_measures;
    QString m_searchTerms;
};

} // namespace corvellane
