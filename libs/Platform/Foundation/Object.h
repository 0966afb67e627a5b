// The root of the view layer's objects: a class name for logs, named actions that controls and
// recognisers call, and values kept with the object under a key.
//
// Actions stand in for the platform's selectors: an object registers the actions it answers by
// their selector text, and a sender calls them by that text, so the names in logs are the same:
//
//     class Page : public pf::Object {
//     public:
//         Page() { registerAction("__next:", [this](pf::Object* sender) { next(sender); }); }
//     };
//     pf::sendAction(page, "__next:", button.get());   // logs when Page lacks the action
//
// Objects live in shared_ptrs (std::make_shared); senders keep targets weakly.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace pf {

class Object : public std::enable_shared_from_this<Object> {
public:
    using Action = std::function<void(Object* sender)>;

    virtual ~Object() = default;

    // The class name as logs show it; subclasses answer their own.
    virtual const char* className() const { return "Object"; }
    // "<ClassName: 0x…>".
    virtual std::string description() const;

    // Registers (or replaces) what the action name does.
    void registerAction(std::string name, Action action);
    bool respondsToAction(std::string_view name) const;
    // Runs the action; false when the object has none of that name.
    bool performAction(std::string_view name, Object* sender);

    // Values kept with the object under a key (an empty value removes the key).
    void setAssociatedValue(const std::string& key, std::any value);
    const std::any* associatedValue(const std::string& key) const;
    template <class T>
    const T* associatedValueAs(const std::string& key) const {
        const std::any* v = associatedValue(key);
        return v ? std::any_cast<T>(v) : nullptr;
    }

    // The owning shared_ptr, or nullptr for an object not made with make_shared.
    template <class T = Object>
    std::shared_ptr<T> sharedAs() {
        return std::dynamic_pointer_cast<T>(weak_from_this().lock());
    }

protected:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

private:
    std::map<std::string, Action, std::less<>> actions_;
    std::map<std::string, std::any> values_;
};

// Calls the action on the target with the sender; when the target is null or lacks the action,
// logs "target: <target> doesnt respond to <action>" and does nothing. True when it ran.
bool sendAction(Object* target, std::string_view action, Object* sender);
inline bool sendAction(const std::shared_ptr<Object>& target, std::string_view action, Object* sender) {
    return sendAction(target.get(), action, sender);
}

}  // namespace pf
