// gravik-decode-container [--write] FILE: reads the plain disc inside a WIA or RVZ
// file from start to end in 1 MiB pieces, as the image check does, and prints its
// size, the container line and the cores the machine offers; with --write the disc
// itself goes to standard output instead (to be compared with the ISO).
//
// The timed program of bench/container_decode.sh.

#include "disc/disc_image.h"
#include "disc/wia_reader.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    if (argc != 2 && !write) {
        std::fprintf(stderr, "usage: gravik-decode-container [--write] FILE\n");
        return 2;
    }
    gravik::DiscImage file;
    std::string error;
    if (!file.open(argv[argc - 1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    gravik::ContainerOpen result = gravik::ContainerOpen::Damaged;
    const auto reader = gravik::openWiaReader(file, file.size(), result, error);
    if (!reader) {
        std::fprintf(stderr, "not opened: %s\n", error.c_str());
        return 1;
    }
    constexpr std::uint64_t PIECE = 1 << 20;
    std::vector<std::uint8_t> buffer(PIECE);
    std::uint64_t sum = 0;
    for (std::uint64_t offset = 0; offset < reader->discSize(); offset += PIECE) {
        const std::uint64_t count = std::min(PIECE, reader->discSize() - offset);
        if (reader->readAt(offset, buffer.data(), count) != count) {
            std::fprintf(stderr, "short read at %llu: %s\n", static_cast<unsigned long long>(offset),
                         reader->failure().c_str());
            return 1;
        }
        sum += buffer[count - 1]; // the bytes are used, not only produced
        for (std::uint64_t done = 0; write && done < count;) {
            const ssize_t written = ::write(STDOUT_FILENO, buffer.data() + done, count - done);
            if (written <= 0)
                return 1;
            done += static_cast<std::uint64_t>(written);
        }
    }
    if (write)
        return 0;
    const gravik::ContainerInfo info = reader->info();
    std::printf("%llu bytes decoded (%llu); %s %s level %d, chunk %u; %u cores\n",
                static_cast<unsigned long long>(reader->discSize()), static_cast<unsigned long long>(sum),
                info.format.c_str(), info.method.c_str(), info.level, info.chunkSize,
                std::thread::hardware_concurrency());
    return 0;
}
