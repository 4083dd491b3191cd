#include "core/json_text.h"

#include <gtest/gtest.h>

TEST(JsonText, Smoke) { EXPECT_EQ(bl::json::dump(bl::json::parse("[1.0,2]")), "[\n  1.0,\n  2\n]"); }
