#include "varn/core/Cursor.hpp"
#include "varn/core/Number.hpp"

#include <gtest/gtest.h>

TEST(Number, Fixed6) {
    EXPECT_EQ(varn::fixed6(0.5), "0.500000");
}
