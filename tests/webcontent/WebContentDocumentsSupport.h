// Helpers for the document, node and query tests.
#pragma once

#include "platform/Error.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Runs `call` and checks that it throws the exception of that name and reason.
template<typename Call>
void expectException(Call &&call, const QString &name, const QString &reason)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << name.toStdString() << ": " << reason.toStdString();
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), name);
        EXPECT_EQ(e.reason(), reason);
    }
}
