/*
 * Pins down how AssetMetadata is read from JSON and written back, including what gets logged on
 * the way. Decoding has three outcomes here: a filled record, a record with some values left
 * absent, or no record at all when the text or a value's type is wrong. A fixture swaps in a
 * capturing log sink around each test, so refusals and dropped values can be counted as log lines.
 * The encoding test closes the loop by decoding its own output.
 */
#include "metadata/AssetMetadata.h"
#include "platform/system/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace corvellane;

namespace {

// Must stay in step with the "every key" row below, which spells out the same values as JSON. The
// file name stays unset because the JSON does not carry it, so the round trip could not restore
// it.
AssetMetadata full()
{
    AssetMetadata m;
    m.people = {"Ann", "Bo"};
    m.pets = {"Rex"};
    m.place = {"Lisbon"};
    m.scenes = {"beach", "sky"};
    m.occasion = {"holiday"};
    m.words = {"EXIT", "Café"};
    m.camera = "Apple iPhone 15 Pro";
    m.lens = "iPhone 15 Pro back camera 6.765mm f/1.78";
    m.iso = 50;
    m.aperture = 1.78;
    m.shutter = 0.004;
    m.focalLength = 6.765;
    // A set false differs from an absent flash, which is what the "only flash false" row checks.
    m.flash = false;
    return m;
}

// Starts from an empty record, so a row names just the fields it expects to be present.
AssetMetadata with(const std::function<void(AssetMetadata&)>& change)
{
    AssetMetadata m;
    change(m);
    return m;
}

class AssetMetadataTest : public ::testing::Test
{
protected:
    // setSink hands back the sink it replaces, kept so that TearDown can restore it for later
    // tests.
    void SetUp() override { previous = Log::setSink(sink); }
    void TearDown() override { Log::setSink(previous); }

    // GoogleTest builds a new fixture for each test, so line counts start from zero.
    std::shared_ptr<CapturingLogSink> sink = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previous;
};

TEST_F(AssetMetadataTest, DecodesTheExportersJson)
{
    struct Case
    {
        const char* name;
        QString json;
        std::optional<AssetMetadata> expected;
    };
    // An empty AssetMetadata means the text was accepted with nothing in it, while nullopt means
    // the whole text was refused. One value of the wrong type is enough for a refusal.
    const std::vector<Case> cases{
        {"every key",
         R"({"people":["Ann","Bo"],"pets":["Rex"],"place":["Lisbon"],"scenes":["beach","sky"],"occasion":["holiday"],)"
         R"("words":["EXIT","Café"],"camera":"Apple iPhone 15 Pro","lens":"iPhone 15 Pro back camera 6.765mm f/1.78",)"
         R"("iso":50,"aperture":1.78,"shutter":0.004,"focal":6.765,"flash":false})",
         full()},
        {"empty object", "{}", AssetMetadata{}},
        {"nulls leave values absent", R"({"people":null,"iso":null,"camera":null,"flash":null})", AssetMetadata{}},
        {"only flash false", R"({"flash":false})", with([](AssetMetadata& m) { m.flash = false; })},
        {"focal under the field name is ignored", R"({"focalLength":35})", AssetMetadata{}},
        {"focal under its key", R"({"focal":35})", with([](AssetMetadata& m) { m.focalLength = 35; })},
        {"unknown keys ignored", R"({"mood":"calm","filename":"x.jpg","iso":200})",
         with([](AssetMetadata& m) { m.iso = 200; })},
        {"iso written as a float without fraction", R"({"iso":100.0})", with([](AssetMetadata& m) { m.iso = 100; })},
        {"iso as text", R"({"iso":"100"})", std::nullopt},
        {"iso with a fraction", R"({"iso":100.5})", std::nullopt},
        {"iso beyond 64 bits", R"({"iso":1e30})", std::nullopt},
        {"list as a string", R"({"people":"Ann"})", std::nullopt},
        {"list with a number", R"({"people":["Ann",3]})", std::nullopt},
        {"camera as a number", R"({"camera":5})", std::nullopt},
        {"aperture as text", R"({"aperture":"1.8"})", std::nullopt},
        {"flash as a number", R"({"flash":1})", std::nullopt},
        {"empty text", "", std::nullopt},
        {"array", "[]", std::nullopt},
        {"null", "null", std::nullopt},
        {"number", "42", std::nullopt},
        {"string", R"("people")", std::nullopt},
        {"truncated", R"({"people":["Ann")", std::nullopt},
        {"garbage", "\x01\x02 not json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AssetMetadata::fromJson(c.json), c.expected);
    }
}

TEST_F(AssetMetadataTest, RefusalsAreLogged)
{
    EXPECT_FALSE(AssetMetadata::fromJson(R"({"iso":"100"})"));
    EXPECT_FALSE(AssetMetadata::fromJson("[1]"));
    const QStringList lines = sink->lines(u"metadata");
    // One line per refusal; the assertion stops the test before lines[0] could be read from an
    // empty list.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("\"iso\"")) << lines[0].toStdString();
}

TEST_F(AssetMetadataTest, HugeTextsAreDroppedAndTheRestKept)
{
    const QString huge(AssetMetadata::maxTextLength + 1, u'x');
    // arg replaces both %1 marks, so the camera and one person are too long, which gives the two
    // log lines expected below.
    const QString json = QStringLiteral(R"({"camera":"%1","lens":"L","people":["Ann","%1"],"iso":64})").arg(huge);
    const auto decoded = AssetMetadata::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->camera);
    EXPECT_EQ(decoded->lens, "L");
    EXPECT_EQ(decoded->people, QStringList{"Ann"});
    EXPECT_EQ(decoded->iso, 64);
    EXPECT_EQ(sink->lines(u"metadata").size(), 2);

    // A text longer than any exporter writes is not parsed at all.
    const QString enormous = QStringLiteral(R"({"words":["%1"]})").arg(QString(AssetMetadata::maxJsonLength, u'w'));
    // The word alone has maxJsonLength characters and the JSON around it adds 14, so the text is
    // over the limit.
    EXPECT_FALSE(AssetMetadata::fromJson(enormous));
}

TEST_F(AssetMetadataTest, EncodesToTheSameForm)
{
    // Lists always written, absent values left out, the file name never.
    AssetMetadata m;
    m.filename = "IMG_1.HEIC";
    m.focalLength = 26;
    // Compared as exact text, so key order and spacing count too.
    EXPECT_EQ(m.toJson(), R"({"focal":26,"occasion":[],"people":[],"pets":[],"place":[],"scenes":[],"words":[]})");

    const AssetMetadata record = full();
    EXPECT_EQ(AssetMetadata::fromJson(record.toJson()), record);
}

} // namespace
