#pragma once

#include "base/progress.h"
#include "convert/conversion_step.h"
#include "disc/assets.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace gravik {

// Whether standard output is a terminal, where a line can be rewritten in place.
bool stdoutIsTerminal();

// On a terminal a rewritten line ends by clearing the rest of the row, so that a
// shorter text leaves nothing of a longer one behind.
inline constexpr const char* CLEAR_TO_LINE_END = "\x1b[K";

// The console's account of an install of the game data: a line when the extraction
// starts, one rewritten line with the percentage and the entry, its end, and where
// the game data went. Each entry and the last step are passed on to `window` (which
// may be empty) after the console has its line. On a terminal the rewritten line is
// cut to the terminal's width and clears what a longer one left; to a pipe it is
// written as it always was.
AssetsProgress consoleAssetsProgress(ProgressCallback window);

// The time left to show after a progress line on a terminal; empty for none.
using TimeLeftText = std::function<std::string()>;

// The extraction's rewritten line on a terminal with the time left after it, kept by
// the caller so that the time left is redrawn between entries too.
class ConsoleProgressLine {
public:
    explicit ConsoleProgressLine(TimeLeftText timeLeft);
    ConsoleProgressLine(const ConsoleProgressLine&) = delete;
    ConsoleProgressLine& operator=(const ConsoleProgressLine&) = delete;
    void draw(const std::string& prefix, const std::string& text);
    // Draws the line again when the time left changed; nothing before the first draw
    // or after end().
    void refresh();
    void end();

private:
    void write();

    TimeLeftText m_timeLeft;
    std::string m_prefix;
    std::string m_text;
    std::string m_shown;
    bool m_drawn = false;
};

// The same, with the terminal's line drawn through `line` (unless it is null); a pipe
// gets the lines as they always were.
AssetsProgress consoleAssetsProgress(ProgressCallback window, ConsoleProgressLine* line);

// The line of a check of the whole image: `label`, then " ok." or a line end when it
// failed. On a terminal the percentage is shown meanwhile; a pipe gets the label and
// its end only.
class ConsoleCheckLine {
public:
    explicit ConsoleCheckLine(std::string label);
    PercentCallback progress();
    // On a terminal, the time left after the percentage; refresh() draws it anew
    // between percentages.
    void setTimeLeft(TimeLeftText timeLeft);
    void refresh();
    void succeeded();
    void failed();

private:
    void draw();

    std::string m_label;
    bool m_terminal;
    TimeLeftText m_timeLeft;
    std::string m_shownTimeLeft;
    unsigned m_percent = 0;
    bool m_drawn = false;
};

// The line under "Converting the disc to a temporary ISO..." that shows a conversion
// at work on a terminal: how much of the ISO `written` names is there, as a share of
// `expected` when that is known (both asked when drawn, since neither is known before
// the image was probed and the conversion began). Nothing on a pipe. The conversion's busy tick calls
// update(); finish() ends the line once the conversion is over, with its whole when
// it succeeded.
class ConsoleConversionLine {
public:
    ConsoleConversionLine(std::function<std::filesystem::path()> written,
                          std::function<std::optional<std::uint64_t>()> expected);
    void update();
    void finish(bool converted);

private:
    void draw(std::uint64_t bytes, bool done);

    std::function<std::filesystem::path()> m_written;
    std::function<std::optional<std::uint64_t>()> m_expected;
    bool m_terminal;
    bool m_drawn = false;
};

// `prompts` with `line` drawn at every busy tick, after what the prompts show.
ConversionPrompts withConsoleLine(ConversionPrompts prompts, ConsoleConversionLine& line);

// The console line for a killed repair's copy that a sweep removed.
void printRemovedLeftover(const std::filesystem::path& removed);

} // namespace gravik
