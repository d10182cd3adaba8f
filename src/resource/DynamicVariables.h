// The process-wide store of named settings and paths that start-up fills and the rest of
// the engine reads. Main thread only.
#pragma once
#include <any>
#include <map>
#include <string>
#include <unordered_map>

namespace veltane {

class CDynamicVariables {
public:
    // Ordered by byte-wise key comparison, as the command-line map is.
    using StringMap = std::map<std::string, std::string>;

    // The store, created empty on first use.
    static CDynamicVariables &instance();
    // Deletes the store; the next instance() creates a new, empty one.
    static void destroyInstance();

    virtual ~CDynamicVariables();

    // Store a copy of the value under name, replacing any earlier value and its type.
    void setString(const std::string &name, const std::string &value);
    void setInt(const std::string &name, int value);
    void setBool(const std::string &name, bool value);
    void setStringMap(const std::string &name, const StringMap &value);

    // The stored value, or "", 0, false when the name is absent. A name stored with
    // another type reads as absent.
    std::string getString(const std::string &name) const;
    int getInt(const std::string &name) const;
    bool getBool(const std::string &name) const;

    // When present, copy the value into out and return false; when absent (or stored with
    // another type) return true and leave out unchanged.
    bool lookupString(const std::string &name, std::string &out) const;
    bool lookupStringMap(const std::string &name, StringMap &out) const;

private:
    CDynamicVariables() = default;
    CDynamicVariables(const CDynamicVariables &) = delete;
    CDynamicVariables &operator=(const CDynamicVariables &) = delete;

    template <typename T> const T *find(const std::string &name) const {
        auto it = values_.find(name);
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }

    std::unordered_map<std::string, std::any> values_;
};

} // namespace veltane
