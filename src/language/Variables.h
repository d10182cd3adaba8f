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
    // Erases every variable for which keep(name) is false.
    template <class Keep> void eraseUnless(Keep keep) {
        for (auto it = variables_.begin(); it != variables_.end();)
            it = keep(it->first) ? std::next(it) : variables_.erase(it);
    }

    std::unordered_map<std::string, CVariant> variables_;
};

} // namespace veltane
