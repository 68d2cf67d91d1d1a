#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace gravik {

using CandidateTest = std::function<bool(const std::filesystem::path& candidate)>;

// Walks a colon-separated search list (PATH's form) in order and returns the
// first `folder / name` that passes `accepts`, or an empty path. Every piece
// counts, empty ones included: an empty piece means the current folder, so its
// candidate is the bare relative `name`.
std::filesystem::path findInSearchList(std::string_view searchList, const std::filesystem::path& name,
                                       const CandidateTest& accepts);

} // namespace gravik
