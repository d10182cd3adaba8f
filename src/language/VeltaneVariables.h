// The interpreter's variable store: global variables, a stack of local scopes and the
// rules of the name spaces "s." (system data), "g." (global data), "t." (never saved) and
// everything else (saved with each slot).
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "language/Compute.h"
#include "resource/Serializer.h"

namespace veltane {

class CVeltaneVariables : public CCompute, public ISerializable {
public:
    CVeltaneVariables();
    ~CVeltaneVariables() override;

    // Reads see the top local scope first, then the global variables.
    CVariant *find(const std::string &name) override;
    int32_t getInt(const std::string &name) override;
    std::string getString(const std::string &name) override;
    // Writes always go to the global variables. An equal value is not written again (the
    // variable keeps its kind); a changed "g." variable sets globalDirty.
    bool setInt(const std::string &name, int32_t value) override;
    bool setString(const std::string &name, const std::string &value) override;
    // As CVariables::erase, except that the empty name keeps every "s." variable.
    void erase(const std::string &name) override;
    // Erases every global variable outside "g." and "s.".
    virtual void clearGameVariables();

    // The top local scope, or nullptr when there is none.
    CVeltaneVariables *topLocalScope() { return scopes_.empty() ? nullptr : scopes_.back().get(); }
    // Pushes a new empty scope and returns it; pops (destroys) the top one.
    CVeltaneVariables *pushLocalScope();
    void popLocalScope();
    size_t localScopeCount() const { return scopes_.size(); }

    // Every global variable as text, by name.
    void listAsText(std::map<std::string, std::string> &out) const;

    // A slot save: field 1 the quote characters, field 2 every variable outside "g.", "s."
    // and "t." as text, field 3 the local scopes from the bottom up, each a nested object
    // of this same form.
    void serialize(CSerializer &serializer) override;
    // Replaces the quote characters, the game variables (restored as text) and the scopes.
    // Counts are bounded by the data and scopes nest at most MAX_SCOPE_DEPTH deep.
    void deserialize(CSerializer &serializer) override;
    static constexpr int MAX_SCOPE_DEPTH = 32;

    // The global variables whose names begin with prefix, as text, as one string map under
    // key (the global and system saves).
    void writePrefixed(CSerializer &serializer, uint32_t key, const std::string &prefix) const;
    // Sets every variable of the string map under key (absent: none) whose name begins with
    // prefix, as text; the other names are not set, and go to dropped when it is given.
    // Variables the map does not hold are left alone, and globalDirty is left as it was.
    void readPrefixed(CSerializer &serializer, uint32_t key, const std::string &prefix,
                      std::vector<std::string> *dropped = nullptr);

    // Set when a "g." variable changed; the save data clears it after writing them.
    bool globalDirty = false;

private:
    int scopeDepth_ = 0;          // nesting of this scope while it is read
    bool readFromStream_ = false; // the last deserialize found this object's fields
    std::deque<std::unique_ptr<CVeltaneVariables>> scopes_;
};

} // namespace veltane
