/*
 * Keeps a photo's rating, deletion mark and measured features as one stored row, and changes such
 * rows singly or in bulk. The entity's columns, columnValue(), bindColumn() and readRow() all go
 * by the same Field values and must be changed together. Changes to the identifier, weight, rated
 * flag or mark are also noted in JudgementJournal. rate() and mark() fetch their rows in one
 * query, change and stamp them, and save once at the end; upsert() and settleDuel() contain no
 * save, so that is left to their caller.
 */
#include "model/Review.h"

#include "model/JudgementJournal.h"
#include "platform/store/ModelContext.h"
#include "platform/store/SqliteConnection.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace corvellane {

namespace {

// The entity holds this as its factory, so code that knows only PersistentModel can make a Review.
PersistentModel* makeReview()
{
    return new Review;
}

void logRefused(const QString& what)
{
    Log::error(LogCategory::store, what);
}

// NaN == NaN for this purpose: a stored NaN read again is no change.
bool sameWeight(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// New rows inserted in the order of the identifier index fill its pages in
// turn rather than splitting them at random.
QStringList inIndexOrder(const QSet<QString>& ids)
{
    // Code-unit order, as the index keeps ASCII identifiers; comparing the
    // raw units costs a fraction of QString's general comparison.
    QStringList sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return std::u16string_view(reinterpret_cast<const char16_t*>(a.constData()), size_t(a.size()))
            < std::u16string_view(reinterpret_cast<const char16_t*>(b.constData()), size_t(b.size()));
    });
    return sorted;
}

// The time of a change made now: now, or just above the Review's time when
// that lies ahead (another installation's clock runs fast), so a change made
// here always counts as newer than the value it replaces; the store keeps an
// older change from overwriting a newer one.
double stampAfter(double previous, double now)
{
    // With a previous time of 1000 and now at 990 the result is the next double above 1000; with a
    // previous time of 980 it is simply 990.
    return previous > now ? std::nextafter(previous, std::numeric_limits<double>::infinity()) : now;
}

} // namespace

Review::Review(const QString& assetID)
    : m_assetID(assetID)
    , m_updatedAt(Clock::now())
{
    // Noted on creation as well, since a new Review can matter to the photo before any setter has
    // run.
    JudgementJournal::note(m_assetID);
}

Review::~Review()
{
    // Whoever lists this Review drops it now; the photo's grade may change.
    JudgementJournal::note(m_assetID);
}

const Entity& Review::staticEntity()
{
    // Built once, on the first call. In the conditions, "excluded" is SQLite's name for the row
    // being written and "Review" the row already stored. A rating stamped 150 replaces a stored
    // row without any judgement whatever that row's time, but not a rating stamped 200. The insert
    // rule wants a strictly later time, the update rule also takes an equal one. The mask has one
    // bit per Field value and names the four columns that make up a judgement.
    static const Entity entity{
        "Review",
        {
            {"assetID", "TEXT", "''"},
            {"weight", "REAL", "2.5"},
            {"isRated", "INTEGER", "0"},
            {"judgements", "INTEGER", "0"},
            {"markedForDeletion", "INTEGER", "0"},
            {"updatedAt", "REAL", "0"},
            {"panel", "TEXT", "''"},
            {"sharpness", "REAL", "0"},
            {"exposure", "REAL", "0"},
            {"faces", "INTEGER", "0"},
            {"eyesClosed", "INTEGER", "0"},
            {"smiles", "INTEGER", "0"},
            {"isScreenshot", "INTEGER", "0"},
            {"measures", "BLOB", "x''"},
            {"searchTerms", "TEXT", "''"},
        },
        AssetID,
        &makeReview,
        // A judgement folds in only over no judgement or an older one: a Review
        // made here while a merge made one too keeps whichever is newer.
        "(excluded.isRated <> 0 OR excluded.judgements > 0)"
        " AND ((Review.isRated = 0 AND Review.judgements = 0) OR excluded.updatedAt > Review.updatedAt)",
        (quint64(1) << Weight) | (quint64(1) << IsRated) | (quint64(1) << Judgements) | (quint64(1) << UpdatedAt),
        // The same rule for an update: a change decided on a Review read
        // before a newer judgement was saved (a merge running while the user
        // rates) leaves the newer one in place.
        "excluded.updatedAt >= Review.updatedAt"
        " OR ((Review.isRated = 0 AND Review.judgements = 0) AND (excluded.isRated <> 0 OR excluded.judgements > 0))",
    };
    return entity;
}

