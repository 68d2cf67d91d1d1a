#pragma once

#include "tests/support/test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gravik::test {

// Where Debian's dolphin-emu puts the real dolphin-tool.
inline const std::filesystem::path REAL_DOLPHIN_TOOL = "/usr/games/dolphin-tool";

// `argv`, a conversion by the real dolphin-tool that a test needs as its fixture, run
// so that the tool's own faults do not fail the test: now and then, under load, it
// writes its whole output and then never exits, its threads spinning, or it dies of a
// segmentation fault. A run that has not ended within two minutes (a few seconds'
// work) is killed, and one that a signal ended is made again, three times at most; a
// failure the tool reports itself is the run's status as it was.
inline std::vector<std::string> patientConversion(const std::vector<std::string>& argv)
{
    std::vector<std::string> wrapped = {
        "/bin/sh", "-c",
        "for attempt in 1 2 3; do\n"
        "  timeout -k 5 120 \"$@\"; status=$?\n"
        "  [ $status -eq 124 ] || [ $status -gt 128 ] || exit $status\n"
        "  echo \"dolphin-tool did not end or crashed (status $status); converting again\" >&2\n"
        "done\n"
        "exit 124\n",
        "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// The real dolphin-tool's command that compresses the plain image `plain` into
// `compressed`, in `format` ("rvz", "wia" or "gcz"; by default the one that the
// output's extension names), at `level` where the format has levels.
inline std::vector<std::string> compressCommand(const std::filesystem::path& plain,
                                                const std::filesystem::path& compressed, std::string format = {},
                                                int level = 5)
{
    if (format.empty())
        format = compressed.extension().string().substr(1);
    std::vector<std::string> argv = {REAL_DOLPHIN_TOOL.string(), "convert", "-i", plain.string(), "-o",
                                     compressed.string(), "-f", format};
    if (format == "rvz")
        argv.insert(argv.end(), {"-b", "131072", "-c", "zstd", "-l", std::to_string(level)});
    else if (format == "wia")
        argv.insert(argv.end(), {"-b", "2097152", "-c", "lzma2", "-l", std::to_string(level)});
    else
        argv.insert(argv.end(), {"-b", "32768"});
    return patientConversion(argv);
}

// A test folder whose "tmp" subfolder is the system's temporary folder (TMPDIR)
// for the length of the test, so that conversion folders can be watched.
class ConvertTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        std::filesystem::create_directory(tmp());
        m_tmpdir.emplace("TMPDIR", tmp().string());
    }
    void TearDown() override
    {
        m_tmpdir.reset();
        TempFolderTest::TearDown();
    }

    std::filesystem::path tmp() const { return dir() / "tmp"; }

    std::vector<std::string> tmpEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // A /bin/sh stand-in program in the test folder.
    std::filesystem::path script(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        const auto path = dir() / name;
        writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), mode);
        return path;
    }

private:
    std::optional<EnvironmentOverride> m_tmpdir;
};

} // namespace gravik::test
