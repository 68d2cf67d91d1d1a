// Asks the text installer's questions one by one, the way the tests choose, and
// prints each result after it, so a test reading the terminal sees prompts, echoed
// answers and results in the order they happened.
//   text-installer-driver disc | folder [PROPOSED] | language NAME... | session | terminal | relaunch
// "folder" without PROPOSED proposes the default install folder. "session" asks the
// three questions of a European-disc install in turn.
#include "launcher/locations.h"
#include "launcher/text_installer.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace gravik;

namespace {

void printPath(const std::filesystem::path& path)
{
    std::cout << "[" << path.string() << "]\n";
}

void askLanguage(const std::vector<std::string>& names)
{
    const std::int32_t index = askLanguageText(static_cast<std::int32_t>(names.size()), names);
    std::cout << "=> " << index << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return 2;
    const std::string& mode = args[0];
    if (mode == "disc") {
        printPath(askDiscImageText());
    } else if (mode == "folder") {
        printPath(askInstallFolderText(args.size() > 1 ? std::filesystem::path(args[1]) : defaultInstallFolder()));
    } else if (mode == "language") {
        askLanguage({args.begin() + 1, args.end()});
    } else if (mode == "session") {
        printPath(askDiscImageText());
        printPath(askInstallFolderText(defaultInstallFolder()));
        askLanguage({"English", "Deutsch", "Français", "Español", "Italiano"});
    } else if (mode == "terminal") {
        std::cout << (stdinIsTerminal() ? "terminal" : "no terminal") << "\n";
    } else if (mode == "relaunch") {
        const bool relaunched = relaunchInTerminal();
        const char* marker = std::getenv("MOBRIK_LAUNCHER_TERMINAL");
        std::cout << "relaunched " << (relaunched ? "yes" : "no") << ", marker here ";
        if (marker)
            std::cout << "[" << marker << "]\n";
        else
            std::cout << "unset\n";
    } else {
        return 2;
    }
    return 0;
}