QVariant Review::columnValue(int field) const
{
    switch (Field(field)) {
    case AssetID:
        return m_assetID;
    case Weight:
        return m_weight;
    case IsRated:
        return m_isRated;
    case Judgements:
        return m_judgements;
    case MarkedForDeletion:
        return m_markedForDeletion;
    case UpdatedAt:
        return m_updatedAt;
    case Panel:
        return m_panel;
    case Sharpness:
        return m_sharpness;
    case Exposure:
        return m_exposure;
    case Faces:
        return m_faces;
    case EyesClosed:
        return m_eyesClosed;
    case Smiles:
        return m_smiles;
    case IsScreenshot:
        return m_isScreenshot;
    case Measures:
        // A null array is turned into an empty one that is not null, which matches the column's
        // default of x''.
        return m_measures.isNull() ? QByteArray("") : m_measures;
    case SearchTerms:
        return m_searchTerms;
    }
    return {};
}

// Binds each member with its own type instead of going through a QVariant. A column added to
// columnValue() needs a case here as well; a field without one goes to the base class.
void Review::bindColumn(sqlite3_stmt* statement, int index, int field) const
{
    switch (Field(field)) {
    case AssetID:
        return SqliteConnection::bindText(statement, index, m_assetID);
    case Weight:
        return SqliteConnection::bindReal(statement, index, m_weight);
    case IsRated:
        return SqliteConnection::bindInteger(statement, index, m_isRated);
    case Judgements:
        return SqliteConnection::bindInteger(statement, index, m_judgements);
    case MarkedForDeletion:
        return SqliteConnection::bindInteger(statement, index, m_markedForDeletion);
    case UpdatedAt:
        return SqliteConnection::bindReal(statement, index, m_updatedAt);
    case Panel:
        return SqliteConnection::bindText(statement, index, m_panel);
    case Sharpness:
        return SqliteConnection::bindReal(statement, index, m_sharpness);
    case Exposure:
        return SqliteConnection::bindReal(statement, index, m_exposure);
    case Faces:
        return SqliteConnection::bindInteger(statement, index, m_faces);
    case EyesClosed:
        return SqliteConnection::bindInteger(statement, index, m_eyesClosed);
    case Smiles:
        return SqliteConnection::bindInteger(statement, index, m_smiles);
    case IsScreenshot:
        return SqliteConnection::bindInteger(statement, index, m_isScreenshot);
    case Measures:
        return SqliteConnection::bindBlob(statement, index, m_measures);
    case SearchTerms:
        return SqliteConnection::bindText(statement, index, m_searchTerms);
    }
    PersistentModel::bindColumn(statement, index, field);
}

