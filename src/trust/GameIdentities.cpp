// The remembered game identities: a small text file of one line per save folder, fields
// separated by spaces, each field's spaces, control bytes and '%' written as "%XX".
#include "trust/GameIdentities.h"

#include <algorithm>
#include <mutex>

#include "platform/PrivateFile.h"
#include "platform/PrivateFileLock.h"

namespace veltane {
namespace trust {

namespace {

const char *const kHeader = "veltane game identities 1";

std::mutex hookMutex;
std::function<void()> insideLockHook;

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

bool CGameIdentities::fromText(const std::string &text) {
    records.clear();
    const size_t headerEnd = text.find('\n');
    if (text.empty())
        return false;
    if (headerEnd == std::string::npos || text.compare(0, headerEnd, kHeader) != 0)
        return true; // not this file at all, or another version of it: nothing of it is known
    bool passedOver = false;
    size_t start = headerEnd + 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without its end was cut short.
            passedOver = true;
            break;
        }
        const std::vector<std::string> fields = splitFields(text.substr(start, end - start));
        start = end + 1;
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
        if (records.size() >= MAX_FOLDERS && !find(record.path))
            passedOver = true;
        put(record);
    }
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
    if (records.size() > MAX_FOLDERS)
        records.erase(records.begin(),
                      records.begin() + static_cast<std::ptrdiff_t>(records.size() - MAX_FOLDERS));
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
    const bool passedOver = fromText(text) || tooLarge;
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
    case ReadResult::Unusable: {
        if (report.found == ReadResult::Damaged)
            records = current.records;
        // What could not be read stays, under a name of its own: whatever it held is still
        // there for the player.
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
    return mustWrite && write(dataFolder);
}

bool CGameIdentities::write(const std::string &dataFolder) {
    // Written within its bound, so that the next read takes all of it: the oldest go first.
    std::vector<std::string> lines;
    size_t size = std::string(kHeader).size() + 1;
    for (const Folder &kept : records) {
        lines.push_back(lineOf(kept));
        size += lines.back().size();
    }
    size_t dropped = 0;
    while (size > MAX_FILE_BYTES && dropped + 1 < lines.size())
        size -= lines[dropped++].size();
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(dropped));
    std::string text = std::string(kHeader) + "\n";
    for (size_t i = dropped; i < lines.size(); ++i)
        text += lines[i];
    return platform::writePrivateFile(dataFolder, FILE_NAME, text);
}

} // namespace trust
} // namespace veltane
