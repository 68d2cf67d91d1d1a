// The input is a whole disc image; it is extracted into a sandbox on a memory file
// system, with the read-back when the lowest bit of byte 0x430 (unused by the
// extraction) is set. Beyond the sanitizers, the target stops on any path that leaves
// the destination: an entry path that is not plain relative components, or anything
// created beside the destination or beside its parent.

#include "disc/disc_image.h"
#include "disc/extract.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

fs::path g_sandbox;

[[noreturn]] void escaped(const std::string& what)
{
    std::fprintf(stderr, "path outside the destination: %s\n", what.c_str());
    std::abort();
}

void checkRelativePath(std::string_view path)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            escaped(std::string(path));
        if (slash == path.size())
            return;
        start = slash + 1;
    }
}

void removeSandbox()
{
    std::error_code ignored;
    if (!g_sandbox.empty())
        fs::remove_all(g_sandbox, ignored);
}

} // namespace

// Each run allocates little, but millions of runs through ASan's default 256 MiB
// quarantine keep faulting in fresh pages; a smaller one still catches a use after
// free in a run and triples the rate. ASAN_OPTIONS overrides it.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A memory file system keeps millions of runs off the disk.
    const fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "gravik-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_sandbox = pattern;
    std::atexit(removeSandbox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path outer = g_sandbox / "outer";
    const fs::path destination = outer / "dest";

    // Beside the destination's parent, and opened as the launcher opens an image.
    const fs::path imagePath = g_sandbox / "image.iso";
    {
        std::ofstream file(imagePath, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file.flush()) {
            std::perror("image.iso");
            std::exit(1);
        }
    }
    gravik::DiscImage image;
    gravik::EntryProgressCallback check = [](std::uint32_t index, std::uint32_t lastIndex,
                                             const std::string& relativePath) {
        if (index == 0 || index > lastIndex)
            escaped("entry index " + std::to_string(index) + " of " + std::to_string(lastIndex));
        checkRelativePath(relativePath);
    };
    std::string error;
    const bool verify = size > 0x430 && (data[0x430] & 1) != 0;
    if (image.open(imagePath, error))
        (void)gravik::extractDiscFiles(image, destination, error, check, verify);

    for (const fs::directory_entry& item : fs::directory_iterator(g_sandbox)) {
        if (item.path() != outer && item.path() != imagePath)
            escaped(item.path().string());
    }
    if (fs::exists(outer)) {
        for (const fs::directory_entry& item : fs::directory_iterator(outer)) {
            if (item.path() != destination)
                escaped(item.path().string());
        }
    }
    fs::remove_all(outer);
    return 0;
}