void Review::readRow(const StoreRow& row, quint64 keep)
{
    // The old values are copied before load() can replace them; the comparison at the end decides
    // whether the journal hears of this read.
    const QString oldID = m_assetID;
    const double oldWeight = m_weight;
    const bool oldRated = m_isRated;
    const bool oldMarked = m_markedForDeletion;
    load(keep, m_assetID, row.text(AssetID), AssetID, &Review::assetIDChanged);
    load(keep, m_weight, row.real(Weight), Weight, &Review::weightChanged);
    load(keep, m_isRated, row.boolean(IsRated), IsRated, &Review::isRatedChanged);
    load(keep, m_judgements, row.integer(Judgements), Judgements, &Review::judgementsChanged);
    load(keep, m_markedForDeletion, row.boolean(MarkedForDeletion), MarkedForDeletion,
         &Review::markedForDeletionChanged);
    load(keep, m_updatedAt, row.real(UpdatedAt), UpdatedAt, &Review::updatedAtChanged);
    load(keep, m_panel, row.text(Panel), Panel, &Review::panelChanged);
    load(keep, m_sharpness, row.real(Sharpness), Sharpness, &Review::sharpnessChanged);
    load(keep, m_exposure, row.real(Exposure), Exposure, &Review::exposureChanged);
    load(keep, m_faces, row.integer(Faces), Faces, &Review::facesChanged);
    load(keep, m_eyesClosed, row.integer(EyesClosed), EyesClosed, &Review::eyesClosedChanged);
    load(keep, m_smiles, row.integer(Smiles), Smiles, &Review::smilesChanged);
    load(keep, m_isScreenshot, row.boolean(IsScreenshot), IsScreenshot, &Review::isScreenshotChanged);
    load(keep, m_measures, row.blob(Measures), Measures, &Review::measuresChanged);
    load(keep, m_searchTerms, row.text(SearchTerms), SearchTerms, &Review::searchTermsChanged);
    // The photo that loses this Review is affected too, so its identifier is noted besides the new
    // one.
    if (oldID != m_assetID)
        JudgementJournal::note(oldID);
    // Only these four values count. A read that brings new features, a new time or a new number of
    // judgements leaves the journal alone.
    if (oldID != m_assetID || !sameWeight(oldWeight, m_weight) || oldRated != m_isRated
        || oldMarked != m_markedForDeletion)
        JudgementJournal::note(m_assetID);
}

void Review::setAssetID(const QString& value)
{
    // Copied first because assign() overwrites the member, and both the old and the new photo have
    // to be noted.
    const QString old = m_assetID;
    if (assign(m_assetID, value, AssetID, &Review::assetIDChanged)) {
        JudgementJournal::note(old);
        JudgementJournal::note(m_assetID);
    }
}
void Review::setWeight(double value)
{
    if (assign(m_weight, value, Weight, &Review::weightChanged))
        JudgementJournal::note(m_assetID);
}
void Review::setIsRated(bool value)
{
    if (assign(m_isRated, value, IsRated, &Review::isRatedChanged))
        JudgementJournal::note(m_assetID);
}
void Review::setJudgements(qint64 value)
{
    // Not noted by itself: set() raises the count together with the weight and the rated flag,
    // whose setters do the noting.
    assign(m_judgements, value, Judgements, &Review::judgementsChanged);
}
void Review::setMarkedForDeletion(bool value)
{
    if (assign(m_markedForDeletion, value, MarkedForDeletion, &Review::markedForDeletionChanged))
        JudgementJournal::note(m_assetID);
}
void Review::setUpdatedAt(double value)
{
    assign(m_updatedAt, value, UpdatedAt, &Review::updatedAtChanged);
}
void Review::setPanel(const QString& value)
{
    assign(m_panel, value, Panel, &Review::panelChanged);
}
void Review::setSharpness(double value)
{
    assign(m_sharpness, value, Sharpness, &Review::sharpnessChanged);
}
void Review::setExposure(double value)
{
    assign(m_exposure, value, Exposure, &Review::exposureChanged);
}
void Review::setFaces(qint64 value)
{
    assign(m_faces, value, Faces, &Review::facesChanged);
}
void Review::setEyesClosed(qint64 value)
{
    assign(m_eyesClosed, value, EyesClosed, &Review::eyesClosedChanged);
}
void Review::setSmiles(qint64 value)
{
    assign(m_smiles, value, Smiles, &Review::smilesChanged);
}
void Review::setIsScreenshot(bool value)
{
    assign(m_isScreenshot, value, IsScreenshot, &Review::isScreenshotChanged);
}
void Review::setMeasures(const QByteArray& value)
{
    assign(m_measures, value, Measures, &Review::measuresChanged);
}
void Review::setSearchTerms(const QString& value)
{
    assign(m_searchTerms, value, SearchTerms, &Review::searchTermsChanged);
}

