// The conflict check of the mode editor, and which marks a row loses or gains between two checks
// when rows were removed or moved in between.

#include "ui/fixture_builder/fixture_attr_conflicts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using bl::AttrConflicts;
using bl::fixture_builder::AttrDef;

struct Row {
    const char* name;
    int coarse;  // 0: unassigned
    int fine;
};

std::vector<AttrDef> rows(std::initializer_list<Row> list)
{
    std::vector<AttrDef> out;
    for (const auto& r : list)
        out.push_back(AttrDef{r.name, r.coarse ? std::optional<std::int64_t>(r.coarse) : std::nullopt,
                              r.fine ? std::optional<std::int64_t>(r.fine) : std::nullopt, 0});
    return out;
}

struct CheckCase {
    const char* what;
    std::vector<AttrDef> attrs;
    AttrConflicts expected;
};

TEST(AttrConflictRules, TheCheckMarksRowsAndWordsTheBanner)
{
    const std::vector<CheckCase> cases = {
        {"clean", rows({{"pan", 1, 2}, {"tilt", 3, 4}}), {}},
        {"one unnamed", rows({{"pan", 1, 2}, {"tilt", 3, 0}, {"", 5, 0}}), {{2}, {}, {"Missing attribute name"}}},
        {"blank names are missing, a shared channel",
         rows({{"pan", 1, 2}, {"tilt", 2, 0}, {"", 0, 0}, {"   ", 0, 0}}),
         {{2, 3}, {0, 1}, {"Missing attribute names: 2 rows", "Duplicate channel(s): ch 2"}}},
        {"case counts; fine on its own coarse",
         rows({{"zoom", 5, 0}, {"Zoom", 6, 0}, {"zoom", 7, 0}, {"pan", 10, 10}}),
         {{0, 2}, {3}, {"Duplicate name: zoom", "Duplicate channel(s): ch 10"}}},
        {"sorted names and channels",
         rows({{"tilt", 12, 0}, {"Pan", 3, 0}, {"tilt", 3, 0}, {"Pan", 12, 0}}),
         {{0, 1, 2, 3}, {0, 1, 2, 3}, {"Duplicate name: Pan, tilt", "Duplicate channel(s): ch 3, ch 12"}}},
        {"trimmed names match", rows({{" pan", 1, 0}, {"pan", 2, 0}}), {{0, 1}, {}, {"Duplicate name: pan"}}},
        {"a channel of three rows is listed once",
         rows({{"a", 7, 0}, {"b", 0, 7}, {"c", 7, 0}}),
         {{}, {0, 1, 2}, {"Duplicate channel(s): ch 7"}}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bl::_compute_attr_conflicts(c.attrs), c.expected) << c.what;
}

TEST(AttrConflictRules, MarksAreComparedRowByRowAndRoleByRole)
{
    // A row in conflict before and after, whose kind changed, is told which mark changed.
    AttrConflicts before{{0, 1}, {}, {"Duplicate name: pan"}};
    AttrConflicts after{{0, 1}, {1, 2}, {"Duplicate name: pan", "Duplicate channel(s): ch 1"}};
    auto changes = bl::changed_conflict_marks(before, after, 3);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].row, 1);
    EXPECT_FALSE(changes[0].any);
    EXPECT_FALSE(changes[0].name);
    EXPECT_TRUE(changes[0].channel);
    EXPECT_EQ(changes[1].row, 2);
    EXPECT_TRUE(changes[1].any && changes[1].channel && !changes[1].name);

    // Rows beyond the list (after a removal) are left out; unchanged rows are not told.
    EXPECT_TRUE(bl::changed_conflict_marks(after, after, 3).empty());
    EXPECT_TRUE(bl::changed_conflict_marks(AttrConflicts{{}, {5}, {}}, AttrConflicts{}, 3).empty());
}

TEST(AttrConflictRules, MarksMoveWithTheirRows)
{
    const std::set<int> marks{0, 2, 3};
    EXPECT_EQ(bl::remap_after_removal(marks, 0), (std::set<int>{1, 2}));
    EXPECT_EQ(bl::remap_after_removal(marks, 1), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(bl::remap_after_move(marks, 0, 2), (std::set<int>{1, 2, 3}));  // A B C D -> B C A D
    EXPECT_EQ(bl::remap_after_move(marks, 3, 1), (std::set<int>{0, 1, 3}));  // A B C D -> A D B C
}

}  // namespace
