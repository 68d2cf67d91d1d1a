#pragma once

#include <string>

namespace gravik::test {

// What the launcher prints after "Usage: " and its own name; the contract of --help.
inline const std::string USAGE_TAIL =
    " [--rom FILE.iso] [--install-dir DIR] [--extract-only]\n"
    "With no arguments it opens the graphical installer (needs zenity or kdialog);\n"
    "from a terminal without those it falls back to the text installer.\n"
    "The disc image must come from your own copy of Mobrik: USA Rev 1 or Europe.\n"
    "--skip-verify skips the image integrity check.\n"
    "--dolphin-tool PATH converts RVZ/WIA/GCZ with that dolphin-tool; optional, the launcher reads them itself.\n"
    "In game, F1 opens graphics, controls and gameplay settings.\n"
    "--check-image FILE tells what FILE is and prints its SHA-256, SHA-1, MD5 and CRC32; it installs nothing.\n"
    "--verify-install checks the installed game files against the list the install made.\n"
    "--repair --rom FILE.iso extracts again only the game files that are missing or damaged.\n"
    "--uninstall removes what the launcher installed and keeps your settings and saves (--yes skips the question).\n"
    "--where shows the install folder, the settings file, the menu entry and the dolphin-tool in use.\n"
    "--add-to-steam puts the game into Steam's library for every account; --remove-from-steam takes it out.\n"
    "--version prints the launcher's version.\n"
    "--support-report [FILE] writes a small report to send for help into FILE (taken only when it does not start "
    "with \"--\"), else gravik-support-DATE-TIME.tar.gz here.\n";

} // namespace gravik::test