qint64 Review::starsOf(double weight, bool isRated)
{
    // An unrated Review has no stars whatever its weight, or the default weight of 2.5 would show
    // as 3. NaN has to leave here, since converting it to an integer is undefined.
    if (!isRated || std::isnan(weight))
        return 0;
    // Halves round up, so 2.5 gives 3 and 2.4 gives 2. A weight of 0.3 gives 0, so a rated Review
    // can have no stars.
    return qint64(std::round(std::clamp(weight, 0.0, 5.0)));
}

bool Review::hasFeatures() const
{
    // Zero stands for a value that was never measured. Closed eyes and smiles are not looked at,
    // so they alone do not make a Review count as measured.
    return m_sharpness > 0 || m_exposure > 0 || m_faces > 0 || m_isScreenshot || !m_measures.isEmpty();
}

// Records one judgement: the weight is limited to 0...5, so 7 becomes 5 and -1 becomes 0, and the
// Review counts as rated even at 0. NaN and both infinities are refused before anything is
// changed.
bool Review::set(double value)
{
    if (!std::isfinite(value)) {
        logRefused(QStringLiteral("refused a rating that is not a number for %1").arg(m_assetID));
        return false;
    }
    setWeight(value <= 0 ? 0.0 : value > 5 ? 5.0 : value);
    setIsRated(true);
    // Counts even when the weight stays the same; settleDuel() moves a Review less the more
    // judgements it has.
    setJudgements(m_judgements + 1);
    setUpdatedAt(stampAfter(m_updatedAt, Clock::now()));
    return true;
}

bool Review::adoptNativeStars(qint64 stars)
{
    // Not a judgement, but a change all the same, stamped just above the
    // Review's previous time (the next representable one), never with the
    // current time: a value read from the library may be the whole-star echo
    // of a judgement made on another installation (3.25 shows as 3), and an
    // echo must never outrank the judgement it rounds. A rating another
    // program really changed still beats the value it replaced, here and on
    // the installations that hold that value.
    const double stamp = std::nextafter(m_updatedAt, std::numeric_limits<double>::infinity());
    if (stars < 1) {
        // Nothing to take away when no stars show, which includes a rated Review of weight 0.3.
        if (!m_isRated || this->stars() < 1)
            return false;
        // Only the flag is cleared; the weight and the number of judgements stay.
        setIsRated(false);
        setUpdatedAt(stamp);
        return true;
    }
    // The finer weight survives when the stars agree: 3.25 shows as 3, so reading 3 from the
    // library does not flatten it to 3.0.
    if (m_isRated && this->stars() == stars)
        return false;
    setWeight(double(std::min<qint64>(stars, 5)));
    setIsRated(true);
    setUpdatedAt(stamp);
    return true;
}

// Returns null only when the look-up fails; then nothing is inserted and mutate is not called. An
// empty mutate is allowed and just finds or makes the Review.
Review* Review::upsert(const QString& assetID, ModelContext* context, const std::function<void(Review&)>& mutate)
{
    auto found = context->fetchWhere<Review>(AssetID, assetID);
    if (!found.ok()) {
        logRefused(QStringLiteral("cannot look up the review of %1: %2").arg(assetID, found.error->message));
        return nullptr;
    }
    // Should there be several Reviews for the identifier, the first is used, the same choice
    // mapByAssetID() makes.
    Review* review = found.objects.empty() ? context->insert(std::make_unique<Review>(assetID)) : found.objects.front();
    if (mutate)
        mutate(*review);
    return review;
}

