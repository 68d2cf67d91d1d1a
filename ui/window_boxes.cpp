// The installer window's boxes: the error box and the completion box, each shown by
// the first of SDL's box, a box drawn in the window (for a controller or game mode), a
// dialog program's box and the console that can show it.

#include "base/run_log.h"
#include "base/text.h"
#include "ui/box_text.h"
#include "ui/dialogs.h"
#include "ui/installer_window.h"
#include "ui/installer_window_state.h"
#include "ui/report_button.h"
#include "ui/window_events.h"
#include "ui/window_layout.h"

#include <iostream>
#include <string>
#include <vector>

namespace gravik {

namespace {

// Runs a box inside the window until the player picks a button; returns its index.
int runWindowBox(InstallerWindow& window, WindowBox box)
{
    InstallerWindowState& state = window.state();
    box.focus = box.returnButton;
    state.box = std::move(box);
    drawInstallerWindow(window);
    int answer = -1;
    runModal(window, [&](const SDL_Event& event) {
        WindowBox& shown = *state.box;
        switch (event.type) {
        case SDL_QUIT:
            answer = shown.escapeButton;
            break;
        case SDL_WINDOWEVENT:
        case SDL_MOUSEMOTION:
            drawInstallerWindow(window);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT)
                break;
            for (std::size_t i = 0; i < shown.buttons.size(); ++i) {
                if (contains(boxButtonRect(shown, i), {event.button.x, event.button.y})) {
                    answer = static_cast<int>(i);
                    break;
                }
            }
            break;
        default:
            switch (const InputAction action = inputAction(event)) {
            case InputAction::None:
                break;
            case InputAction::Press:
                answer = shown.focus;
                break;
            case InputAction::Close:
                answer = shown.escapeButton;
                break;
            case InputAction::Next:
            case InputAction::Previous:
                shown.focus = movedFocus(shown.focus, static_cast<int>(shown.buttons.size()), action);
                drawInstallerWindow(window);
                break;
            }
            break;
        }
        return answer >= 0;
    });
    state.box.reset();
    return answer;
}

std::vector<std::string> boxLines(const std::string& message)
{
    std::vector<std::string> lines;
    const std::string text = boxText(message);
    std::size_t start = 0;
    for (std::size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1)
        lines.push_back(text.substr(start, feed - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Neither SDL's box nor a dialog program reads a controller, and in game mode their
// windows may not show at all.
bool boxesInWindow(const InstallerWindowState& state)
{
    return state.controllers.any() || state.gameMode || state.lastInputFromController;
}

} // namespace

bool showInstallError(InstallerWindow& window, const std::string& message)
{
    return showInstallErrorOffering(window, message, {}) == InstallErrorAnswer::BackToSetup;
}

InstallErrorAnswer showInstallErrorOffering(InstallerWindow& window, const std::string& message,
                                            const std::string& warning)
{
    InstallerWindowState& state = window.state();
    state.busy = false;
    state.status = "Installation did not finish";
    drawInstallerWindow(window);
    // Input made during the install was meant for no box, and input made while the
    // box was open was meant for the box.
    state.discardStaleInput();
    const DiscardInputWhenDone discard(state);

    // The buttons in their order, which is also their ids; the third only with a warning.
    const bool offered = !warning.empty();
    // Below the message, above what goes with the buttons.
    const std::string named = run_log::withPathLine(message);
    const std::string shown = offered ? named + "\n\n" + warning : named;
    run_log::shown("error box", shown);
    constexpr InstallErrorAnswer ANSWERS[] = {InstallErrorAnswer::Close, InstallErrorAnswer::BackToSetup,
                                              InstallErrorAnswer::InstallAnyway};
    const auto answerFor = [&](int chosen) {
        return chosen >= 0 && chosen < (offered ? 3 : 2) ? ANSWERS[chosen] : InstallErrorAnswer::Close;
    };

    // "Save a report" writes one and comes back to the same box, whose answer still decides.
    const bool reportable = static_cast<bool>(state.writeReport);
    if (boxesInWindow(state)) {
        WindowBox box{TITLE, boxLines(shown), {"Close", "Back to setup"}, 1, 0};
        if (offered)
            box.buttons.emplace_back("Install anyway");
        const int reportButton = static_cast<int>(box.buttons.size());
        if (reportable)
            box.buttons.emplace_back(SAVE_REPORT_LABEL);
        for (;;) {
            const int chosen = runWindowBox(window, box);
            if (!reportable || chosen != reportButton)
                return answerFor(chosen);
            const std::string saved = saveReportForPlayer(state.writeReport);
            // What was pressed while the report was written was meant for no box.
            state.discardStaleInput();
            runWindowBox(window, WindowBox{"Support report", boxLines(saved), {"OK"}});
        }
    }

    // SDL's box keeps its buttons; its text says how to make the report instead.
    const std::string text = boxText(withReportHint(shown, reportable));
    // Neither Return nor Escape installs anyway: that takes a deliberate choice.
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Close"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Back to setup"},
        {0, 2, "Install anyway"},
    };
    const SDL_MessageBoxData box{
        SDL_MESSAGEBOX_ERROR, state.window.get(), TITLE, text.c_str(), offered ? 3 : 2, buttons, nullptr,
    };
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) == 0)
        return answerFor(chosen);

    // SDL's X11 box needs X core fonts, which many systems no longer install: the
    // dialog program asks instead, and the console is the last resort.
    for (bool asking = true; asking;) {
        switch (askInstallErrorInDialog(named, warning, reportable)) {
        case ErrorBoxAnswer::BackToSetup:
            return InstallErrorAnswer::BackToSetup;
        case ErrorBoxAnswer::InstallAnyway:
            return InstallErrorAnswer::InstallAnyway;
        case ErrorBoxAnswer::Close:
            return InstallErrorAnswer::Close;
        case ErrorBoxAnswer::SaveReport:
            showInformationInDialog("Support report", saveReportForPlayer(state.writeReport));
            break;
        case ErrorBoxAnswer::NotShown:
            asking = false;
            break;
        }
    }
    std::cerr << "Installation error: " << message << "\n";
    if (const std::string where = run_log::pathLine(); !where.empty())
        std::cerr << where << "\n";
    return InstallErrorAnswer::Close;
}

