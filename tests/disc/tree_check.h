/*
 * Helpers that compare a folder on disk with a sample::Tree. expectTree builds the set of relative
 * paths the tree implies, parent folders included, checks that each listed folder and file has the
 * right kind and that each file's bytes match, then requires the folder's full recursive listing
 * to equal that set. Expected file contents are regenerated from each file's seed and size with
 * fillPseudoRandom.
 */
#pragma once

// Compares an extracted folder with the sample tree it came from.

#include "tools/sample_disc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace gravik::test {

// Purely lexical; the folder itself gives "." and an outside path starts with "..", so for folder
// "/a" only paths like "/a/b/c" count.
inline bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// Every file and folder beneath `root`, as '/'-separated relative paths.
inline std::set<std::string> listTree(const std::filesystem::path& root)
{
    std::set<std::string> paths;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root))
        paths.insert(item.path().lexically_relative(root).generic_string());
    return paths;
}

// The names directly in `folder`.
inline std::set<std::string> topLevel(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

inline std::string treeFileBytes(const sample::TreeFile& file)
{
    std::string bytes(file.size, '\0');
    // Content is generated from offset 0 of the file's seed stream.
    sample::fillPseudoRandom(file.seed, 0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

// The folder holds exactly the tree (plus `extra` names at its top), byte for byte.
inline void expectTree(const std::filesystem::path& root, const sample::Tree& tree,
                       const std::vector<std::string>& extra = {})
{
    std::set<std::string> expected(extra.begin(), extra.end());
    // Adding "a/b/c" also adds "a/b" and "a", matching the folders listTree reports.
    auto addWithParents = [&expected](std::string path) {
        for (;;) {
            expected.insert(path);
            const auto slash = path.rfind('/');
            if (slash == std::string::npos)
                break;
            path.resize(slash);
        }
    };
    for (const std::string& folder : tree.folders) {
        addWithParents(folder);
        EXPECT_TRUE(std::filesystem::is_directory(root / folder)) << folder;
    }
    for (const sample::TreeFile& file : tree.files) {
        addWithParents(file.path);
        std::ifstream in(root / file.path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(std::filesystem::is_regular_file(root / file.path)) << file.path;
        EXPECT_TRUE(bytes == treeFileBytes(file)) << file.path << " differs from the image";
    }
    // The listing is recursive, so any unexpected entry at any depth fails, while extras are
    // allowed only as the given names.
    EXPECT_EQ(listTree(root), expected);
}

} // namespace gravik::test
