// A map of named scenario values.
#pragma once
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>

#include "language/Variant.h"

namespace veltane {

class CVariables {
public:
    CVariables() = default;
    virtual ~CVariables() = default;

    // The value or nullptr. Pointers stay valid until the variable is erased.
    virtual CVariant *find(const std::string &name);
    // Its integer (0 when absent) / its text ("" when absent).
    virtual int32_t getInt(const std::string &name);
    virtual std::string getString(const std::string &name);
    // Create when absent, then set. Both return false.
    virtual bool setInt(const std::string &name, int32_t value);
    virtual bool setString(const std::string &name, const std::string &value);
    // A variable of exactly that name, or else every variable below name + "."; the empty
    // name erases everything.
    virtual void erase(const std::string &name);

    const std::unordered_map<std::string, CVariant> &getMap() const { return variables_; }

protected:
    // Erases every variable for which keep(name) is false, telling gone(name, value) of each
    // before it goes.
    template <class Keep, class Gone> void eraseUnless(Keep keep, Gone gone) {
        for (auto it = variables_.begin(); it != variables_.end();) {
            if (keep(it->first)) {
                ++it;
            } else {
                gone(it->first, it->second);
                it = variables_.erase(it);
            }
        }
    }
    template <class Keep> void eraseUnless(Keep keep) {
        eraseUnless(keep, [](const std::string &, const CVariant &) {});
    }
    // As erase for a name that is not empty, telling gone of each variable it erases.
    template <class Gone> void eraseNamed(const std::string &name, Gone gone) {
        const auto found = variables_.find(name);
        if (found != variables_.end()) {
            gone(found->first, found->second);
            variables_.erase(found);
            return;
        }
        const std::string group = name + ".";
        eraseUnless([&](const std::string &key) { return key.compare(0, group.size(), group) != 0; }, gone);
    }

    std::unordered_map<std::string, CVariant> variables_;
};

} // namespace veltane
