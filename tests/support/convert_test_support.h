#pragma once

#include "tests/support/test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gravik::test {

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
