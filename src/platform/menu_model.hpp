#pragma once
// The menu tree behind the menu service's objects, which a backend shows: the Linux one exports
// it on the session bus, the Windows one builds a pop-up menu from it whenever it opens.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/menu.hpp"

namespace brenvik::platform::menu_model {

// What every menu object is made of. A parent outlives its membership: it holds its children,
// and its destructor clears their parent pointers.
class Node {
  public:
    Node(MenuItemKind kind, std::string label, bool enabled, bool checked);
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // The process-wide counter's value; the id text is its decimal form.
    int32_t number() const { return number_; }
    const std::string& id_text() const { return id_text_; }
    MenuItemKind node_kind() const { return kind_; }
    const std::string& label() const { return label_; }
    bool enabled() const { return enabled_; }
    bool checked() const { return checked_; }
    bool is_root() const { return is_root_; }
    bool in_menu() const { return parent_ != nullptr; }
    const std::vector<std::shared_ptr<MenuItem>>& children() const { return children_; }

    // The node of a child as the tree holds it; every MenuItem of this backend is a Node.
    static Node& of(const MenuItem& item);
    // This node or a descendant with the number; null when there is none.
    const Node* find(int32_t number) const;

    // Called with every change of this tree; set on a root by the exporter.
    void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }

  protected:
    void mark_root() { is_root_ = true; }
    void set_label(std::string_view label);
    void set_check(bool checked);
    Result<void> insert_child(std::shared_ptr<MenuItem> child, size_t position);
    Result<void> remove_child(const MenuItem& child);
    void changed() const;

  private:
    int32_t number_;
    std::string id_text_;
    MenuItemKind kind_;
    std::string label_;
    bool enabled_;
    bool checked_;
    bool is_root_ = false;
    Node* parent_ = nullptr;
    std::vector<std::shared_ptr<MenuItem>> children_;
    std::function<void()> observer_;
};

// The root node of a menu made by `create_menu`; null for any other Menu.
Node* root_of(Menu& menu);

// Hands a picked item's id to the installed handler.
void deliver_menu_event(const std::string& id);

}  // namespace brenvik::platform::menu_model
