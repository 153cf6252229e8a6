/*
 * Builds small menu trees through the create functions and checks item ids, the changes a menu
 * must refuse, and who keeps an item alive. Items are shared pointers, and an item can be in one
 * menu at a time, so the tests move them between menus to see when they are free again. Refusals
 * are checked by their exact message and by the sizes of the menus afterwards, since a refused
 * change must leave the tree as it was.
 */
#include "platform/menu.hpp"

#include <set>

#include <gtest/gtest.h>

namespace brenvik::platform {
namespace {

// Unwraps a result the test cannot go on without. It aborts because gtest's ASSERT macros only
// work in functions that return void, and there is no T to return on failure.
template <class T>
T value(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << result.error().chain();
        std::abort();
    }
    return std::move(*result);
}

TEST(Menu, IdsAreDecimalAndUnique) {
    std::set<std::string> ids;
    std::vector<std::shared_ptr<MenuItem>> items = {
        value(create_menu_item("a", ItemState::Enabled)),
        value(create_check_menu_item("b", ItemState::Enabled, CheckMark::Unchecked)),
        value(create_submenu("c", ItemState::Enabled)), value(create_menu_separator())};
    for (const auto& item : items) {
        EXPECT_FALSE(item->id().empty());
        // The round trip holds only for plain decimal text: "007" would come back as "7", and text
        // that is no number makes stoll throw, which fails the test.
        EXPECT_EQ(std::to_string(std::stoll(item->id())), item->id());
        ids.insert(item->id());
    }
    EXPECT_EQ(ids.size(), items.size());
    EXPECT_EQ(items[0]->kind(), MenuItemKind::Item);
    EXPECT_EQ(items[1]->kind(), MenuItemKind::CheckItem);
    EXPECT_EQ(items[2]->kind(), MenuItemKind::Submenu);
    EXPECT_EQ(items[3]->kind(), MenuItemKind::Separator);
}

TEST(Menu, RefusesWhatWouldBreakTheTree) {
    auto root = value(create_menu());
    auto sub = value(create_submenu("sub", ItemState::Enabled));
    auto inner = value(create_submenu("inner", ItemState::Enabled));
    auto a = value(create_menu_item("a", ItemState::Enabled));
    auto b = value(create_menu_item("b", ItemState::Enabled));
    auto loose = value(create_menu_item("loose", ItemState::Enabled));
    ASSERT_TRUE(root->append({a, sub}));
    ASSERT_TRUE(sub->append({inner}));
    // top stays outside any menu, so the refusals below come from the check for cycles and not
    // from the rule that an item has one menu.
    auto top = value(create_submenu("top", ItemState::Enabled));
    auto mid = value(create_submenu("mid", ItemState::Enabled));
    ASSERT_TRUE(top->append({mid}));

    struct Case {
        const char* what;
        Result<void> result;
        std::string message;
    };
    // The calls run in order while this array is built, so every change has been tried before the
    // first result is checked. Root holds two items, which makes 2 the last valid position and 3
    // the first refused one.
    const Case cases[] = {
        {"item in a menu already", sub->append({a}),
         fmt::format("the menu item {} is in a menu already", a->id())},
        {"submenu into itself", top->append({top}),
         fmt::format("the submenu {} cannot contain itself", top->id())},
        {"submenu into its descendant by insert", mid->insert(top, 0),
         fmt::format("the submenu {} cannot contain itself", top->id())},
        {"submenu into its descendant by append", mid->append({top}),
         fmt::format("the submenu {} cannot contain itself", top->id())},
        {"position beyond the end", root->insert(b, 3),
         "position 3 is beyond the end of the menu (2 items)"},
        {"remove a stranger", root->remove(*loose),
         fmt::format("the menu item {} is not in this menu", loose->id())},
        {"same item twice", root->append({b, b}),
         fmt::format("the menu item {} is given twice", b->id())},
        {"a refused child keeps the rest out", root->append({b, a}),
         fmt::format("the menu item {} is in a menu already", a->id())},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error().message(), c.message) << c.what;
    }
    EXPECT_EQ(root->size(), 2u);
    EXPECT_EQ(sub->size(), 1u);

    // Insertion at the end is an append; a removed item can go elsewhere.
    ASSERT_TRUE(root->insert(b, 2));
    ASSERT_TRUE(root->remove(*a));
    ASSERT_TRUE(inner->insert(a, 0));
    EXPECT_EQ(root->size(), 2u);
    EXPECT_EQ(inner->size(), 1u);
}

TEST(Menu, ItemOutlivesTheMenuThatHeldIt) {
    auto item = value(create_menu_item("a", ItemState::Enabled));
    {
        // The submenu goes at the end of this block, while the test's own pointer keeps the item
        // alive.
        auto sub = value(create_submenu("sub", ItemState::Enabled));
        ASSERT_TRUE(sub->append({item}));
    }
    // Freed from the gone submenu, the item can join another menu.
    auto root = value(create_menu());
    EXPECT_TRUE(root->append({item}));
}

}  // namespace
}  // namespace brenvik::platform