// The map borrows the pointers and owns nothing. None of them may be null, as each is asked for
// its identifier.
QHash<QString, Review*> Review::mapByAssetID(const std::vector<Review*>& reviews)
{
    QHash<QString, Review*> map;
    map.reserve(qsizetype(reviews.size()));
    // Backwards, so the first Review of an identifier is the one that stays.
    for (auto it = reviews.rbegin(); it != reviews.rend(); ++it)
        map.insert((*it)->assetID(), *it);
    return map;
}

// Tells whether a photo should be left out because its Review is no longer at the time the caller
// expected, and records those left out. Without a map of expected times, or without an entry for
// this photo, the judgement goes ahead.
bool Review::AsJudged::passesOver(const Review* review, const QString& id)
{
    if (!unlessMovedFrom)
        return false;
    const auto found = unlessMovedFrom->constFind(id);
    // The times are compared exactly: a Review expected at 100 and found at 120 is passed over. A
    // photo without a Review is compared as noStamp, so one that gained a Review in the meantime
    // is noticed as well. The test against cend() must come first, as value() may not be read
    // there.
    if (found == unlessMovedFrom->cend() || (review ? review->updatedAt() : noStamp) == found.value())
        return false;
    passedOver.append(id);
    return true;
}

// Rates all the photos, or clears their ratings when there is no value, and returns the new stars
// of those whose stars changed. Going from 3.1 to 3.3 is saved but not returned, as both show 3.
// An empty result can therefore mean no visible change or a failure; saveError is set only for a
// failed save, the other failures just go to the log.
QHash<QString, qint64> Review::rate(const QStringList& ids, std::optional<double> value, ModelContext* context,
                                    std::optional<StoreError>* saveError, AsJudged* judged)
{
    QHash<QString, qint64> result;
    if (ids.isEmpty())
        return result;
    result.reserve(ids.size());
    // Tested before the query, so a refused value leaves every photo untouched.
    if (value && !std::isfinite(*value)) {
        logRefused(QStringLiteral("refused a rating that is not a number"));
        return result;
    }
    // A photo listed twice must be judged once, or its number of judgements would rise by two.
    const QSet<QString> distinct(ids.begin(), ids.end());
    // One query for the whole selection rather than one per photo.
    auto fetched = context->fetchWhereIn<Review>(AssetID, distinct);
    if (!fetched.ok()) {
        logRefused(QStringLiteral("cannot rate: the reviews could not be read: %1").arg(fetched.error->message));
        return result;
    }
    QHash<QString, Review*> reviews = mapByAssetID(fetched.objects);
    const double now = judged ? judged->at : Clock::now();
    for (const QString& id : inIndexOrder(distinct)) {
        Review* review = reviews.value(id);
        // Has to come before any change, and before a missing Review is made for the photo.
        if (judged && judged->passesOver(review, id))
            continue;
        if (!value) {
            // A photo without a Review is already unrated, so none is made just to clear it.
            if (!review || !review->isRated())
                continue;
            const qint64 before = review->stars();
            review->setIsRated(false);
            review->setUpdatedAt(stampAfter(review->updatedAt(), now));
            // A Review rated 0.3 had no stars to lose: its flag is cleared and saved, but the
            // photo is not returned.
            if (before != 0)
                result.insert(id, 0);
            continue;
        }
        if (!review) {
            review = context->insert(std::make_unique<Review>(id));
            // Made now, but for the judgement of then.
            if (judged)
                review->setUpdatedAt(judged->at);
        }
        const qint64 before = review->stars();
        // Read before set(), which replaces it with a stamp of the current time.
        const double previous = review->updatedAt();
        review->set(*value);
        // Puts the time of the judgement back. With a previous time of 100, a judgement made at
        // 150 and a clock now at 900, set() stamps 900 and this line makes it 150; otherwise an
        // old judgement would outrank newer ones made since.
        if (judged)
            review->setUpdatedAt(stampAfter(previous, now));
        if (review->stars() != before)
            result.insert(id, review->stars());
    }
    // Asks the context rather than the result, which lacks the photos whose weight changed but
    // whose stars did not.
    if (context->hasChanges()) {
        if (auto error = context->save()) {
            if (saveError)
                *saveError = std::move(error);
            // Stars that were not stored are not reported as changed.
            return {};
        }
    }
    return result;
}

