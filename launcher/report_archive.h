#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gravik {

// One file of an archive: a relative name of at most ARCHIVE_NAME_MAX bytes, and
// its bytes.
struct ArchiveMember {
    std::string name;
    std::string content;
};

// The longest member name a ustar header holds without its prefix field.
inline constexpr std::size_t ARCHIVE_NAME_MAX = 99;

// A ustar archive of the members, in their order: each a regular file of mode 0600
// owned by nobody in particular, dated `modified` (seconds since the epoch). A name
// that is too long is cut; the caller makes names short and unique.
std::string tarArchive(const std::vector<ArchiveMember>& members, std::int64_t modified);

// The bytes in gzip form, compressed by zlib. False only when zlib fails.
[[nodiscard]] bool gzipBytes(std::string_view bytes, std::string& compressed, std::string& error);

} // namespace gravik
