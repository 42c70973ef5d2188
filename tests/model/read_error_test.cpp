/*
 * Checks how system error numbers are sorted into the few codes a caller can act on, and how the
 * error text is put together. Several numbers may share one code, and EIO stands for those that
 * end up as the general Failed.
 */
#include "model/read_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrune {
namespace {

TEST(ReadError, ClassifiesErrorNumbers)
{
    struct Case {
        int errorNumber;
        ReadError::Code code;
    };
    const Case cases[] = {
        {ENOENT, ReadError::Code::NotFound},     {ENOTDIR, ReadError::Code::NotFound},
        {EACCES, ReadError::Code::NoPermission}, {EPERM, ReadError::Code::NoPermission},
        {EFBIG, ReadError::Code::TooLarge},      {EIO, ReadError::Code::Failed},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadError::fromErrno(QStringLiteral("open"), QStringLiteral("/a"), c.errorNumber).code, c.code)
            << c.errorNumber;

    const ReadError error = ReadError::fromErrno(QStringLiteral("open"), QStringLiteral("/a/b.jsonl"), ENOENT);
    EXPECT_EQ(error.operation, QStringLiteral("open"));
    // Only the beginning is compared, with operation and path in it; the wording after the colon
    // is left open.
    EXPECT_TRUE(error.message.startsWith(QStringLiteral("Cannot open /a/b.jsonl: "))) << error.message.toStdString();
}

} // namespace
} // namespace kestrune
