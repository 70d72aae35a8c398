/*
 * Test assertions for values with ok() and error(). The expression is evaluated once and bound to
 * a reference, and error() is read only when ok() is false.
 */
#pragma once

#include <gtest/gtest.h>

#include "base/result.h"

// EXPECT_OK / ASSERT_OK print the error text of a failed Status or Result.
#define EXPECT_OK(expr)                                                             \
    do {                                                                            \
        const auto& _r = (expr);                                                    \
        EXPECT_TRUE(_r.ok()) << (_r.ok() ? std::string() : _r.error().to_string()); \
    } while (false)
// A failure returns from the enclosing function, which must therefore return void; EXPECT_OK
// records it and carries on.
#define ASSERT_OK(expr)                                                             \
    do {                                                                            \
        const auto& _r = (expr);                                                    \
        ASSERT_TRUE(_r.ok()) << (_r.ok() ? std::string() : _r.error().to_string()); \
    } while (false)
