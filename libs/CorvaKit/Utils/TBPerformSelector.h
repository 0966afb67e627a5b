// Calling an operation by name on a target that may or may not offer it: the target-and-action
// pairs of controls and pages whose owner they do not know.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// An object that offers operations by name. Owners register them, usually in their constructor:
//
//     class Banner : public TBSelectorTarget {
//     public:
//         Banner() { addSelector("closeButtonAction", [this](const std::any& sender) { close(); }); }
//     };
class TBSelectorTarget {
public:
    using Operation = std::function<void(const std::any& argument)>;

    virtual ~TBSelectorTarget() = default;

    bool respondsToSelector(std::string_view selector) const;
    // Calls the operation; nothing when there is none by that name.
    void performSelector(std::string_view selector, const std::any& argument);
    // "<ClassName: 0x...>"
    virtual std::string description() const;

protected:
    // Replaces any operation of the same name; an empty operation removes it.
    void addSelector(std::string selector, Operation operation);

private:
    std::map<std::string, Operation, std::less<>> operations_;
};

// Calls the target's operation with the argument when it offers it; otherwise (a null target too)
// logs "target: <target> doesnt respond to <selector>" as an error and does nothing else.
void TBPerformSelector(TBSelectorTarget* target, std::string_view selector, const std::any& argument);
