#include "install/replacement_file.h"

#include "base/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace gravik {

namespace fs = std::filesystem;

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

} // namespace

ReplacementFile::~ReplacementFile()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

std::error_code ReplacementFile::open(const fs::path& destination)
{
    // Hidden, and named after the file it stands in for, should a killed install leave it.
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + name.
    std::string name = ".";
    name += destination.filename().string();
    name += ".XXXXXX";
    std::string pattern = (destination.parent_path() / name).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd)
        return lastError();
    m_destination = destination;
    m_temporary = pattern;
    m_fd = std::move(fd);
    return {};
}

std::error_code ReplacementFile::setMode(mode_t mode)
{
    return ::fchmod(m_fd.get(), mode) == 0 ? std::error_code{} : lastError();
}

std::error_code ReplacementFile::write(const void* data, std::size_t size)
{
    return writeAll(m_fd.get(), data, size);
}

std::error_code ReplacementFile::copyFrom(int source)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        if (n == 0)
            return {};
        if (const std::error_code ec = write(buffer, static_cast<std::size_t>(n)))
            return ec;
    }
}

std::error_code ReplacementFile::commit()
{
    if (::fsync(m_fd.get()) != 0 || ::close(m_fd.release()) != 0)
        return lastError();
    if (::rename(m_temporary.c_str(), m_destination.c_str()) != 0)
        return lastError();
    m_temporary.clear();
    return {};
}

} // namespace gravik
