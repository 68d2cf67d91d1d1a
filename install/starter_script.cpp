#include "install/starter_script.h"

#include <fstream>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

bool writeStarterScript(const fs::path& installFolder, const std::string& name)
{
    const fs::path scriptPath = installFolder / name;
    const std::string target = name + ".real";

    // The script finds its own folder even through PATH or a symbolic link, and
    // quotes every path so that folders with spaces work.
    std::ofstream script(scriptPath, std::ios::binary | std::ios::trunc);
    if (!script.is_open())
        return false;
    script << "#!/bin/sh\n"
              "self=$0\n"
              "case \"$self\" in */*) ;; *) self=$(command -v -- \"$self\" 2>/dev/null || printf '%s' \"$self\");; esac\n"
              "if command -v readlink >/dev/null 2>&1; then self=$(readlink -f \"$self\"); fi\n"
              "here=$(CDPATH= cd -- \"$(dirname -- \"$self\")\" && pwd)\n"
              "export MOBRIK_EXECUTABLE_PATH=\"$here/"
           << target
           << "\"\n"
              "exec \"$here/lib/ld-linux-x86-64.so.2\" --library-path \"$here/lib\" \"$here/"
           << target << "\" \"$@\"\n";
    script.close();
    if (script.fail())
        return false;

    std::error_code ec;
    fs::permissions(scriptPath, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    return !ec;
}

} // namespace gravik
