/*
 * Pins down the measure catalogue: its order, keys, codes, groups and kinds, and the lookups from
 * a code to a measure or to its slot. A slot is a position in Measure::all(), while a code is a
 * number with gaps between the groups, so the two must not be mixed up. The last test covers
 * equality and hashing, which let a Measure be kept in a QSet.
 */
#include "model/Measure.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

using G = Measure::Group;
using K = Measure::Kind;

TEST(MeasureTest, CatalogueHasTheFixedOrderKeysAndCodes)
{
    // Listed by slot, so a key inserted or moved here shifts what is expected of every later slot.
    // The codes built below must stay in step with it.
    const QStringList keys{"overall aesthetics",
                           "curation",
                           "iconic",
                           "composition",
                           "lighting",
                           "interesting subject",
                           "subject choice",
                           "framing",
                           "timing",
                           "subject sharpness",
                           "lively colour",
                           "colour harmony",
                           "background blur",
                           "perspective",
                           "symmetry",
                           "patterns",
                           "reflections",
                           "post-processing",
                           "camera tilt",
                           "noise",
                           "failed shot",
                           "intrusive object",
                           "low light",
                           "immersiveness",
                           "activity",
                           "wallpaper suitability",
                           "never viewed",
                           "shared at some point",
                           "favourite",
                           "camera burst",
                           "system duplicate",
                           "no faces",
                           "people in frame",
                           "HDR",
                           "portrait with depth map",
                           "video",
                           "no location",
                           "low resolution"};
    // Three runs of codes: 26 for photo, 5 for archive and 7 for technique, 38 in all. The gaps
    // make code and slot part ways after the first run: code 40 sits in slot 26, code 60 in slot
    // 31.
    std::vector<int> codes;
    for (int c = 1; c <= 26; ++c)
        codes.push_back(c);
    for (int c = 40; c <= 44; ++c)
        codes.push_back(c);
    for (int c = 60; c <= 66; ++c)
        codes.push_back(c);

    const auto& all = Measure::all();
    // A fatal check, since the loop indexes keys and codes by slot and a longer catalogue would
    // run past their ends.
    ASSERT_EQ(all.size(), 38u);
    for (size_t slot = 0; slot < all.size(); ++slot) {
        const Measure& m = all[slot];
        SCOPED_TRACE(m.key.toStdString());
        EXPECT_EQ(m.key, keys[qsizetype(slot)]);
        EXPECT_EQ(m.code, codes[slot]);
        // Slots 0 to 25 are photo, 26 to 30 archive and the rest technique. The first boundary
        // also divides the kinds: photo measures are continuous, the others flags.
        const G group = slot < 26 ? G::photo : slot < 31 ? G::archive : G::technique;
        EXPECT_EQ(m.group, group);
        EXPECT_EQ(m.kind, slot < 26 ? K::continuous : K::flag);
        // "low light" is the only measure where less is better.
        EXPECT_EQ(m.higherIsBetter, m.code != 23);
        // Compares addresses, not values: byCode must point into the catalogue itself and not at a
        // copy.
        EXPECT_EQ(Measure::byCode(m.code), &m);
        EXPECT_EQ(Measure::slotOf(m.code), int(slot));
        EXPECT_EQ(m.displayName(), m.key); // no translation installed
    }
}

TEST(MeasureTest, CodesOutsideTheCatalogueFindNothing)
{
    // The numbers just outside each run, one from inside the first gap, and the greatest a quint8
    // can hold. Slot 0 is a real slot, so a miss is -1.
    for (int code : {0, 27, 30, 39, 45, 59, 67, 255}) {
        EXPECT_EQ(Measure::byCode(quint8(code)), nullptr) << code;
        EXPECT_EQ(Measure::slotOf(quint8(code)), -1) << code;
    }
}

TEST(MeasureTest, GroupsHaveOrderNamesAndLabels)
{
    // The raw value and the label are separate texts: they differ for photo and archive and happen
    // to agree for technique.
    ASSERT_EQ(Measure::allGroups(), (std::vector<G>{G::photo, G::archive, G::technique}));
    EXPECT_EQ(Measure::rawValue(G::photo), "photo");
    EXPECT_EQ(Measure::rawValue(G::archive), "archive");
    EXPECT_EQ(Measure::rawValue(G::technique), "technique");
    EXPECT_EQ(Measure::label(G::photo), "photo qualities");
    EXPECT_EQ(Measure::label(G::archive), "archive status");
    EXPECT_EQ(Measure::label(G::technique), "technique");
}

TEST(MeasureTest, EqualityAndHashCoverEveryField)
{
    const Measure base = *Measure::byCode(1);
    // Five copies of the base, each then changed in one field, so a field left out of the
    // comparison fails on its own variant.
    std::vector<Measure> variants(5, base);
    variants[0].code = 2;
    variants[1].key = QStringLiteral("other");
    variants[2].group = G::archive;
    variants[3].kind = K::flag;
    variants[4].higherIsBetter = false;
    // QSet looks up by hash and then by ==, so equal measures must also hash alike for the last
    // check to find the base.
    QSet<Measure> set{base};
    for (const Measure& v : variants) {
        EXPECT_NE(v, base);
        EXPECT_FALSE(set.contains(v));
    }
    EXPECT_TRUE(set.contains(*Measure::byCode(1)));
}

} // namespace
} // namespace corvellane
