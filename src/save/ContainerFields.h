// Containers in the object stream. Every container field is written the same way: its key
// (nothing for key 0 or in the untagged form), a u32 element count, then the elements in the
// container's order without keys of their own: strings as the serializer writes them, integers
// as 4 bytes, objects as nested objects, map entries as key then value.
//
// Readers seek the key (an absent field leaves the container as it was), then clear the
// container and read the elements. Saves can come from outside: a count is cut to what the
// remaining bytes could hold (every element takes at least 4 bytes), so damaged data never
// makes a reader loop or allocate beyond its data, and all counts of a block together are cut
// to the serializer's allowance of elements (CSerializer::takeElements). Elements past the end
// of the data keep their default values; map entries whose key is already present keep the
// first value.
#pragma once
#include <algorithm>
#include <any>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "resource/Serializer.h"

namespace veltane::savefields {

// The count of a container field, or false when the field is absent (the container is then
// left alone). The count is bounded by the bytes left, at minBytes per element.
inline bool readCount(CSerializer &serializer, uint32_t key, uint32_t &count, uint32_t minBytes = 4) {
    if (!serializer.isUntagged() && key != 0 && serializer.seekField(key, false))
        return false;
    count = 0;
    serializer.readUInt32(count, 0);
    count = serializer.takeElements(
        std::min(count, serializer.getStream()->remaining() / std::max<uint32_t>(minBytes, 1)));
    return true;
}

inline void writeCount(CSerializer &serializer, size_t count, uint32_t key) {
    serializer.writeUInt32(static_cast<uint32_t>(count), serializer.isUntagged() ? 0 : key);
}

// Lists, queues and sets of strings.
template <class Strings> void writeStrings(CSerializer &serializer, const Strings &strings, uint32_t key) {
    writeCount(serializer, strings.size(), key);
    for (const std::string &text : strings)
        serializer.writeString(text, 0);
}

template <class Strings> void readStrings(CSerializer &serializer, Strings &strings, uint32_t key) {
    uint32_t count = 0;
    if (!readCount(serializer, key, count))
        return;
    strings.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string text;
        serializer.readString(text, 0);
        if constexpr (std::is_same_v<Strings, std::set<std::string>>)
            strings.insert(std::move(text));
        else
            strings.push_back(std::move(text));
    }
}

// One object as a nested object under its key (no count).
inline void writeObject(CSerializer &serializer, ISerializable &object, uint32_t key) {
    serializer.writeObject(object, key);
}

// Lists and queues of objects.
template <class Objects> void writeObjects(CSerializer &serializer, Objects &objects, uint32_t key) {
    writeCount(serializer, objects.size(), key);
    for (auto &object : objects)
        serializer.writeObject(object, 0);
}

template <class Objects> void readObjects(CSerializer &serializer, Objects &objects, uint32_t key) {
    uint32_t count = 0;
    if (!readCount(serializer, key, count))
        return;
    objects.clear();
    for (uint32_t i = 0; i < count; ++i) {
        objects.emplace_back();
        serializer.readObject(objects.back(), 0);
    }
}

// Maps from strings to objects, and from 32-bit integers to objects.
template <class Map> void writeObjectMap(CSerializer &serializer, Map &map, uint32_t key) {
    writeCount(serializer, map.size(), key);
    for (auto &[name, object] : map) {
        if constexpr (std::is_same_v<typename Map::key_type, std::string>)
            serializer.writeString(name, 0);
        else
            serializer.writeInt32(static_cast<int32_t>(name), 0);
        serializer.writeObject(object, 0);
    }
}

template <class Map> void readObjectMap(CSerializer &serializer, Map &map, uint32_t key) {
    uint32_t count = 0;
    if (!readCount(serializer, key, count))
        return;
    map.clear();
    for (uint32_t i = 0; i < count; ++i) {
        typename Map::key_type name{};
        if constexpr (std::is_same_v<typename Map::key_type, std::string>) {
            serializer.readString(name, 0);
        } else {
            int32_t number = 0;
            serializer.readInt32(number, 0);
            name = static_cast<typename Map::key_type>(number);
        }
        typename Map::mapped_type object{};
        serializer.readObject(object, 0);
        map.emplace(std::move(name), std::move(object));
    }
}

// Maps from strings to lists (or queues) of objects: per entry the key, a u32 count and the
// objects.
template <class Map> void writeObjectListMap(CSerializer &serializer, Map &map, uint32_t key) {
    writeCount(serializer, map.size(), key);
    for (auto &[name, objects] : map) {
        serializer.writeString(name, 0);
        writeObjects(serializer, objects, 0);
    }
}

template <class Map> void readObjectListMap(CSerializer &serializer, Map &map, uint32_t key) {
    uint32_t count = 0;
    if (!readCount(serializer, key, count, 8))
        return;
    map.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        serializer.readString(name, 0);
        typename Map::mapped_type objects;
        readObjects(serializer, objects, 0);
        map.emplace(std::move(name), std::move(objects));
    }
}

// The read-block table of the global save: per script name the indexes of the blocks read.
template <class Map> void writeIndexSetMap(CSerializer &serializer, const Map &map, uint32_t key) {
    writeCount(serializer, map.size(), key);
    for (const auto &[name, indexes] : map) {
        serializer.writeString(name, 0);
        serializer.writeUInt32(static_cast<uint32_t>(indexes.size()), 0);
        for (int32_t index : indexes)
            serializer.writeInt32(index, 0);
    }
}

template <class Map> void readIndexSetMap(CSerializer &serializer, Map &map, uint32_t key) {
    uint32_t count = 0;
    if (!readCount(serializer, key, count, 8))
        return;
    map.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        serializer.readString(name, 0);
        uint32_t n = 0;
        readCount(serializer, 0, n);
        typename Map::mapped_type indexes;
        for (uint32_t j = 0; j < n; ++j) {
            int32_t index = 0;
            serializer.readInt32(index, 0);
            indexes.insert(index);
        }
        map.emplace(std::move(name), std::move(indexes));
    }
}

// Maps from strings to lists of values that are not serialisable themselves (text tween
// descriptions): per entry the key, a u32 count and each value in a nested object of its own,
// written by the first serializer extension that accepts a pointer to it.
template <class Map> void writeExtendedListMap(CSerializer &serializer, Map &map, uint32_t key) {
    writeCount(serializer, map.size(), key);
    for (auto &[name, values] : map) {
        serializer.writeString(name, 0);
        writeCount(serializer, values.size(), 0);
        for (auto &value : values) {
            if (!serializer.isUntagged())
                serializer.beginObject(0, true);
            writeWithExtensions(serializer, std::any(&value));
            if (!serializer.isUntagged())
                serializer.endObject();
        }
    }
}

template <class Map> void readExtendedListMap(CSerializer &serializer, Map &map, uint32_t key) {
    uint32_t count = 0;
    if (!readCount(serializer, key, count, 8))
        return;
    map.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        serializer.readString(name, 0);
        uint32_t n = 0;
        readCount(serializer, 0, n);
        typename Map::mapped_type values(n);
        for (auto &value : values) {
            if (!serializer.isUntagged())
                serializer.seekField(0, true);
            std::any pointer(&value);
            readWithExtensions(serializer, pointer);
            if (!serializer.isUntagged())
                serializer.leaveObject();
        }
        map.emplace(std::move(name), std::move(values));
    }
}

} // namespace veltane::savefields
