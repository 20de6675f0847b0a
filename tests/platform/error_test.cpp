/*
 * Checks how errors and exceptions present themselves: an error's description uses the standard
 * key first, then a plain "description" entry, and otherwise contains its domain; a default error
 * is null; an exception's what() is its name and reason joined by ": ".
 */
#include "platform/Error.h"

#include <gtest/gtest.h>

using platform::Error;
using platform::Exception;

TEST(Error, DescriptionPrefersTheStandardKeyThenDescription)
{
    EXPECT_EQ(Error("D", 1, {{platform::kLocalizedDescriptionKey, "std"}, {"description", "plain"}})
                  .localizedDescription(),
              "std");
    EXPECT_EQ(Error("D", 1, {{"description", "plain"}}).localizedDescription(), "plain");
    EXPECT_TRUE(Error("TWTidyErrorDomain", 7).localizedDescription().contains("TWTidyErrorDomain"));
    EXPECT_TRUE(Error().isNull());
}

TEST(Exception, CarriesNameAndReason)
{
    try {
        throw Exception("VeskDatabaseException", "cannot load database: x");
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "VeskDatabaseException: cannot load database: x");
        // A reference dynamic_cast throws std::bad_cast if the caught object is not an Exception,
        // so the test also fails then.
        const auto &ex = dynamic_cast<const Exception &>(e);
        EXPECT_EQ(ex.name(), "VeskDatabaseException");
        EXPECT_EQ(ex.reason(), "cannot load database: x");
    }
}
