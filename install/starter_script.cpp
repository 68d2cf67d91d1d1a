#include "install/starter_script.h"

#include "base/package_layout.h"
#include "install/replacement_file.h"

#include <sys/stat.h>

#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

bool writeStarterScript(const fs::path& installFolder, const std::string& name)
{
    const fs::path scriptPath = installFolder / name;
    const std::string target = realProgramName(name);
    const std::string lib = "$here/" + std::string(LIB_FOLDER);
    const std::string loader = "$lib/" + std::string(LOADER_FILE);

    // The script finds its own folder even through PATH or a symbolic link, and
    // quotes every path so that folders with spaces work. A finishing step killed
    // between the two renames of the lib leaves none, but a whole one aside (the new
    // one with our mark, or the old one): the script starts from that, and the
    // launcher then puts it back.
    const std::string script =
        "#!/bin/sh\n"
        "self=$0\n"
        "case \"$self\" in */*) ;; *) self=$(command -v -- \"$self\" 2>/dev/null || printf '%s' \"$self\");; esac\n"
        "if command -v readlink >/dev/null 2>&1; then self=$(readlink -f \"$self\"); fi\n"
        "here=$(CDPATH= cd -- \"$(dirname -- \"$self\")\" && pwd)\n"
        "export MOBRIK_EXECUTABLE_PATH=\"$here/" + target + "\"\n"
        "lib=\"" + lib + "\"\n"
        "[ -d \"$lib\" ] || for aside in \"$lib\".partial.*/" + std::string(LIB_MARK_FILE) + " \"$lib\".old.*/" +
        std::string(LOADER_FILE) + "; do [ -f \"$aside\" ] && lib=${aside%/*} && break; done\n"
        "exec \"" + loader + "\" --library-path \"$lib\" \"$here/" + target + "\" \"$@\"\n";

    // The mode of the file it replaces (not of a link's target), or the one a new file
    // gets under the current umask; plus the execute bits.
    struct stat previous {};
    mode_t mode = 0;
    if (::lstat(scriptPath.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
        mode = previous.st_mode & 0777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    mode |= 0111;

    // Written beside the name and renamed over it: a link planted at the name is
    // replaced, never written through, and no script is ever seen half written.
    ReplacementFile file;
    return !file.open(scriptPath) && !file.write(script.data(), script.size()) && !file.setMode(mode) &&
           !file.commit();
}

} // namespace gravik
