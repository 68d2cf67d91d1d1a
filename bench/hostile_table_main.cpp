// gravik-hostile-table KIND IMAGE: writes a 269 MB sparse image whose 256 MiB file
// table holds 22.4 million entries, for bench/hostile_table_memory.sh.
//   chain  every entry a directory named "d" nested in the one before: the table
//          passes every check, and the walk goes as deep as paths allow
//   files  every entry a 1 MB file over the same region: 22 TB to write
// The header names the USA disc, so an install reaches the file table.

#include "tools/sample_disc.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t FST_OFFSET = 0x80000;
constexpr std::uint32_t FST_SIZE = 268'435'456;
constexpr std::uint32_t ENTRY_COUNT = (FST_SIZE - 4) / 12;

void putU32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void putEntry(std::uint8_t* at, std::uint8_t type, std::uint32_t dataOffset, std::uint32_t sizeOrEnd)
{
    at[0] = type;
    at[1] = at[2] = at[3] = 0; // every name is the first string
    putU32(at + 4, dataOffset);
    putU32(at + 8, sizeOrEnd);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "chain") != 0 && std::strcmp(argv[1], "files") != 0)) {
        std::fprintf(stderr, "usage: gravik-hostile-table chain|files IMAGE\n");
        return 2;
    }
    const bool chain = std::strcmp(argv[1], "chain") == 0;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);

    std::vector<std::uint8_t> header(0x440, 0);
    std::memcpy(header.data(), "GKQE01", 6);
    header[7] = 1;
    putU32(header.data() + 0x1C, gravik::sample::DISC_MAGIC);
    putU32(header.data() + 0x424, FST_OFFSET);
    putU32(header.data() + 0x428, FST_SIZE);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.seekp(FST_OFFSET);

    // Written a MiB at a time; only the table takes room on disk.
    std::vector<std::uint8_t> chunk;
    chunk.reserve(12 * 87'382);
    for (std::uint32_t i = 0; i < ENTRY_COUNT; ++i) {
        std::uint8_t entry[12];
        if (i == 0)
            putEntry(entry, 1, 0, ENTRY_COUNT);
        else if (chain)
            putEntry(entry, 1, i - 1, ENTRY_COUNT);
        else
            putEntry(entry, 0, 0, 1'000'000);
        chunk.insert(chunk.end(), entry, entry + 12);
        if (chunk.size() >= 12 * 87'382 || i + 1 == ENTRY_COUNT) {
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    const char strings[4] = {'d', 0, 0, 0};
    out.write(strings, sizeof strings);
    if (!out) {
        std::fprintf(stderr, "could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