// Sets or clears the deletion mark and returns how many photos changed. 0 stands for nothing to do
// as well as for a failure, and only a failed save fills saveError.
qint64 Review::mark(const QStringList& ids, bool deleted, ModelContext* context, std::optional<StoreError>* saveError,
                    AsJudged* judged)
{
    if (ids.isEmpty())
        return 0;
    const QSet<QString> distinct(ids.begin(), ids.end());
    auto fetched = context->fetchWhereIn<Review>(AssetID, distinct);
    if (!fetched.ok()) {
        logRefused(QStringLiteral("cannot mark: the reviews could not be read: %1").arg(fetched.error->message));
        return 0;
    }
    const QHash<QString, Review*> reviews = mapByAssetID(fetched.objects);
    const double now = judged ? judged->at : Clock::now();
    qint64 count = 0;
    for (const QString& id : inIndexOrder(distinct)) {
        if (judged && judged->passesOver(reviews.value(id), id))
            continue;
        if (Review* review = reviews.value(id)) {
            // A photo already in the wanted state keeps its time, so repeating a mark does not
            // make the Review look newer.
            if (review->markedForDeletion() == deleted)
                continue;
            review->setMarkedForDeletion(deleted);
            review->setUpdatedAt(stampAfter(review->updatedAt(), now));
            // A photo without a Review counts as unmarked, so clearing its mark needs neither a
            // new row nor a place in the count.
            ++count;
        } else if (deleted) {
            auto fresh = std::make_unique<Review>(id);
            fresh->setMarkedForDeletion(true);
            // The constructor stamped the current time; a mark decided earlier takes the time of
            // that decision instead.
            if (judged)
                fresh->setUpdatedAt(judged->at);
            context->insert(std::move(fresh));
            ++count;
        }
    }
    // Each change above raises the count, so at 0 there is nothing of this call to save.
    if (count > 0) {
        if (auto error = context->save()) {
            if (saveError)
                *saveError = std::move(error);
            return 0;
        }
    }
    return count;
}

// Moves the winner's weight up and the loser's down, further the less the result was expected,
// then records both as judgements. Returns false, with neither Review changed, for a null, for one
// Review on both sides or for weights that are not finite.
bool Review::settleDuel(Review* winner, Review* loser)
{
    if (!winner || !loser || winner == loser)
        return false;
    // Both weights are read before either is set, so each side is worked out from the state before
    // the duel.
    const double wW = winner->weight();
    const double wL = loser->weight();
    // s is the chance the weights gave the loser. Equal weights give 0.5; a winner at 2 against a
    // loser at 3 gives 10/11, about 0.91; the other way round it is about 0.09.
    const double s = 1.0 - 1.0 / (std::pow(10.0, wL - wW) + 1.0);
    // At equal weights of 2.5 and without earlier judgements the step is 0.25, giving 2.75 and
    // 2.25. Ten earlier judgements halve a side's step, so the two sides can move by different
    // amounts.
    const double winnerWeight = wW + s * 0.5 / (double(winner->judgements()) / 10.0 + 1.0);
    const double loserWeight = wL - s * 0.5 / (double(loser->judgements()) / 10.0 + 1.0);
    // Both results are tested before either is stored, so a duel is never settled for one side
    // only.
    if (!std::isfinite(winnerWeight) || !std::isfinite(loserWeight)) {
        logRefused(QStringLiteral("refused a duel between %1 and %2: their weights are not numbers")
                       .arg(winner->assetID(), loser->assetID()));
        return false;
    }
    // set() also limits the weights to 0...5, so a winner already at 5 stays there but still gains
    // a judgement.
    winner->set(winnerWeight);
    loser->set(loserWeight);
    return true;
}

} // namespace corvellane
