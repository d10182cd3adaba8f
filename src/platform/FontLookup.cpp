// Font files of installed families and the face aliases, over fontconfig.
#include "platform/FontLookup.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

namespace veltane {

namespace {

struct Alias {
    const char *name;
    std::vector<const char *> families; // in order of preference
};

// The faces of the original system that games name, and the installed families that stand in
// for them: the IPA fonts (fonts-ipafont-gothic) cover the Japanese faces; the Mincho faces
// use IPA Mincho when it is installed.
const std::vector<Alias> &aliasTable() {
    static const std::vector<Alias> table = {
        {"ＭＳ ゴシック", {"IPAGothic"}},
        {"ＭＳ Ｐゴシック", {"IPAPGothic", "IPAGothic"}},
        {"ＭＳ 明朝", {"IPAMincho", "IPAGothic"}},
        {"ＭＳ Ｐ明朝", {"IPAPMincho", "IPAMincho", "IPAPGothic", "IPAGothic"}},
        {"MS UI Gothic", {"IPAPGothic", "IPAGothic"}},
        {"メイリオ", {"IPAPGothic", "IPAGothic"}},
        {"Tahoma", {"DejaVu Sans", "IPAPGothic", "IPAGothic"}},
    };
    return table;
}

// A font can list several family names; any of them matching, case-insensitively, counts.
bool hasFamily(FcPattern *font, const std::string &family) {
    FcChar8 *name = nullptr;
    for (int k = 0; FcPatternGetString(font, FC_FAMILY, k, &name) == FcResultMatch; ++k)
        if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8 *>(family.c_str())) == 0)
            return true;
    return false;
}

// fontconfig's best scalable font for pattern, which it takes (destroys); null when none. The
// caller destroys the match.
FcPattern *bestScalableMatch(FcPattern *pattern) {
    // Only scalable fonts are asked for, and fontconfig's configured and default substitutions are
    // applied before matching. The pattern is destroyed whether or not a match came back.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return match;
}

// fontconfig's best match for the family, when it really is that family.
bool matchFamily(const std::string &family, bool bold, bool italic, SystemFontFile &out) {
    // Returns true on failure and fills out only on success. fontconfig answers with some font for
    // any request, so a match counts only when it lists the family asked for. The path is copied
    // into out before the match is destroyed. The face index defaults to 0 when the font has none,
    // and out.family is the family as asked, not fontconfig's spelling.
    if (!startFontconfig())
        return true;
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return true;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPattern *match = bestScalableMatch(pattern);
    if (!match)
        return true;
    bool failed = true;
    FcChar8 *file = nullptr;
    if (hasFamily(match, family) && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        out.path = reinterpret_cast<const char *>(file);
        int index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        out.index = index;
        out.family = family;
        failed = false;
    }
    FcPatternDestroy(match);
    return failed;
}

} // namespace

// FcInit runs once even across threads, and its failure is remembered. FcFini is registered for
// exit only when FcInit succeeded.
bool startFontconfig() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = FcInit() != FcFalse;
        if (started)
            std::atexit([] { FcFini(); });
    });
    return started;
}

// The names, in the table's order, are built once from the alias table.
const std::vector<std::string> &getFontAliasNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const Alias &alias : aliasTable())
            list.push_back(alias.name);
        return list;
    }();
    return names;
}

bool findSystemFontFile(const std::string &family, bool bold, bool italic, SystemFontFile &out) {
    using Key = std::tuple<std::string, bool, bool>;
    // Each family, bold and italic combination is looked up once; failures are kept too, so a
    // missing font is not searched for again.
    static std::map<Key, std::pair<bool, SystemFontFile>> known;
    const Key key(family, bold, italic);
    auto found = known.find(key);
    if (found != known.end()) {
        if (!found->second.first)
            out = found->second.second;
        return found->second.first;
    }

    SystemFontFile file;
    bool failed = matchFamily(family, bold, italic, file);
    // Aliases are tried only when the family itself is not installed, so a real family of that
    // name wins. Candidates are tried in order until one matches: for example, ＭＳ 明朝 without IPA
    // Mincho gets IPAGothic, with that candidate as out.family. The search stops at the first
    // table entry of that name.
    if (failed) {
        for (const Alias &alias : aliasTable()) {
            if (family != alias.name)
                continue;
            for (const char *candidate : alias.families)
                if (!(failed = matchFamily(candidate, bold, italic, file)))
                    break;
            break;
        }
    }
    known.emplace(key, std::make_pair(failed, file));
    if (!failed)
        out = file;
    return failed;
}

// Prefers IPAGothic; else it takes the family fontconfig offers for Japanese, when that font
// covers Japanese; else it gives an empty string. The result, empty or not, is worked out once.
std::string findJapaneseFamily() {
    static const std::string family = [] {
        SystemFontFile file;
        if (!matchFamily("IPAGothic", false, false, file))
            return std::string("IPAGothic");
        if (!startFontconfig())
            return std::string();
        FcPattern *pattern = FcPatternCreate();
        if (!pattern)
            return std::string();
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8 *>("ja"));
        FcPattern *match = bestScalableMatch(pattern);
        if (!match)
            return std::string();
        // fontconfig answers with some font whatever it has: only one that covers Japanese counts.
        std::string found;
        FcLangSet *langs = nullptr;
        FcChar8 *name = nullptr;
        // Takes the match's first family name.
        if (FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
            FcLangSetHasLang(langs, reinterpret_cast<const FcChar8 *>("ja")) == FcLangEqual &&
            FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
            found = reinterpret_cast<const char *>(name);
        FcPatternDestroy(match);
        return found;
    }();
    return family;
}

} // namespace veltane
