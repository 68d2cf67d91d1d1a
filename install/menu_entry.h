#pragma once

#include "install/png_file.h"

#include <filesystem>

namespace gravik {

// The base folder of the player's own application data: XDG_DATA_HOME when it is an
// absolute path, else HOME joined with ".local/share"; empty when HOME is not
// absolute either.
std::filesystem::path userDataFolder();

// Puts the game installed in installFolder into the desktop's menu: the entry
// applications/open-gravik-mobrik.desktop and its icon
// icons/hicolor/64x64/apps/open-gravik-mobrik.png under dataFolder, each replaced in
// one step. An entry of ours is replaced; a file of that name that is not ours is
// left alone, and so is the icon then. False when not everything was written.
[[nodiscard]] bool writeMenuEntry(const std::filesystem::path& dataFolder, const std::filesystem::path& installFolder,
                                  const RgbaImage& icon);

// The install folder our menu entry under dataFolder starts the game in; empty when
// there is no entry of ours or it names none.
std::filesystem::path menuEntryFolder(const std::filesystem::path& dataFolder);

// Removes the menu entry and its icon when the entry is ours and starts the game of
// `installFolder`; true when they went.
bool removeMenuEntry(const std::filesystem::path& dataFolder, const std::filesystem::path& installFolder);

} // namespace gravik
