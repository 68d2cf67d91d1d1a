#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gravik {

// The long operations of disc/ report through these, and ui/ turns them into the
// window's progress; they live here so that neither subsystem needs the other.

// Receives the whole percentage done (0 to 100); may be empty.
using PercentCallback = std::function<void(unsigned percent)>;

// Receives (percentage, text) while game data is installed; may be empty.
using ProgressCallback = std::function<void(unsigned percent, const std::string& text)>;

// The text of the install's last progress call, made before the final flush and
// move; the window shows its own status for that phase.
inline constexpr std::string_view FINISHING_INSTALLATION_TEXT = "Finishing installation...";

// Receives the bytes done so far and the bytes to do in all; may be empty.
using ByteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Called between pieces of long work (every MiB read, written or read back), so that
// a window can drain its events; may be empty. It never writes to the console.
using WorkTick = std::function<void()>;

} // namespace gravik
