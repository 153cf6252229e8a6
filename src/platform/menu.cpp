/*
 * Builds the menu as a tree of nodes, in which a parent shares ownership of its children and each
 * child points back to its parent without owning it. The create functions make the concrete
 * objects, whose public methods go through the checks and updates of their shared base class. A
 * change of a label, a check mark or the list of children climbs to the top of the tree and calls
 * the observer there, if one is set. Picked items take a separate path: their id goes to the one
 * process-wide handler, which a mutex guards.
 */
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "platform/menu.hpp"
#include "platform/menu_model.hpp"

namespace brenvik::platform {

namespace menu_model {

namespace {

// 0 stands for the root in the exported layout, so ids start at 1.
std::atomic<int32_t> next_number{1};

std::mutex handler_mutex;
MenuEventHandler handler;

}  // namespace

// The id text is made from `number_`, which is declared before it and so is initialised first.
// Root menus and separators take a number too, so the ids of the items in a menu may have gaps.
Node::Node(MenuItemKind kind, std::string label, bool enabled, bool checked)
    : number_(next_number.fetch_add(1)),
      id_text_(std::to_string(number_)),
      kind_(kind),
      label_(std::move(label)),
      enabled_(enabled),
      checked_(checked) {}

// Children can outlive their parent when the program still holds them. With the pointer cleared
// they count as free to join another menu, and `changed` doesn't climb into a destroyed node.
Node::~Node() {
    for (const auto& child : children_) of(*child).parent_ = nullptr;
}

// A cast sideways between two bases of the same object, hence dynamic; a MenuItem that isn't a
// Node makes it throw `std::bad_cast`.
Node& Node::of(const MenuItem& item) {
    // Every MenuItem this backend hands out is also a Node.
    return const_cast<Node&>(dynamic_cast<const Node&>(item));
}

const Node* Node::find(int32_t number) const {
    if (number_ == number) return this;
    for (const auto& child : children_) {
        if (const Node* found = of(*child).find(number)) return found;
    }
    return nullptr;
}

// An equal label returns early, so the observer isn't called for nothing.
void Node::set_label(std::string_view label) {
    if (label_ == label) return;
    label_ = label;
    changed();
}

void Node::set_check(bool checked) {
    if (checked_ == checked) return;
    checked_ = checked;
    changed();
}

// All checks come before the first change, so a refusal leaves both nodes as they were. A position
// equal to the number of children appends.
Result<void> Node::insert_child(std::shared_ptr<MenuItem> child, size_t position) {
    if (!child) return make_error("no menu item to add");
    Node& node = of(*child);
    if (node.parent_) return make_error("the menu item {} is in a menu already", node.id_text_);
    // Climbs from this node to the top. If submenu A holds B, inserting A into B meets A on the
    // second step and is refused; otherwise the two would own each other and never be freed.
    for (const Node* up = this; up; up = up->parent_) {
        if (up == &node) return make_error("the submenu {} cannot contain itself", node.id_text_);
    }
    if (position > children_.size()) {
        return make_error("position {} is beyond the end of the menu ({} items)", position,
                          children_.size());
    }
    node.parent_ = this;
    children_.insert(children_.begin() + static_cast<ptrdiff_t>(position), std::move(child));
    changed();
    return {};
}

// Matches by address, not by id. Erasing may drop the last reference and destroy the child, so its
// parent pointer is cleared before that and `child` isn't touched afterwards.
Result<void> Node::remove_child(const MenuItem& child) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() == &child) {
            of(child).parent_ = nullptr;
            children_.erase(it);
            changed();
            return {};
        }
    }
    return make_error("the menu item {} is not in this menu", of(child).id_text_);
}

// Only the topmost node's observer is called, synchronously and after the change. A subtree that
// is in no menu usually has none, so its changes pass silently.
void Node::changed() const {
    const Node* root = this;
    while (root->parent_) root = root->parent_;
    if (root->observer_) root->observer_();
}

void deliver_menu_event(const std::string& id) {
    MenuEventHandler current;
    {
        std::lock_guard lock(handler_mutex);
        current = handler;
    }
    // Called outside the lock: the handler may install another one.
    if (current) current(id);
}

