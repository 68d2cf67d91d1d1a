#pragma once

#include "base/remove_tree.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace gravik {

// Removes a folder with everything in it when the guard goes out of scope,
// unless release() was called; used for staging and temporary folders.
class RemoveGuard {
public:
    RemoveGuard() = default;
    explicit RemoveGuard(std::filesystem::path path) : m_path(std::move(path)) {}
    RemoveGuard(const RemoveGuard&) = delete;
    RemoveGuard& operator=(const RemoveGuard&) = delete;
    RemoveGuard(RemoveGuard&& other) noexcept : m_path(other.release()) {}
    RemoveGuard& operator=(RemoveGuard&& other) noexcept
    {
        if (this != &other) {
            removeNow();
            m_path = other.release();
        }
        return *this;
    }
    ~RemoveGuard() { removeNow(); }

    const std::filesystem::path& path() const { return m_path; }

    std::filesystem::path release() { return std::exchange(m_path, {}); }

    // Errors of the removal are deliberately ignored: there is nobody left to tell.
    // The removal never leaves the folder's own file system.
    void removeNow()
    {
        if (m_path.empty())
            return;
        [[maybe_unused]] const std::error_code ignored = removeTree(m_path);
        m_path.clear();
    }

private:
    std::filesystem::path m_path;
};

} // namespace gravik
