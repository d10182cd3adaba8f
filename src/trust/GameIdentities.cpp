// The remembered game identities: a small text file of one line per save folder, fields
// separated by spaces, each field's spaces, control bytes and '%' written as "%XX", after a first
// line that names the file and its version. A later version keeps that first line's form with a
// higher number; its record is read line by line as this version's is, and set aside whole
// before this version writes one of its own, so that nothing it holds is written over.
#include "trust/GameIdentities.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/PrivateFile.h"
#include "platform/PrivateFileLock.h"

namespace veltane {
namespace trust {

namespace {

const char *const kHeaderName = "veltane game identities ";
const char *const kHeader = "veltane game identities 1";

std::mutex hookMutex;
std::function<void()> insideLockHook;

// What a record's first line is.
enum class FirstLine {
    Ours,  // this version's header
    Later, // a later version's header: the name, then a number above 1
    Other, // damaged, or no header at all
};

FirstLine firstLineOf(const std::string &line) {
    if (line == kHeader)
        return FirstLine::Ours;
    const size_t nameSize = std::char_traits<char>::length(kHeaderName);
    if (line.compare(0, nameSize, kHeaderName) != 0)
        return FirstLine::Other;
    const std::string number = line.substr(nameSize);
    if (number.empty() || number.size() > 9 || number[0] == '0' ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return FirstLine::Other;
    return std::stoul(number) > 1 ? FirstLine::Later : FirstLine::Other;
}

const char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string escaped(const std::string &field) {
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == '%' || byte == 0x7F) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// False for a field that is not sound: a '%' without two hex digits, or too long.
bool unescaped(const std::string &field, std::string &out) {
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out.push_back(field[i]);
        } else {
            const int high = i + 2 < field.size() ? hexValue(field[i + 1]) : -1;
            const int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
        if (out.size() > CGameIdentities::MAX_FIELD_BYTES)
            return false;
    }
    return !out.empty();
}

std::vector<std::string> splitFields(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= line.size()) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos)
            space = line.size();
        fields.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    return fields;
}

const char *problemOf(platform::PrivateFileResult result) {
    switch (result) {
    case platform::PrivateFileResult::TooLarge:
        return "大きすぎます";
    case platform::PrivateFileResult::NotAFile:
        return "通常のファイルではありません";
    case platform::PrivateFileResult::Link:
        return "シンボリックリンクです";
    case platform::PrivateFileResult::Unreadable:
        return "読み込めません";
    case platform::PrivateFileResult::NotPrivate:
        return "所有者以外にもアクセス権があるか、所有者が別のアカウントです";
    default:
        return "壊れています";
    }
}

const char *const kLaterVersion = "新しいバージョンのエンジンが書いたものです";

const char *problemOf(platform::CPrivateFileLock::Result result) {
    switch (result) {
    case platform::CPrivateFileLock::Result::NotAFile:
        return "通常のファイルではありません";
    case platform::CPrivateFileLock::Result::Link:
        return "シンボリックリンクです";
    default:
        return "作成できません";
    }
}

// Whether the folder at path is gone: nothing, or no folder, stands there. One that cannot be
// looked at (a folder on the way that this account may not search) is not.
bool folderIsGone(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return !S_ISDIR(info.st_mode);
    return errno == ENOENT || errno == ENOTDIR;
}

} // namespace

