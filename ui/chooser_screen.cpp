// The chooser drawn in the installer window: its rows come from the window chooser's
// listing, and the player moves over them by key, controller, mouse or wheel.

#include "ui/installer_window.h"
#include "ui/installer_window_state.h"
#include "ui/window_chooser.h"
#include "ui/window_events.h"
#include "ui/window_input.h"
#include "ui/window_layout.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace gravik {

namespace {

// Runs the chooser until the player picks a row that answers (an image, a folder
// to install in, an item of a list); none when they back out.
std::optional<ChooserRow> runChooser(InstallerWindow& window, WindowChooser chooser)
{
    // The chooser is held in the window's shared state so that drawInstallerWindow shows it; it
    // stays there until the reset after the modal loop ends.
    InstallerWindowState& state = window.state();
    state.chooser = std::move(chooser);
    drawInstallerWindow(window);

    // Opens a folder's listing or answers with the row.
    const auto activate = [&state](int row) -> std::optional<ChooserRow> {
        WindowChooser& shown = *state.chooser;
        // Guards an empty listing too: a Press with focus 0 and no rows answers nothing.
        if (row < 0 || row >= static_cast<int>(shown.rows.size()))
            return std::nullopt;
        const ChooserRow picked = shown.rows[static_cast<std::size_t>(row)];
        if (picked.kind != ChooserRow::Kind::Folder && picked.kind != ChooserRow::Kind::Up)
            return picked;
        // A Folder or Up row replaces the listing in place and scrolls back to its top. It returns
        // none so the modal loop goes on.
        shown.rows = folderRows(shown.kind, picked.path, state.noteImage);
        shown.focus = 0;
        shown.top = 0;
        return std::nullopt;
    };
    std::optional<ChooserRow> chosen;
    // The handler returns true to end the loop and false to keep it running.
    runModal(window, [&](const SDL_Event& event) {
        WindowChooser& shown = *state.chooser;
        const int count = static_cast<int>(shown.rows.size());
        switch (event.type) {
        // Quitting ends the loop with chosen still empty, which the caller reads as backing out.
        case SDL_QUIT:
            return true;
        // Window events only fall through to the redraw below.
        case SDL_WINDOWEVENT:
            break;
        case SDL_MOUSEBUTTONUP: {
            if (event.button.button != SDL_BUTTON_LEFT)
                return false;
            const SDL_Point at{event.button.x, event.button.y};
            for (int i = 0; i < CHOOSER_ROWS_SHOWN; ++i) {
                // The top + i < count test keeps a click on an empty slot below the last row from
                // doing anything.
                if (contains(chooserRowRect(i), at) && shown.top + i < count) {
                    shown.focus = shown.top + i;
                    chosen = activate(shown.focus);
                    break;
                }
            }
            break;
        }
        case SDL_MOUSEWHEEL:
            // A positive wheel y scrolls up. With 30 rows and 10 shown, top stays within 0..20.
            shown.top = std::clamp(shown.top - event.wheel.y, 0, std::max(0, count - CHOOSER_ROWS_SHOWN));
            // Focus is pulled into the visible rows; the max keeps the upper bound from falling
            // below top.
            shown.focus = std::clamp(shown.focus, shown.top, std::max(shown.top, shown.top + CHOOSER_ROWS_SHOWN - 1));
            break;
        default:
            switch (const InputAction action = inputAction(event)) {
            case InputAction::None:
                return false;
            case InputAction::Close:
                return true;
            case InputAction::Press:
                chosen = activate(shown.focus);
                break;
            case InputAction::Next:
            case InputAction::Previous:
                shown.focus = movedFocus(shown.focus, count, action);
                break;
            }
            break;
        }
        if (chosen)
            return true;
        // Keep the focused row in sight.
        WindowChooser& now = *state.chooser;
        // For example, top 0 and focus 12 with 10 rows shown gives top 3.
        if (now.focus < now.top)
            now.top = now.focus;
        else if (now.focus >= now.top + CHOOSER_ROWS_SHOWN)
            now.top = now.focus - CHOOSER_ROWS_SHOWN + 1;
        drawInstallerWindow(window);
        return false;
    });
    // Clearing the chooser stops the window from drawing it. Input left over from the chooser is
    // then discarded before the caller goes on.
    state.chooser.reset();
    state.discardStaleInput();
    return chosen;
}

} // namespace

std::int32_t chooseLanguageInWindow(InstallerWindow& window, const std::vector<std::string>& names)
{
    WindowChooser chooser;
    chooser.kind = ChooserKind::List;
    chooser.title = "Which language do you want to play in?";
    for (std::size_t i = 0; i < names.size(); ++i)
        chooser.rows.push_back({ChooserRow::Kind::Item, std::to_string(i), names[i], {}});
    const std::optional<ChooserRow> picked = runChooser(window, std::move(chooser));
    // A value of -1 means the player backed out without choosing.
    if (!picked)
        return -1;
    return static_cast<std::int32_t>(std::stol(picked->path.string()));
}

std::string chooseInWindow(InstallerWindow& window, ChooserKind kind, const std::filesystem::path& proposedFolder)
{
    WindowChooser chooser;
    chooser.kind = kind;
    const std::filesystem::path& package = window.state().packageFolder;
    switch (kind) {
    case ChooserKind::DiscImage:
        chooser.title = "Choose your disc image";
        break;
    case ChooserKind::DolphinTool:
        chooser.title = "Choose dolphin-tool from your Dolphin installation";
        break;
    case ChooserKind::Folder:
    case ChooserKind::List:
        chooser.title = "Choose the install folder";
        break;
    }
    // Only the dolphin-tool chooser starts from tool places; every other kind starts from image
    // places.
    const std::vector<std::filesystem::path> places =
        kind == ChooserKind::DolphinTool ? usualToolPlaces(package) : usualImagePlaces(package);
    chooser.rows = startRows(kind, places, proposedFolder, window.state().noteImage);
    const std::optional<ChooserRow> picked = runChooser(window, std::move(chooser));
    // An empty string tells the caller that the player backed out.
    return picked ? picked->path.string() : std::string();
}

} // namespace gravik
