#pragma once

#include "base/progress.h"
#include "base/unique_fd.h"
#include "disc/container_reader.h"
#include "disc/file_table.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace gravik {

// A disc image opened once for a whole install attempt. The header, the hash, the
// file table and the extraction all read this one open file, so what is installed is
// what was checked, even when the path is replaced in between.
class DiscImage : public ImageSource {
public:
    DiscImage() = default;
    ~DiscImage() override;
    DiscImage(const DiscImage&) = delete;
    DiscImage& operator=(const DiscImage&) = delete;

    // Opens without waiting: a FIFO, socket or device fails at once with "Could not
    // open the disc image.". A folder opens, as it always did, and each reader then
    // meets it with its own message.
    [[nodiscard]] bool open(const std::filesystem::path& path, std::string& error);

    const std::filesystem::path& path() const { return m_path; }
    // False when the end of what was opened cannot be told (a folder on some file
    // systems); the size is then 0.
    bool sizeKnown() const { return m_container || m_sizeKnown; }
    // The plain disc's size when a container is presented, else the file's.
    std::uint64_t size() const { return m_container ? m_container->discSize() : m_size; }

    // The plain disc's bytes when a container is presented, else the file's.
    std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) const override;
    // "The compressed image "FILE" is damaged: ..." after a short read that the
    // container could name; empty otherwise.
    std::string readFailure() const override;

    // The opened file's own bytes and size, whatever is presented; what a container
    // reader reads. Lives as long as this image.
    const ImageSource& file() const { return m_file; }
    // The opened file's descriptor, for hints to the kernel about what is read next;
    // reads go through readAt().
    int fileDescriptor() const { return m_file.fd.get(); }
    std::uint64_t fileSize() const { return m_size; }

    // From now on every read, the size and the file table are the decoded disc's.
    void presentContainer(std::unique_ptr<ContainerReader> container);
    // The container presented; null for a plain image.
    const ContainerReader* container() const { return m_container.get(); }
    // Whether several threads may call readAt() at once: a plain file's reads are
    // independent, but a container's reader keeps its decoding state between calls.
    bool concurrentReads() const { return !m_container; }

    // The image's file table, read and checked on first use; later calls give the
    // same table or the same failure, so the space check and the extraction agree.
    [[nodiscard]] bool fileTable(const FileTable*& table, std::string& error);
    // Frees the table once nothing needs it; a later fileTable() reads it again.
    void releaseFileTable();

private:
    class File : public ImageSource {
    public:
        std::uint64_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count) const override;
        UniqueFd fd;
    };

    File m_file;
    // Reads m_file, so it is declared after it and destroyed before it.
    std::unique_ptr<ContainerReader> m_container;
    std::filesystem::path m_path;
    std::uint64_t m_size = 0;
    bool m_sizeKnown = false;
    bool m_tableRead = false;
    std::unique_ptr<FileTable> m_table; // empty when reading it failed
    std::string m_tableError;
};

} // namespace gravik
