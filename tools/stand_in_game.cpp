// Stands in for the game, which is not part of this project: the package carries it
// as gravik and gravik-pal so that an install can be followed to its very end. It
// reports, in one line, what a started game would see.
#include "base/text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string gameCode(const fs::path& assets)
{
    // The assets marker reads "GKQE01 revision=1".
    std::ifstream marker(assets / ".mobrik-assets", std::ios::binary);
    std::string line;
    if (!marker.is_open() || !std::getline(marker, line))
        return "(no assets marker)";
    return line.substr(0, line.find(' '));
}

std::string languageSetting()
{
    std::ifstream settings("mobrik_settings.conf", std::ios::binary);
    std::string line;
    std::string language = "(not set)";
    while (std::getline(settings, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos && gravik::trimWhitespace(line.substr(0, equals)) == "language")
            language = gravik::trimWhitespace(line.substr(equals + 1));
    }
    return language;
}

} // namespace

int main(int argc, char** argv)
{
    std::error_code ec;
    const fs::path folder = fs::current_path(ec);
    if (ec) {
        std::cerr << "Stand-in game: cannot tell the working folder: " << ec.message() << "\n";
        return 1;
    }
    if (!fs::is_directory(folder / "assets", ec)) {
        std::cerr << "Stand-in game: there is no assets folder in " << gravik::quotedPath(folder)
                  << "; install the game data before starting the game.\n";
        return 1;
    }

    const char* executable = std::getenv("MOBRIK_EXECUTABLE_PATH");
    std::cout << "Stand-in of the game started in " << gravik::quotedPath(folder) << ": game code "
              << gameCode(folder / "assets") << ", language " << languageSetting() << ", executable "
              << (executable ? gravik::quotedPath(executable) : "(not set)") << ", arguments";
    for (int i = 1; i < argc; ++i)
        std::cout << " " << gravik::quotedPath(argv[i]);
    std::cout << "\n";
    return 0;
}