bool CGameIdentities::isKeepableIdentity(const std::string &identity) {
    return !identity.empty() && identity.size() <= MAX_IDENTITY_BYTES &&
           identity.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

namespace {

std::string lineOf(const CGameIdentities::Folder &record) {
    std::string line = escaped(record.path) + " " + escaped(record.identity);
    for (const std::string &name : record.declined)
        line += " " + escaped(name);
    return line + "\n";
}

} // namespace

std::string CGameIdentities::toText() const {
    std::string text = std::string(kHeader) + "\n";
    for (const Folder &record : records)
        text += lineOf(record);
    return text;
}

bool CGameIdentities::fromText(const std::string &text, bool *newer) {
    records.clear();
    if (newer)
        *newer = false;
    if (text.empty())
        return false;
    bool passedOver = false;
    // Where each path's record stands: a later line of the same path takes its place, last.
    std::unordered_map<std::string, size_t> at;
    std::vector<bool> replaced;
    bool firstLine = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool cutShort = end == std::string::npos;
        if (cutShort)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (firstLine) {
            firstLine = false;
            const FirstLine kind = firstLineOf(line);
            if (kind != FirstLine::Other) {
                if (kind == FirstLine::Later && newer)
                    *newer = true;
                passedOver = passedOver || kind == FirstLine::Later || cutShort;
                continue;
            }
            // A damaged header costs only itself; a record that lost it keeps its first line.
            passedOver = true;
        }
        std::vector<std::string> fields = splitFields(line);
        if (cutShort) {
            // A last line without its end was cut short: its last field may be too, and without
            // the path and the identity before it nothing of it is known.
            passedOver = true;
            if (fields.size() < 3)
                break;
            fields.pop_back();
        }
        Folder record;
        if (fields.size() < 2 || !unescaped(fields[0], record.path) || record.path[0] != '/' ||
            !unescaped(fields[1], record.identity) || !isKeepableIdentity(record.identity)) {
            passedOver = true;
            continue;
        }
        for (size_t i = 2; i < fields.size(); ++i) {
            std::string name;
            if (!unescaped(fields[i], name) || name.find('\0') != std::string::npos ||
                std::find(record.declined.begin(), record.declined.end(), name) != record.declined.end()) {
                passedOver = true;
                continue;
            }
            record.declined.push_back(std::move(name));
        }
        if (record.declined.size() > MAX_DECLINED) {
            // Not a record this engine wrote: the longest declined go, as they would have.
            record.declined.erase(record.declined.begin(),
                                  record.declined.end() - static_cast<std::ptrdiff_t>(MAX_DECLINED));
            passedOver = true;
        }
        const auto found = at.find(record.path);
        if (found != at.end())
            replaced[found->second] = true;
        at[record.path] = records.size();
        replaced.push_back(false);
        records.push_back(std::move(record));
    }
    size_t kept = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (replaced[i])
            continue;
        if (kept != i)
            records[kept] = std::move(records[i]);
        ++kept;
    }
    records.resize(kept);
    return passedOver;
}

const CGameIdentities::Folder *CGameIdentities::find(const std::string &path) const {
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&path](const Folder &record) { return record.path == path; });
    return found == records.end() ? nullptr : &*found;
}

void CGameIdentities::put(const Folder &record) {
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&record](const Folder &kept) { return kept.path == record.path; }),
                  records.end());
    records.push_back(record);
}

CGameIdentities::ReadResult CGameIdentities::read(const std::string &dataFolder, std::string *problem) {
    records.clear();
    std::string text;
    platform::PrivateFileResult exposure = platform::PrivateFileResult::Read;
    const platform::PrivateFileResult result =
        platform::readRecordFile(dataFolder, FILE_NAME, MAX_FILE_BYTES, text, exposure);
    if (result == platform::PrivateFileResult::Missing)
        return ReadResult::Missing;
    if (result != platform::PrivateFileResult::Read && result != platform::PrivateFileResult::TooLarge) {
        if (problem)
            *problem = result == platform::PrivateFileResult::Link
                           ? "開けるものを指していないシンボリックリンクです"
                           : problemOf(result);
        return ReadResult::Unusable;
    }
    // A file too large is read as far as the bound: the lines there are kept, the rest passed
    // over.
    const bool tooLarge = result == platform::PrivateFileResult::TooLarge;
    bool newer = false;
    const bool passedOver = fromText(text, &newer) || tooLarge;
    if (newer) {
        if (problem)
            *problem = kLaterVersion;
        return ReadResult::Newer;
    }
    if (problem && passedOver)
        *problem = problemOf(tooLarge ? result : platform::PrivateFileResult::Read);
    else if (problem && exposure != platform::PrivateFileResult::Read)
        *problem = problemOf(exposure);
    if (passedOver)
        return ReadResult::Damaged;
    return exposure == platform::PrivateFileResult::Read ? ReadResult::Read : ReadResult::Exposed;
}

bool CGameIdentities::remember(const std::string &dataFolder, const Folder &record, Rewrite *rewrite,
                               bool waitForLock) {
    Rewrite ignored;
    return update(dataFolder, &record, rewrite ? *rewrite : ignored, waitForLock);
}

bool CGameIdentities::mend(const std::string &dataFolder, Rewrite *rewrite, bool waitForLock) {
    Rewrite ignored;
    return update(dataFolder, nullptr, rewrite ? *rewrite : ignored, waitForLock);
}

