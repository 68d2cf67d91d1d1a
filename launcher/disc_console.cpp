/*
 * Writes the launcher's console progress: the extraction's entry line, the line of a whole-image
 * check and the line of a conversion. On a terminal each line is rewritten in place with a
 * carriage return and a clear to the line's end; to a pipe it is written plainly or not at all.
 * The terminal's width is asked at every draw, so a resized window is followed. Lines that show a
 * time left remember the text last shown, so refresh() redraws only when it changed, and each
 * drawn flag stops redraws after the line ended.
 */
#include "launcher/disc_console.h"

#include "base/text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

namespace gravik {

namespace {

// Columns of the terminal on standard output; 0 when it does not say.
std::size_t terminalColumns()
{
    // A failed ioctl, as on a pipe, returns 0, and so does a terminal reporting no columns;
    // callers read 0 as no width limit.
    winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// Characters as a terminal counts them, near enough: every byte that does not
// continue a UTF-8 sequence.
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

// `text` after `prefix` within `columns` (the last one kept free, since writing into
// it wraps on some terminals): its end, which names the file, after "...".
std::string fitted(const std::string& prefix, const std::string& text, std::size_t columns)
{
    // The last column is kept free, and 0 columns means no limit, so the text is then returned
    // whole.
    const std::size_t room = columns > 0 ? columns - 1 : 0;
    const std::size_t used = characterCount(prefix);
    if (columns == 0 || used + characterCount(text) <= room)
        return text;
    // When the prefix and the ellipsis leave no room, nothing of the text is shown rather than a
    // bare "...".
    if (room <= used + 3)
        return {};
    // The loop walks back from the end, counting characters. For example, with 80 columns and a
    // 6-character prefix, room is 79 and keep is 70, so the last 70 characters follow "...".
    std::size_t keep = room - used - 3;
    std::size_t at = text.size();
    while (at > 0 && keep > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80)
            --keep;
    }
    // Never start inside a character.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
        ++at;
    return "..." + text.substr(at);
}

} // namespace

bool stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

AssetsProgress consoleAssetsProgress(ProgressCallback window)
{
    return consoleAssetsProgress(std::move(window), nullptr);
}

ConsoleProgressLine::ConsoleProgressLine(TimeLeftText timeLeft)
    : m_timeLeft(std::move(timeLeft))
{
}

void ConsoleProgressLine::draw(const std::string& prefix, const std::string& text)
{
    m_prefix = prefix;
    m_text = text;
    m_drawn = true;
    write();
}

void ConsoleProgressLine::refresh()
{
    if (!m_drawn || !m_timeLeft || m_timeLeft() == m_shown)
        return;
    write();
}

void ConsoleProgressLine::end()
{
    m_drawn = false;
}

void ConsoleProgressLine::write()
{
    m_shown = m_timeLeft ? m_timeLeft() : std::string();
    // The time left stays whole at the line's end and the entry's path gives way to
    // it, unless the terminal is too narrow for both.
    std::string after = m_shown.empty() ? std::string() : "  " + m_shown;
    const std::size_t columns = terminalColumns();
    // When the prefix, the time left and four more columns would not fit, the time left is dropped
    // so the path keeps some room.
    if (columns != 0 && characterCount(m_prefix) + characterCount(after) + 4 >= columns)
        after.clear();
    // The text's width excludes the time left, so fitted() shortens the path instead of letting
    // the time wrap.
    const std::size_t textColumns = columns == 0 ? 0 : columns - characterCount(after);
    std::cout << "\r" << m_prefix << fitted(m_prefix, m_text, textColumns) << after << CLEAR_TO_LINE_END
              << std::flush;
}

AssetsProgress consoleAssetsProgress(ProgressCallback window, ConsoleProgressLine* line)
{
    // Whether standard output is a terminal is read once, when the callback is made, and not again
    // at each step.
    return [window = std::move(window), terminal = stdoutIsTerminal(), line](AssetsStep step, unsigned percent,
                                                                           const std::string& text) {
        switch (step) {
        case AssetsStep::Extracting:
            std::cout << "Extracting the game data. Your disc image is not copied or modified...\n" << std::flush;
            return;
        case AssetsStep::Entry:
            if (terminal) {
                // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + text.
                std::string prefix = "[";
                prefix += std::to_string(percent);
                prefix += "%] ";
                if (line)
                    line->draw(prefix, text);
                else
                    std::cout << "\r" << prefix << fitted(prefix, text, terminalColumns()) << CLEAR_TO_LINE_END
                              << std::flush;
            } else {
                // A pipe gets no width fitting; the trailing spaces cover what a longer entry left
                // wherever the carriage return is honoured.
                std::cout << "\r[" << percent << "%] " << text << "          " << std::flush;
            }
            break;
        case AssetsStep::Extracted:
            if (line)
                line->end();
            // The line is ended even when nothing was drawn, so the next message starts on a row
            // of its own.
            std::cout << '\n' << std::flush;
            return;
        case AssetsStep::Finishing:
            break;
        case AssetsStep::Installed:
            std::cout << "Game data installed in " << quotedPath(std::filesystem::path(text)) << '\n' << std::flush;
            return;
        }
        // Only Entry and Finishing reach this point, so the window sees entries and the last step
        // but none of the console-only messages.
        if (window)
            window(percent, text);
    };
}

ConsoleCheckLine::ConsoleCheckLine(std::string label)
    : m_label(std::move(label))
    , m_terminal(stdoutIsTerminal())
{
    std::cout << m_label << std::flush;
}

PercentCallback ConsoleCheckLine::progress()
{
    // A pipe is given no callback, so nothing follows the label until succeeded() or failed().
    if (!m_terminal)
        return {};
    return [this](unsigned percent) {
        m_percent = percent;
        draw();
    };
}

void ConsoleCheckLine::setTimeLeft(TimeLeftText timeLeft)
{
    m_timeLeft = std::move(timeLeft);
}

void ConsoleCheckLine::refresh()
{
    if (m_terminal && m_drawn && m_timeLeft && m_timeLeft() != m_shownTimeLeft)
        draw();
}

void ConsoleCheckLine::draw()
{
    m_shownTimeLeft = m_timeLeft ? m_timeLeft() : std::string();
    std::cout << "\r" << m_label << " " << m_percent << "%";
    if (!m_shownTimeLeft.empty())
        std::cout << "  " << m_shownTimeLeft;
    std::cout << CLEAR_TO_LINE_END << std::flush;
    m_drawn = true;
}

void ConsoleCheckLine::succeeded()
{
    m_drawn = false;
    // On a terminal the label is written again to replace the percentage; on a pipe, " ok." simply
    // follows the label printed at construction.
    if (m_terminal)
        std::cout << "\r" << m_label << " ok." << CLEAR_TO_LINE_END << "\n" << std::flush;
    else
        std::cout << " ok.\n" << std::flush;
}

void ConsoleCheckLine::failed()
{
    m_drawn = false;
    std::cout << "\n" << std::flush;
}

ConsoleConversionLine::ConsoleConversionLine(std::function<std::filesystem::path()> written,
                                             std::function<std::optional<std::uint64_t>()> expected)
    : m_written(std::move(written))
    , m_expected(expected)
    , m_terminal(stdoutIsTerminal())
{
}

void ConsoleConversionLine::update()
{
    if (!m_terminal)
        return;
    std::error_code ec;
    const std::filesystem::path output = m_written ? m_written() : std::filesystem::path();
    // No output yet: the conversion has not begun, and its own line is still to come.
    if (output.empty())
        return;
    // A file that cannot be sized is drawn as 0 bytes.
    const std::uintmax_t size = std::filesystem::file_size(output, ec);
    draw(ec ? 0 : size, false);
}

void ConsoleConversionLine::finish(bool converted)
{
    if (!m_drawn)
        return;
    // A last update draws the size reached, and then, when the expected size is known, the line is
    // redrawn as done at 100%.
    if (converted)
        update();
    const std::optional<std::uint64_t> expected = m_expected ? m_expected() : std::nullopt;
    if (converted && expected && *expected > 0)
        draw(*expected, true);
    m_drawn = false;
    std::cout << "\n" << std::flush;
}

void ConsoleConversionLine::draw(std::uint64_t bytes, bool done)
{
    const std::optional<std::uint64_t> expected = m_expected ? m_expected() : std::nullopt;
    std::cout << "\r  ";
    if (expected && *expected > 0) {
        // A tool may set the file's size before it has written it all: 100 only once done.
        const std::uint64_t percent = done ? 100 : bytes >= *expected ? 99 : bytes * 100 / *expected;
        std::cout << percent << "% of the ISO written";
    } else {
        // With no expected size, the count is given in whole MiB, rounded down.
        std::cout << bytes / (1024 * 1024) << " MiB of the ISO written";
    }
    std::cout << CLEAR_TO_LINE_END << std::flush;
    m_drawn = true;
}

ConversionPrompts withConsoleLine(ConversionPrompts prompts, ConsoleConversionLine& line)
{
    // The prompts' own busy display runs first, then this line, so both keep up at every tick.
    prompts.busy = [busy = std::move(prompts.busy), &line] {
        if (busy)
            busy();
        line.update();
    };
    return prompts;
}

void printRemovedLeftover(const std::filesystem::path& removed)
{
    std::cout << "Removed the leftovers of an interrupted installation: " << quotedPath(removed) << '\n'
              << std::flush;
}

} // namespace gravik
