/*
 * Decodes JSON texts into AnyCodable values and looks into them through typed accessors. An
 * accessor asked for the wrong kind gives an empty result and converts nothing, which is what lets
 * callers probe values of unknown shape.
 */
#include "model/any_codable.h"

#include "base/json.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

AnyCodable decode(std::string_view text)
{
    AnyCodable value;
    EXPECT_TRUE(json::parse(text, [&](const json::Element &root) { EXPECT_TRUE(decodeJson(root, value)); }));
    return value;
}

TEST(AnyCodable, DecodesEveryShape)
{
    const auto object = decode(R"({"command":"ls","timeout":5,"nested":{"a":[1,true,null,"x"]},"gone":null})");
    ASSERT_EQ(object.kind(), AnyCodable::Kind::Object);
    EXPECT_EQ(*object.textMember("command"), QStringLiteral("ls"));
    EXPECT_EQ(object.member("timeout")->number(), 5.0);
    EXPECT_TRUE(object.member("gone")->isNull());
    // The member exists but is the number 5, so asking for its text gives a null pointer, not "5".
    EXPECT_EQ(object.textMember("timeout"), nullptr);

    const auto *array = object.member("nested")->member("a")->array();
    ASSERT_TRUE(array);
    ASSERT_EQ(array->size(), 4u);
    EXPECT_EQ((*array)[0].number(), 1.0);
    EXPECT_EQ((*array)[1].boolean(), true);
    EXPECT_FALSE((*array)[1].number()); // a boolean is never a number
    EXPECT_TRUE((*array)[2].isNull());
    EXPECT_EQ(*(*array)[3].text(), QStringLiteral("x"));
}

TEST(AnyCodable, ScalarsAndEmptyContainers)
{
    EXPECT_TRUE(decode("null").isNull());
    EXPECT_TRUE(decode("{}").object()->empty());
    EXPECT_TRUE(decode("[]").array()->empty());
    EXPECT_EQ(decode("2.5").number(), 2.5);
    // Numbers are held as doubles: 2^53 + 1 has no exact double and becomes 2^53, and 2^64 - 1
    // becomes 2^64.
    EXPECT_EQ(decode("9007199254740993").number(), 9007199254740992.0);
    EXPECT_EQ(decode("18446744073709551615").number(), 18446744073709551616.0);
}

TEST(AnyCodable, CopiesCompareEqual)
{
    const auto original = decode(R"({"a":[1,{"b":"c"}],"d":false})");
    const AnyCodable copy = original;
    EXPECT_EQ(copy, original);
    // Only one letter deep inside differs, so equality has to descend through the nested
    // containers.
    EXPECT_FALSE(copy == decode(R"({"a":[1,{"b":"C"}],"d":false})"));
}

} // namespace
} // namespace kestrune