std::vector<CGameIdentities::Folder> CGameIdentities::readSetAside(const std::string &dataFolder) {
    std::vector<Folder> folders;
    size_t left = MAX_SET_ASIDE_READ_BYTES;
    for (int number = MAX_SET_ASIDE; number >= 1 && left > 0; --number) {
        const std::string name = std::string(FILE_NAME) + SET_ASIDE_SUFFIX +
                                 (number == 1 ? std::string() : std::to_string(number));
        std::string text;
        platform::PrivateFileResult exposure = platform::PrivateFileResult::Read;
        const platform::PrivateFileResult result =
            platform::readRecordFile(dataFolder, name, std::min(left, MAX_FILE_BYTES), text, exposure);
        if (result != platform::PrivateFileResult::Read && result != platform::PrivateFileResult::TooLarge)
            continue;
        left -= std::min(left, text.size());
        CGameIdentities copy;
        copy.fromText(text);
        folders.insert(folders.end(), copy.records.rbegin(), copy.records.rend());
    }
    return folders;
}

void CGameIdentities::setInsideLockHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    insideLockHook = std::move(hook);
}

bool CGameIdentities::update(const std::string &dataFolder, const Folder *record, Rewrite &report,
                             bool waitForLock) {
    report = Rewrite();
    // Another engine's read, change and write waits for this one's, and this one's for it, but
    // not for long: held past the wait, the change is left for a later write (this object holds
    // it meanwhile). A lock that cannot be taken (a folder at its name, a data folder that
    // cannot be written) leaves the write as it was before locks: it fails too, or nobody else
    // is writing.
    platform::CPrivateFileLock lock;
    const platform::CPrivateFileLock::Result locked =
        lock.take(dataFolder, LOCK_FILE_NAME, waitForLock ? LOCK_WAIT_MS : 0);
    if (locked == platform::CPrivateFileLock::Result::Held) {
        report.lock = Rewrite::Lock::Held;
        if (record)
            put(*record);
        return true;
    }
    if (locked != platform::CPrivateFileLock::Result::Taken) {
        report.lock = Rewrite::Lock::Unavailable;
        report.lockProblem = problemOf(locked);
    }
    CGameIdentities current;
    report.found = current.read(dataFolder, &report.problem);
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> hookLock(hookMutex);
            hook = insideLockHook;
        }
        if (hook)
            hook();
    }
    bool mustWrite = record != nullptr;
    switch (report.found) {
    case ReadResult::Read:
        records = current.records;
        break;
    case ReadResult::Exposed:
        records = current.records;
        mustWrite = true;
        break;
    case ReadResult::Damaged:
    case ReadResult::Newer:
    case ReadResult::Unusable: {
        if (report.found != ReadResult::Unusable)
            records = current.records;
        // What could not be read, or not by this version, stays, under a name of its own:
        // whatever it held is still there for the player, and read again before a folder is
        // given a new identity.
        bool setAside = false;
        for (int number = 1; number <= MAX_SET_ASIDE && !setAside; ++number) {
            const std::string name = std::string(FILE_NAME) + SET_ASIDE_SUFFIX +
                                     (number == 1 ? std::string() : std::to_string(number));
            bool taken = false;
            setAside = !platform::renameBesidePrivateFile(dataFolder, FILE_NAME, name, taken);
            if (setAside)
                report.setAsideAs = name;
            else if (!taken)
                break;
        }
        if (!setAside) {
            if (record)
                put(*record);
            return true;
        }
        mustWrite = true;
        break;
    }
    case ReadResult::Missing:
        break;
    }
    if (record)
        put(*record);
    return mustWrite && write(dataFolder, report);
}

bool CGameIdentities::write(const std::string &dataFolder, Rewrite &report) {
    // Within its bound, so that the next read takes all of it. Past it, only what no longer
    // serves makes room: the folders that are gone, the least recently remembered first.
    std::vector<std::string> lines;
    size_t size = std::string(kHeader).size() + 1;
    for (const Folder &kept : records) {
        lines.push_back(lineOf(kept));
        size += lines.back().size();
    }
    std::vector<bool> drop(records.size(), false);
    std::vector<std::string> dropped;
    for (size_t i = 0; i < records.size() && size > MAX_FILE_BYTES; ++i) {
        if (!folderIsGone(records[i].path))
            continue;
        drop[i] = true;
        size -= lines[i].size();
        dropped.push_back(records[i].path);
    }
    if (size > MAX_FILE_BYTES)
        return true;
    std::string text = std::string(kHeader) + "\n";
    for (size_t i = 0; i < lines.size(); ++i)
        if (!drop[i])
            text += lines[i];
    if (platform::writePrivateFile(dataFolder, FILE_NAME, text))
        return true;
    size_t kept = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (drop[i])
            continue;
        if (kept != i)
            records[kept] = std::move(records[i]);
        ++kept;
    }
    records.resize(kept);
    report.dropped = std::move(dropped);
    return false;
}

} // namespace trust
} // namespace veltane
