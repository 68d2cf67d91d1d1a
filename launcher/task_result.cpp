/*
 * Runs a task and, when it was started from a desktop with no terminal attached, shows what it
 * printed in a box afterwards. OutputCopy points std::cout and std::cerr at CopyingBuffers that
 * write straight through and also append to one shared string, and puts the original buffers back
 * when it goes out of scope. runTaskShowingResult copies both streams and opens a task window
 * while the task runs. runInstallShowingFailure copies only standard error.
 */
#include "launcher/task_result.h"

#include "base/text.h"
#include "launcher/task_progress.h"
#include "ui/result_box.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace gravik {

namespace {

// Passes every character on to the stream's own buffer and keeps a copy. It buffers
// nothing itself, so that standard output and standard error keep their order in the
// copy.
class CopyingBuffer : public std::streambuf {
public:
    CopyingBuffer(std::streambuf* target, std::string& copy)
        : m_target(target)
        , m_copy(copy)
    {
    }

protected:
    int overflow(int c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        m_copy += traits_type::to_char_type(c);
        return m_target->sputc(traits_type::to_char_type(c));
    }

    // Whole strings are copied and passed on at once, with nothing held back, so text from both
    // streams lands in the shared copy in the order it was written.
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        m_copy.append(text, static_cast<std::size_t>(count));
        return m_target->sputn(text, count);
    }

    int sync() override { return m_target->pubsync(); }

private:
    std::streambuf* m_target;
    std::string& m_copy;
};

// Standard error, and standard output unless only errors count, copied into one text
// for the scope's life.
class OutputCopy {
public:
    // m_text is declared before both buffers, so it exists before they bind a reference to it.
    // Standard error is always redirected, but standard output only when withOutput is true; a
    // null m_savedOut tells the destructor to leave std::cout alone.
    explicit OutputCopy(bool withOutput)
        : m_out(std::cout.rdbuf(), m_text)
        , m_err(std::cerr.rdbuf(), m_text)
    {
        if (withOutput)
            m_savedOut = std::cout.rdbuf(&m_out);
        m_savedErr = std::cerr.rdbuf(&m_err);
    }
    ~OutputCopy()
    {
        if (m_savedOut)
            std::cout.rdbuf(m_savedOut);
        std::cerr.rdbuf(m_savedErr);
    }
    OutputCopy(const OutputCopy&) = delete;
    OutputCopy& operator=(const OutputCopy&) = delete;

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    CopyingBuffer m_out;
    CopyingBuffer m_err;
    std::streambuf* m_savedOut = nullptr;
    std::streambuf* m_savedErr = nullptr;
};

// An empty value counts as unset, so DISPLAY= alone is no desktop session.
bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

std::string taskTitle(const LaunchOptions& options)
{
    switch (options.task) {
    case LaunchTask::Where:
        return "Where Mobrik is";
    case LaunchTask::VerifyInstall:
        return "Check Mobrik's files";
    case LaunchTask::Repair:
        return "Repair Mobrik";
    case LaunchTask::Uninstall:
        return "Uninstall Mobrik";
    case LaunchTask::AddToSteam:
        return "Add Mobrik to Steam";
    case LaunchTask::RemoveFromSteam:
        return "Remove Mobrik from Steam";
    case LaunchTask::SupportReport:
        return "Mobrik's support report";
    case LaunchTask::Install:
        break;
    }
    // Install is the one task with two titles: with checkImageGiven set it only checks an image.
    return options.checkImageGiven ? "Check a disc image" : "Install Mobrik";
}

} // namespace

bool showsResultInBox(const LaunchOptions& options)
{
    if (options.assumeYes)
        return false;
    // One terminal among the three is enough to skip the box: a run typed at a terminal with its
    // output sent to a file shows none.
    if (::isatty(STDIN_FILENO) || ::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO))
        return false;
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

int runTaskShowingResult(const LaunchOptions& options, const std::function<int()>& task)
{
    if (!showsResultInBox(options))
        return task();
    int status = 1;
    std::string text;
    {
        // The copy is declared before the window scope, so the window closes first and the streams
        // are restored after it, both before the box below opens.
        OutputCopy copy(true);
        // The window shows the task at work, and is gone before its result is shown.
        const TaskWindowScope window;
        status = task();
        std::cout << std::flush;
        text = trimWhitespace(copy.text());
    }
    // A task that printed nothing, or only whitespace, still gets a box, saying Done.
    if (text.empty())
        text = "Done.";
    [[maybe_unused]] const bool shown = showResultBox(taskTitle(options), text, status != 0);
    return status;
}

int runInstallShowingFailure(const LaunchOptions& options, const std::function<int()>& install,
                             const std::function<bool()>& windowWasOpened)
{
    if (!showsResultInBox(options))
        return install();
    int status = 1;
    std::string text;
    {
        OutputCopy copy(false);
        status = install();
        text = trimWhitespace(copy.text());
    }
    // Only status 1 counts as a failure here. Any other non-zero status shows no box, and neither
    // does a failure that wrote nothing to standard error.
    if (status == 1 && !windowWasOpened() && !text.empty()) {
        [[maybe_unused]] const bool shown = showResultBox(taskTitle(options), text, true);
    }
    return status;
}

} // namespace gravik
