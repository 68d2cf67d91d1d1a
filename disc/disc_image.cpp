/*
 * Opens a disc image once and serves its bytes either straight from the file descriptor or, once a
 * container is presented, as the container's decoded disc. open() resets all state tied to any
 * earlier file. presentContainer() switches reads and size to the container and drops the cached
 * file table so that it is read again from decoded bytes. fileTable() reads the table lazily and
 * keeps either the table or its error.
 */
#include "disc/disc_image.h"

#include "base/error.h"
#include "base/fd_io.h"
#include "disc/containers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gravik {

DiscImage::~DiscImage() = default;

bool DiscImage::open(const std::filesystem::path& path, std::string& error)
{
    // Without O_NONBLOCK a FIFO with no writer would block here for ever.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return fail(error, "Could not open the disc image.");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK was only for the open; clearing it lets later reads wait normally.
    if (flags >= 0)
        (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    // The image is mostly read from start to end: a larger read-ahead keeps the drive
    // streaming while the bytes already read are hashed.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A failing lseek gives -1, which leaves the size unknown and 0.
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    // The old container reads m_file, so it goes before the descriptor is replaced.
    m_container.reset();
    m_file.fd = std::move(fd);
    m_path = path;
    m_sizeKnown = end >= 0;
    m_size = end >= 0 ? static_cast<std::uint64_t>(end) : 0;
    m_tableRead = false;
    m_table.reset();
    m_tableError.clear();
    return true;
}

std::uint64_t DiscImage::File::readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) const
{
    return preadFully(fd.get(), buffer, count, offset);
}

std::uint64_t DiscImage::readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) const
{
    if (m_container)
        return m_container->readAt(offset, buffer, count);
    return m_file.readAt(offset, buffer, count);
}

std::string DiscImage::readFailure() const
{
    if (!m_container)
        return {};
    const std::string failure = m_container->failure();
    if (failure.empty())
        return {};
    return damagedContainerMessage(m_path, failure);
}

void DiscImage::presentContainer(std::unique_ptr<ContainerReader> container)
{
    m_container = std::move(container);
    // A table read from the raw file would not describe the decoded disc.
    releaseFileTable();
}

bool DiscImage::fileTable(const FileTable*& table, std::string& error)
{
    if (!m_tableRead) {
        // Set before reading, so a failure is kept: a second call returns the same m_tableError
        // without retrying.
        m_tableRead = true;
        auto read = std::make_unique<FileTable>();
        if (readFileTable(*this, size(), *read, m_tableError))
            m_table = std::move(read);
    }
    if (!m_table)
        return fail(error, m_tableError);
    table = m_table.get();
    return true;
}

void DiscImage::releaseFileTable()
{
    m_tableRead = false;
    m_table.reset();
    m_tableError.clear();
}

} // namespace gravik