namespace {

class Item final : public MenuItem, public Node {
  public:
    using Node::Node;
    const std::string& id() const override { return id_text(); }
    MenuItemKind kind() const override { return node_kind(); }
    void set_text(std::string_view text) override {
        if (node_kind() != MenuItemKind::Separator) set_label(text);
    }
    void set_checked(bool checked) override {
        if (node_kind() == MenuItemKind::CheckItem) set_check(checked);
    }
};

Result<void> append_all(Node& node, const std::vector<std::shared_ptr<MenuItem>>& children,
                        const std::function<Result<void>(std::shared_ptr<MenuItem>, size_t)>& add) {
    // Checked first so that a refused child leaves the menu as it was.
    for (size_t i = 0; i < children.size(); ++i) {
        // `insert_child` alone would notice a repeated item only after its first copy had been
        // added: for {A, A} the first A would stay in the menu.
        if (!children[i]) return make_error("no menu item to add");
        for (size_t j = 0; j < i; ++j) {
            if (children[j] == children[i]) {
                return make_error("the menu item {} is given twice", children[i]->id());
            }
        }
        const Node& child = Node::of(*children[i]);
        if (child.in_menu()) {
            return make_error("the menu item {} is in a menu already", child.id_text());
        }
        // Looks down from the child for the target menu, which also covers a submenu appended to
        // itself.
        if (child.find(node.number())) {
            return make_error("the submenu {} cannot contain itself", child.id_text());
        }
    }
    // With two children present, three new ones go to positions 2, 3 and 4, and the observer is
    // called after each.
    size_t position = node.children().size();
    for (const auto& child : children) {
        BRENVIK_TRY(add(child, position++));
    }
    return {};
}

// Not a MenuItem, so it can't be inserted into another menu.
class Root final : public Menu, public Node {
  public:
    Root() : Node(MenuItemKind::Submenu, "", true, false) { mark_root(); }
    Result<void> append(const std::vector<std::shared_ptr<MenuItem>>& children) override {
        return append_all(*this, children, [this](auto child, size_t position) {
            return insert_child(std::move(child), position);
        });
    }
    Result<void> insert(std::shared_ptr<MenuItem> child, size_t position) override {
        return insert_child(std::move(child), position);
    }
    Result<void> remove(const MenuItem& child) override { return remove_child(child); }
    size_t size() const override { return children().size(); }
};

class SubmenuNode final : public Submenu, public Node {
  public:
    SubmenuNode(std::string_view text, bool enabled)
        : Node(MenuItemKind::Submenu, std::string(text), enabled, false) {}
    const std::string& id() const override { return id_text(); }
    MenuItemKind kind() const override { return MenuItemKind::Submenu; }
    void set_text(std::string_view text) override { set_label(text); }
    void set_checked(bool) override {}
    Result<void> append(const std::vector<std::shared_ptr<MenuItem>>& children) override {
        return append_all(*this, children, [this](auto child, size_t position) {
            return insert_child(std::move(child), position);
        });
    }
    Result<void> insert(std::shared_ptr<MenuItem> child, size_t position) override {
        return insert_child(std::move(child), position);
    }
    Result<void> remove(const MenuItem& child) override { return remove_child(child); }
    size_t size() const override { return children().size(); }
};

}  // namespace

// A submenu gives null as well, although it is also a Node.
Node* root_of(Menu& menu) {
    return dynamic_cast<Root*>(&menu);
}

}  // namespace menu_model

Result<std::shared_ptr<Menu>> create_menu() {
    return std::make_shared<menu_model::Root>();
}

Result<std::shared_ptr<MenuItem>> create_menu_item(std::string_view text, ItemState state) {
    return std::make_shared<menu_model::Item>(MenuItemKind::Item, std::string(text),
                                              state == ItemState::Enabled, false);
}

Result<std::shared_ptr<MenuItem>> create_check_menu_item(std::string_view text, ItemState state,
                                                         CheckMark mark) {
    return std::make_shared<menu_model::Item>(MenuItemKind::CheckItem, std::string(text),
                                              state == ItemState::Enabled,
                                              mark == CheckMark::Checked);
}

Result<std::shared_ptr<Submenu>> create_submenu(std::string_view text, ItemState state) {
    return std::make_shared<menu_model::SubmenuNode>(text, state == ItemState::Enabled);
}

Result<std::shared_ptr<MenuItem>> create_menu_separator() {
    return std::make_shared<menu_model::Item>(MenuItemKind::Separator, "", true, false);
}

// An empty handler turns delivery off. A delivery that has already copied the former handler still
// calls that one.
void set_menu_event_handler(MenuEventHandler new_handler) {
    std::lock_guard lock(menu_model::handler_mutex);
    menu_model::handler = std::move(new_handler);
}

}  // namespace brenvik::platform