bool askToStopInstall(InstallerWindow& window)
{
    InstallerWindowState& state = window.state();
    const std::string question = "Stop the installation? Nothing will be left behind.";
    run_log::shown("question box", question);
    state.discardStaleInput();
    const DiscardInputWhenDone discard(state);
    bool stop = false;
    if (boxesInWindow(state)) {
        // Return, A, Escape, B and the close button all keep installing: only a
        // deliberate choice throws the work away.
        stop = runWindowBox(window, WindowBox{TITLE, {question}, {"Keep installing", "Stop"}, 0, 0}) == 1;
    } else {
        const SDL_MessageBoxButtonData buttons[] = {
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, "Keep installing"},
            {0, 1, "Stop"},
        };
        const SDL_MessageBoxData box{
            SDL_MESSAGEBOX_WARNING, state.window.get(), TITLE, question.c_str(), SDL_arraysize(buttons), buttons,
            nullptr,
        };
        int chosen = -1;
        if (SDL_ShowMessageBox(&box, &chosen) == 0)
            stop = chosen == 1;
        else
            stop = askYesNoInDialog(TITLE, question, "Stop");
    }
    drawInstallerWindow(window);
    return stop;
}

std::string completionMessage(const std::string& installFolder, bool gameStartsNext, bool inMenu, bool gameMode)
{
    std::string message = "Open Gravik is installed in:\n" + installFolder + "\n\n";
    if (!gameMode)
        message += "F1 opens graphics, controls and gameplay settings.\n";
    message += inMenu ? "To play again, choose Mobrik in your applications menu, or run gravik-launcher from "
                        "this folder."
                      : "Run gravik-launcher from this folder to play again.";
    if (gameStartsNext)
        message += "\n\nThe game will start now.";
    return message;
}

void showInstallComplete(InstallerWindow& window, const std::string& installFolder, bool gameStartsNext,
                         bool inMenu)
{
    InstallerWindowState& state = window.state();
    state.percent = 100;
    state.complete = true;
    state.closeRequested = false;
    state.status = "Installation complete";
    drawInstallerWindow(window);
    const std::string message = completionMessage(installFolder, gameStartsNext, inMenu, state.gameMode);
    run_log::shown("completion box", message);
    state.discardStaleInput();
    const DiscardInputWhenDone discard(state);
    if (boxesInWindow(state)) {
        runWindowBox(window, WindowBox{"Installation complete", boxLines(message), {"OK"}, 0, 0});
        return;
    }
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Installation complete", boxText(message).c_str(),
                                 state.window.get()) == 0)
        return;
    // Nothing to decide on, but the player should still learn where the game went.
    if (showInformationInDialog("Installation complete", message))
        return;
    std::cout << "Installed in: " << quotedPath(installFolder) << "\n";
    if (gameStartsNext)
        std::cout << "The game will start now.\n";
}

} // namespace gravik

namespace gravik {

bool askInWindow(InstallerWindow& window, const std::string& title, const std::string& question,
                 const std::string& noLabel, const std::string& yesLabel)
{
    run_log::shown("question box", title + ": " + question);
    InstallerWindowState& state = window.state();
    drawInstallerWindow(window);
    state.discardStaleInput();
    const DiscardInputWhenDone discard(state);
    if (state.controllers.any() || state.gameMode)
        return runWindowBox(window, WindowBox{title, boxLines(question), {noLabel, yesLabel}, 1, 0}) == 1;

    const std::string text = boxText(question);
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, noLabel.c_str()},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, yesLabel.c_str()},
    };
    const SDL_MessageBoxData box{
        SDL_MESSAGEBOX_INFORMATION, state.window.get(), title.c_str(), text.c_str(), SDL_arraysize(buttons), buttons,
        nullptr,
    };
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) == 0)
        return chosen == 1;
    // SDL's X11 box needs X core fonts: a dialog program asks instead, and where none
    // can, the question has no answer, which is no.
    return askYesNoInDialog(title, question, yesLabel);
}

void tellInWindow(InstallerWindow& window, const std::string& title, const std::string& message)
{
    run_log::shown("message box", title + ": " + message);
    InstallerWindowState& state = window.state();
    drawInstallerWindow(window);
    state.discardStaleInput();
    const DiscardInputWhenDone discard(state);
    if (state.controllers.any() || state.gameMode) {
        runWindowBox(window, WindowBox{title, boxLines(message), {"OK"}, 0, 0});
        return;
    }
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), boxText(message).c_str(),
                                 state.window.get()) == 0)
        return;
    if (!showInformationInDialog(title, message))
        std::cout << message << "\n";
}

} // namespace gravik
