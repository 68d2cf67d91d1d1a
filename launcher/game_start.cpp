/*
 * Checks that the game program sits in the install folder, then replaces the launcher's process
 * with it. The game is started from the install folder as working folder, with only its own path
 * as argument. After the check, any failure writes its message, names the log, holds a relaunched
 * terminal and exits with status 1.
 */
#include "launcher/game_start.h"

#include "base/error.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/process.h"
#include "base/run_log.h"
#include "base/text.h"
#include "launcher/run_record.h"
#include "launcher/text_installer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace gravik {

bool checkGameProgram(const std::filesystem::path& installFolder, std::filesystem::path& gameProgram)
{
    const std::filesystem::path candidate = installFolder / GAME_PROGRAM;
    std::error_code ec;
    // A link to a regular file passes, since is_regular_file follows links; an error from the
    // check counts as the program being absent.
    if (!std::filesystem::is_regular_file(candidate, ec)) {
        std::cerr << "The game executable is not next to the launcher: " << quotedPath(candidate) << "\n";
        return false;
    }
    gameProgram = candidate;
    return true;
}

void startGame(const std::filesystem::path& installFolder, const std::filesystem::path& gameProgram)
{
    // Resolve first: a relative install folder must still name the program that was
    // checked once the working folder has changed.
    std::error_code ec;
    std::filesystem::path program = std::filesystem::absolute(gameProgram, ec);
    // When absolute() fails, the path is used as given.
    if (ec)
        program = gameProgram;

    if (::chdir(installFolder.c_str()) != 0) {
        const int savedErrno = errno;
        std::cerr << "No se pudo entrar en " << quotedPath(installFolder) << ": " << systemErrorText(savedErrno)
                  << "\n";
        nameLogAfterFailure(1);
        holdRelaunchedTerminal();
        std::exit(1);
    }

    // Whatever the launcher wrote must arrive before the game's own output.
    flushStandardStreams();
    restoreBrokenPipe();
    const std::string programText = program.string();
    // argv holds only the program's path and the terminating null, and execv passes on the current
    // environment.
    char* const argv[] = {const_cast<char*>(programText.c_str()), nullptr};
    run_log::line("starting the game: " + quotedPath(program) + " in " + quotedPath(installFolder));
    ::execv(programText.c_str(), argv);

    // execv returns only when it failed, so reaching this point means the game did not start;
    // errno is saved before any output can change it.
    const int savedErrno = errno;
    std::cerr << "No se pudo iniciar " << quotedPath(program) << ": " << systemErrorText(savedErrno) << "\n";
    nameLogAfterFailure(1);
    holdRelaunchedTerminal();
    std::exit(1);
}

} // namespace gravik
