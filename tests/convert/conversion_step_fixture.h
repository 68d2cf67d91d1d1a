#pragma once

// What the conversion step's tests share: the exact messages, a zenity stand-in
// on PATH, and a runner that captures the step's standard output.

#include "convert/conversion_step.h"
#include "tests/support/convert_test_support.h"

#include <optional>

namespace gravik::test {

namespace fs = std::filesystem;

inline const std::string NO_TOOL =
    "Compressed images need dolphin-tool from a Dolphin installation. Choose it when prompted, or select an "
    "ISO/GCM. For command-line installs, use --dolphin-tool PATH.";
inline const std::string CONVERSION_FAILED =
    "Disc conversion failed. Check that dolphin-tool runs, the temporary folder has free space, and the disc "
    "image opens in Dolphin.";
inline const std::string CONVERTING = "Converting the disc to a temporary ISO...\n";

class ConversionStepTest : public ConvertTest {
protected:
    void SetUp() override
    {
        ConvertTest::SetUp();
        // A zenity that notes every start and offers the stand-in tool.
        fs::create_directory(dir() / "bin");
        m_zenity = dir() / "bin" / "zenity";
        writeFile(m_zenity, "#!/bin/sh\necho started >> \"" + (dir() / "zenity-ran").string() +
                                      "\"\ncat \"" + (dir() / "zenity-answer").string() + "\"\n");
        fs::permissions(m_zenity, fs::perms::owner_all);
        m_path.emplace("PATH", (dir() / "bin").string() + ":/usr/bin:/bin");
    }
    void TearDown() override
    {
        m_path.reset();
        ConvertTest::TearDown();
    }

    bool zenityRan() const { return fs::exists(dir() / "zenity-ran"); }

    // A stand-in dolphin-tool that notes the input it was given and writes an ISO.
    fs::path goodTool()
    {
        return script("dolphin-tool",
                      "printf '%s' \"$3\" > \"" + (dir() / "input-seen").string() + "\"\nprintf 'ISO' > \"$5\"\n");
    }

    struct Run {
        bool converted = false;
        std::string error = "untouched";
        std::string out;
    };
    Run run(LaunchOptions& options, const ConversionPrompts& prompts, TemporaryIso& iso, const ToolLookup& findTool,
            const FlatpakLookup& findFlatpak = {}, CompressedFormat format = CompressedFormat::Rvz)
    {
        Run result;
        testing::internal::CaptureStdout();
        result.converted = runConversionStep(options, format, prompts, iso, findTool, findFlatpak, result.error);
        result.out = testing::internal::GetCapturedStdout();
        return result;
    }

private:
    fs::path m_zenity;
    std::optional<EnvironmentOverride> m_path;
};

} // namespace gravik::test
