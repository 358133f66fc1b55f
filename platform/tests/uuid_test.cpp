/*
 * Draws 200 UUIDs. Each must be 36 characters of lower-case hex, with dashes at 8, 13, 18 and 23,
 * the version digit 4 at index 14 and one of 8, 9, a or b at index 19. None of them may repeat an
 * earlier one.
 */
#include "platform/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace veltrano::platform {
namespace {

TEST(RandomUuid, IsAVersionFourTextInLowerCaseAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto uuid = random_uuid();
        ASSERT_TRUE(uuid) << uuid.error().message();
        const std::string& text = *uuid;
        ASSERT_EQ(text.size(), 36U) << text;
        for (std::size_t k = 0; k < text.size(); ++k) {
            const char c = text[k];
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(c, '-') << text;
            } else {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
            }
        }
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
}

}  // namespace
}  // namespace veltrano::platform
