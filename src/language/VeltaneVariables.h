// The interpreter's variable store: global variables, a stack of local scopes and the
// rules of the name spaces "s." (system data), "g." (global data), "t." (never saved) and
// everything else (saved with each slot).
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "language/Compute.h"
#include "resource/Serializer.h"
#include "trust/MarkedSpending.h"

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
    // variable keeps its kind); a changed "g." variable sets globalDirty. A write that marked
    // code may not make (see CWriter) is left undone and reported.
    bool setInt(const std::string &name, int32_t value) override;
    bool setString(const std::string &name, const std::string &value) override;
    // As CVariables::erase, except that the empty name keeps every "s." variable. Judged for
    // marked code as writes are.
    void erase(const std::string &name) override;

    // ---- Who writes ----
    // While one made with marked true lives, the writes and erases of global variables are made
    // for code that runs for a save from elsewhere (marked), and each is judged
    // (trust::mayMarkedWriteVariable): none of the player's global values. Made with marked
    // false, they are the game's own. The interpreter opens one for each block it dispatches
    // (its attributes' expressions included), Lua's var for its expression, and a control
    // that writes later (a slider, a text input, the input dialog) for the block that made it.
    // Scopes nest and the innermost decides; with none open, writes are the game's own.
    class CWriter {
    public:
        CWriter(CVeltaneVariables &store, bool marked);
        ~CWriter();
        CWriter(const CWriter &) = delete;
        CWriter &operator=(const CWriter &) = delete;

    private:
        CVeltaneVariables &store;
    };
    // Whether the writes made now are marked code's.
    bool writesMarked() const { return !writers_.empty() && writers_.back().marked; }
    // Told of each write (erasing: an erase) of name refused to marked code; empty: nobody.
    std::function<void(const std::string &name, bool erasing)> onRefusedWrite;

    // ---- What marked writes keep ----
    // The foreign session's account (null: nothing is counted), which the values that marked
    // writes leave in this store and its local scopes are kept in, as KeptKind::Variables. A
    // marked write that makes a variable take more (keptBytesOf) charges the growth first; one
    // the account refuses is left undone and reported (onWriteOverBound), and the rest of the
    // block runs. The game's own writes charge nothing. Whatever shrinks or erases a variable,
    // and a local scope that goes, gives back what it frees, up to what marked writes charged
    // for that variable: so the account never holds more than the bytes that marked writes
    // left, no erase of the game's own values makes room for marked ones, and a restore, which
    // erases the game's variables, gives back all of them.
    void countMarkedWritesIn(std::shared_ptr<trust::CMarkedSpending> account);
    // What one variable takes, as counted: its name, its text (none for an integer) and
    // kVariableEntryBytes, the table's own node and bucket for it; so many small variables
    // cost what they take.
    static constexpr uint64_t kVariableEntryBytes = 128;
    static uint64_t keptBytesOf(const std::string &name, const CVariant &value);
    // Told of the first write that the account refuses under each writer (a block, a Lua var,
    // a control's write), with the variable's name; empty: nobody.
    std::function<void(const std::string &name)> onWriteOverBound;
    // The variables the engine sets itself, by their fixed names: its status
    // ("s.status.automode", "s.current_message_layer", ...), and the defaults and facts it
    // gives at the start ("s.bgmvol", "s.engineversion", ...). Set whoever runs: never judged.
    bool setEngineInt(const std::string &name, int32_t value);
    bool setEngineString(const std::string &name, const std::string &value);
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
    // An open CWriter scope.
    struct Writer {
        bool marked;
        bool overBoundReported; // a write past the account's bound was reported under it
    };

    // The writes themselves, judged by no one; a counted one is charged to the account.
    void assignInt(const std::string &name, int32_t value, bool counted);
    void assignString(const std::string &name, const std::string &value, bool counted);
    // Whether marked code writes name now and may not (reported when so).
    bool refusesWrite(const std::string &name, bool erasing);
    // Whether the writes made now in this table are counted: marked, in the store's writers.
    bool countsWrites() const { return owner_->writesMarked() && owner_->account_; }
    // Charges a counted write that makes name take newBytes instead of oldBytes, or gives back
    // what it frees; false when the account refuses the growth (reported).
    bool chargeWrite(const std::string &name, uint64_t oldBytes, uint64_t newBytes, bool counted);
    // Gives back up to bytes of what marked writes charged for name.
    void giveBack(const std::string &name, uint64_t bytes);
    // Gives back everything this table was charged.
    void giveBackAll();

    // The store; for a local scope, the store that made it.
    CVeltaneVariables *owner_ = this;
    // The store's account (null in a scope), and what this table's variables hold of it: by
    // name, for the variables that marked writes charged, and in all.
    std::shared_ptr<trust::CMarkedSpending> account_;
    std::unordered_map<std::string, uint64_t> chargedByName_;
    uint64_t charged_ = 0;
    std::vector<Writer> writers_; // the open CWriter scopes, innermost last
    int scopeDepth_ = 0;          // nesting of this scope while it is read
    bool readFromStream_ = false; // the last deserialize found this object's fields
    std::deque<std::unique_ptr<CVeltaneVariables>> scopes_;
};

} // namespace veltane
