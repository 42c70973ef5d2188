/*
 * Takes an OutOfLine<QString> from empty through filled, copied and converted to std::optional and
 * back to empty, comparing at each step.
 */
#include "base/out_of_line.h"

#include <QString>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Stands in for std::optional in records: the same reads and writes, one pointer wide, deep copies.
TEST(OutOfLine, ReadsAndWritesLikeAnOptional)
{
    static_assert(sizeof(OutOfLine<QString>) == sizeof(void *));
    OutOfLine<QString> name;
    EXPECT_FALSE(name);
    EXPECT_EQ(name, std::nullopt);
    EXPECT_EQ(name.value_or(QStringLiteral("tool")), QStringLiteral("tool"));

    name = QStringLiteral("Read");
    // Copied before the append: were the value shared, the copy would read "Read!" too.
    OutOfLine<QString> copy = name;
    *name += u'!';
    EXPECT_EQ(copy, QStringLiteral("Read")) << "a copy owns its value";
    EXPECT_EQ(name, QStringLiteral("Read!"));
    EXPECT_NE(name, copy);

    const std::optional<QString> asOptional = copy;
    EXPECT_EQ(asOptional, QStringLiteral("Read"));
    EXPECT_EQ(copy, asOptional);
    // Assigning an empty optional clears the value, just as std::nullopt does.
    copy = std::optional<QString>();
    EXPECT_FALSE(copy.has_value());
    copy = std::nullopt;
    EXPECT_EQ(copy, OutOfLine<QString>());
    EXPECT_THROW((void)copy.value(), std::bad_optional_access);
}

} // namespace
} // namespace kestrune
