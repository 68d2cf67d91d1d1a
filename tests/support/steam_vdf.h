#pragma once

// Steam shortcuts files written and read back by an independent implementation of the
// binary key-value format: Debian's python3-vdf, which other shortcut tools use. It is
// installed for the system's own python, which a python3 earlier on PATH may not be.

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace gravik::test::steam {

namespace fs = std::filesystem;

inline const std::string PYTHON = "/usr/bin/python3";

// One shortcut as python3-vdf reads it; `bytes` is the entry as python3-vdf writes it,
// which for a file it wrote itself is the entry's bytes in that file.
struct ReadEntry {
    std::string key;
    std::string appId; // unsigned decimal, empty when the entry has none
    std::string name;
    std::string exe;
    std::string startDir;
    std::string tags; // joined by commas
    std::string bytes;
};

// Writes a shortcuts file from a Python literal of the entries ({'0': {...}, ...}).
inline void writeShortcuts(const fs::path& path, const std::string& entries)
{
    fs::create_directories(path.parent_path());
    const RunResult written = runProgram({PYTHON, "-c",
                                          "import sys, vdf\n"
                                          "open(sys.argv[1], 'wb').write(vdf.binary_dumps({'shortcuts': " +
                                              entries + "}))\n",
                                          path.string()});
    ASSERT_EQ(written.status, 0) << written.err;
}

// Other tools' entries: one of the same name with another target, keys in the lower
// case some tools write, ids and tags of their own, and one of ours for an install
// folder that is not the one at hand (its id differs).
inline const std::string OTHER_ENTRIES =
    "{'0': {'appid': -1528426577, 'AppName': 'Mobrik', 'Exe': '\"/opt/other/mobrik.sh\"', "
    "'StartDir': '\"/opt/other\"', 'icon': '', 'LaunchOptions': '--fast', 'IsHidden': 0, "
    "'tags': {'0': 'favorite', '1': 'Ports'}},"
    " '1': {'appname': 'Emulator', 'exe': '\"/usr/bin/emulator\"', 'StartDir': '\"/usr/bin\"', "
    "'LastPlayTime': 1700000000, 'tags': {}},"
    " '2': {'appid': -20, 'AppName': 'Tool Game', 'Exe': '/usr/games/tool', 'StartDir': '', "
    "'FlatpakAppID': 'org.example.Tool', 'tags': {'0': 'gravik'}},"
    " '3': {'appid': -5, 'AppName': 'Mobrik', 'Exe': '\"/old/place/gravik-launcher\"', "
    "'StartDir': '\"/old/place\"', 'tags': {'0': 'gravik-launcher'}}}";

// The entries of a file as python3-vdf reads it; fails the test when it cannot.
inline std::vector<ReadEntry> readShortcuts(const fs::path& path)
{
    const RunResult read = runProgram(
        {PYTHON, "-c",
         "import sys, vdf\n"
         "d = vdf.binary_loads(open(sys.argv[1], 'rb').read())\n"
         "assert list(d) == ['shortcuts']\n"
         "for k, e in d['shortcuts'].items():\n"
         "    g = lambda n: next((v for kk, v in e.items() if kk.lower() == n.lower()), '')\n"
         "    a = g('appid')\n"
         "    t = e.get('tags', {})\n"
         "    print('\\t'.join([k, str(a & 0xffffffff) if isinstance(a, int) else '', g('AppName'), g('Exe'),\n"
         "                     g('StartDir'), ','.join(t.values()), vdf.binary_dumps({k: e}).hex()[:-2]]))\n",
         path.string()});
    EXPECT_EQ(read.status, 0) << "python3-vdf could not read " << path << ": " << read.err;
    std::vector<ReadEntry> entries;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        fields.resize(7);
        ReadEntry entry{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], {}};
        for (std::size_t i = 0; i + 1 < fields[6].size(); i += 2)
            entry.bytes += static_cast<char>(std::stoi(fields[6].substr(i, 2), nullptr, 16));
        entries.push_back(entry);
    }
    return entries;
}

// The id shortcut tools compute, by python's zlib: the CRC-32 of the quoted target
// and the name, with the top bit set.
inline std::string independentId(const std::string& exe, const std::string& name)
{
    const RunResult id = runProgram({PYTHON, "-c",
                                     "import sys, zlib\n"
                                     "print(zlib.crc32((sys.argv[1] + sys.argv[2]).encode()) | 0x80000000)\n",
                                     exe, name});
    EXPECT_EQ(id.status, 0) << id.err;
    return id.out.substr(0, id.out.find('\n'));
}

// The entries with our id and our tag in a file read back.
inline std::vector<ReadEntry> oursIn(const std::vector<ReadEntry>& entries, const std::string& appId)
{
    std::vector<ReadEntry> ours;
    for (const ReadEntry& entry : entries)
        if (entry.appId == appId && entry.tags == "gravik-launcher")
            ours.push_back(entry);
    return ours;
}

// Every entry of `before` is in `after` with the same key and the same bytes, and its
// bytes stand in the file exactly as they did.
inline void expectOthersKept(const std::vector<ReadEntry>& before, const std::vector<ReadEntry>& after,
                             const std::string& fileAfter)
{
    for (const ReadEntry& old : before) {
        SCOPED_TRACE("entry " + old.key + " (" + old.name + ")");
        bool found = false;
        for (const ReadEntry& now : after)
            found = found || (now.key == old.key && now.bytes == old.bytes);
        EXPECT_TRUE(found) << "changed or gone";
        EXPECT_NE(fileAfter.find(old.bytes), std::string::npos) << "its bytes are not in the file as they were";
    }
}

} // namespace gravik::test::steam
