/*
 * Draws one whole frame of the installer window from the window's state. The form comes first:
 * background, title, the disc and folder fields with their Browse buttons, the Install button, an
 * optional hint, progress and status. Then at most one layer goes on top: the chooser, else a
 * message box, else the keyboard focus ring. The frame is presented at the end. boxButtonRect,
 * chooserRowRect and setupButtonRect sit outside the anonymous namespace, so other files can use
 * the same rectangles the drawing uses.
 */
#include "ui/installer_window.h"

#include "ui/font.h"
#include "ui/installer_window_state.h"
#include "ui/window_layout.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace gravik {

// Right-aligns a box's buttons with a 20-pixel margin. With more than three buttons they fill the
// box width minus 40. For example, with a width of 600, a gap of 10 and four buttons, each is
// (600-40-30)/4 = 132 wide, and the row starts 22 pixels in.
SDL_Rect boxButtonRect(const WindowBox& box, std::size_t index)
{
    const int count = static_cast<int>(box.buttons.size());
    // More than three share the row, narrower, with smaller labels.
    const int width =
        count <= 3 ? BOX_BUTTON_WIDTH : (BOX_RECT.w - 40 - (count - 1) * BOX_BUTTON_GAP) / count;
    const int rowLeft = BOX_RECT.x + BOX_RECT.w - 20 - count * width - (count - 1) * BOX_BUTTON_GAP;
    return {rowLeft + static_cast<int>(index) * (width + BOX_BUTTON_GAP), BOX_BUTTON_TOP, width, BOX_BUTTON_HEIGHT};
}

// shownIndex is the slot on screen, not the index in the list. The rectangle starts 4 pixels above
// the row's text and is 2 pixels shorter than a row, which leaves a gap between highlighted rows.
SDL_Rect chooserRowRect(int shownIndex)
{
    return {BOX_RECT.x + 10, CHOOSER_ROWS_AT.y - 4 + shownIndex * CHOOSER_ROW_HEIGHT, BOX_RECT.w - 20,
            CHOOSER_ROW_HEIGHT - 2};
}

// SetupButton::None has no rectangle and gives null.
const SDL_Rect* setupButtonRect(const InstallerWindowState& state, SetupButton button)
{
    switch (button) {
    case SetupButton::DiscBrowse:
        return &state.discBrowseRect;
    case SetupButton::FolderBrowse:
        return &state.folderBrowseRect;
    case SetupButton::Install:
        return &state.installButtonRect;
    case SetupButton::None:
        break;
    }
    return nullptr;
}

namespace {

void setColour(SDL_Renderer* renderer, Colour colour)
{
    // Alpha is always 255, so every fill is opaque.
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, 255);
}

void fillRect(SDL_Renderer* renderer, const SDL_Rect& rect, Colour colour)
{
    setColour(renderer, colour);
    SDL_RenderFillRect(renderer, &rect);
}

void outlineRect(SDL_Renderer* renderer, const SDL_Rect& rect, Colour colour)
{
    setColour(renderer, colour);
    SDL_RenderDrawRect(renderer, &rect);
}

void drawCentred(SDL_Renderer* renderer, const SDL_Rect& box, std::string_view text, Colour colour, int scale)
{
    // Text wider than the box gets a negative offset and overflows on both sides.
    const std::int32_t left = box.x + (box.w - textWidth(text, scale)) / 2;
    const std::int32_t top = box.y + (box.h - textHeight(scale)) / 2;
    drawText(renderer, left, top, text, colour, scale);
}

void drawField(SDL_Renderer* renderer, const SDL_Rect& rect, const std::string& text, std::string_view placeholder)
{
    fillRect(renderer, rect, FIELD_FILL);
    outlineRect(renderer, rect, FIELD_OUTLINE);
    // The placeholder and the real text are both fitted to the field width minus 10 pixels of
    // padding on each side.
    if (text.empty())
        drawText(renderer, rect.x + 10, rect.y + 14, fitText(placeholder, rect.w - 20, 2), FIELD_TEXT, 2);
    else
        drawName(renderer, rect.x + 10, rect.y + 14, fitText(text, rect.w - 20, 2), FIELD_TEXT, 2);
}

void drawButton(SDL_Renderer* renderer, const SDL_Rect& rect, std::string_view label, Colour fill, Colour labelColour)
{
    fillRect(renderer, rect, fill);
    outlineRect(renderer, rect, BUTTON_OUTLINE);
    // Buttons 150 pixels wide or narrower get small labels, which covers the narrowed buttons of a
    // crowded box.
    drawCentred(renderer, rect, label, labelColour, rect.w <= 150 ? 1 : 2);
}

void drawFocusRing(SDL_Renderer* renderer, const SDL_Rect& button)
{
    setColour(renderer, FOCUS_RING);
    // Draws FOCUS_RING_WIDTH one-pixel outlines. The first lies FOCUS_RING_GAP+1 pixels outside
    // the button, and each following one is a pixel further out.
    for (int i = 0; i < FOCUS_RING_WIDTH; ++i) {
        const int out = FOCUS_RING_GAP + 1 + i;
        const SDL_Rect ring{button.x - out, button.y - out, button.w + 2 * out, button.h + 2 * out};
        SDL_RenderDrawRect(renderer, &ring);
    }
}

void drawBox(SDL_Renderer* renderer, const WindowBox& box, SDL_Point mouse)
{
    fillRect(renderer, BOX_RECT, HEADER_BAND);
    outlineRect(renderer, BOX_RECT, ACCENT);
    drawText(renderer, BOX_TITLE_AT.x, BOX_TITLE_AT.y, fitText(box.title, BOX_RECT.w - 40, 2), TITLE_TEXT, 2);
    const std::size_t shown = std::min(box.lines.size(), BOX_MAX_LINES);
    for (std::size_t i = 0; i < shown; ++i) {
        const bool cut = i + 1 == BOX_MAX_LINES && box.lines.size() > BOX_MAX_LINES;
        const int y = BOX_TEXT_AT.y + static_cast<int>(i) * BOX_LINE_HEIGHT;
        drawText(renderer, BOX_TEXT_AT.x, y, cut ? std::string("...") : box.lines[i], LABEL_TEXT, 1);
    }
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        const SDL_Rect rect = boxButtonRect(box, i);
        drawButton(renderer, rect, box.buttons[i], contains(rect, mouse) ? BUTTON_HOVER_FILL : BUTTON_FILL,
                   BUTTON_LABEL);
        // A focus outside the button indices draws no ring.
        if (static_cast<int>(i) == box.focus)
            drawFocusRing(renderer, rect);
    }
}

void drawChooser(SDL_Renderer* renderer, const WindowChooser& chooser)
{
    fillRect(renderer, BOX_RECT, HEADER_BAND);
    outlineRect(renderer, BOX_RECT, ACCENT);
    drawText(renderer, BOX_TITLE_AT.x, BOX_TITLE_AT.y, fitText(chooser.title, BOX_RECT.w - 40, 2), TITLE_TEXT, 2);
    if (chooser.rows.empty())
        drawText(renderer, CHOOSER_ROWS_AT.x, CHOOSER_ROWS_AT.y, "Nothing to choose here", LABEL_TEXT, 2);
    // Draws the window of rows starting at chooser.top. This only reads top and does not scroll to
    // keep the focused row in view.
    for (int i = 0; i < CHOOSER_ROWS_SHOWN; ++i) {
        const int row = chooser.top + i;
        if (row >= static_cast<int>(chooser.rows.size()))
            break;
        const bool focused = row == chooser.focus;
        if (focused)
            fillRect(renderer, chooserRowRect(i), BUTTON_FILL);
        const ChooserRow& shown = chooser.rows[static_cast<std::size_t>(row)];
        const int y = CHOOSER_ROWS_AT.y + i * CHOOSER_ROW_HEIGHT;
        // What an image is stands at the row's end; the path gives way to it.
        int labelWidth = CHOOSER_TEXT_WIDTH;
        // The note is right-aligned at the end of the text area, and the label's width shrinks by
        // the note's width plus the gap. For example, a text area of 700 with a note 100 wide and
        // a gap of 20 leaves 580 for the label.
        if (!shown.note.empty()) {
            const std::string note = fitText(shown.note, CHOOSER_NOTE_WIDTH, 2);
            const int noteWidth = textWidth(note, 2);
            drawText(renderer, CHOOSER_ROWS_AT.x + CHOOSER_TEXT_WIDTH - noteWidth, y, note,
                     focused ? BUTTON_LABEL : HINT_TEXT, 2);
            labelWidth -= noteWidth + CHOOSER_NOTE_GAP;
        }
        drawName(renderer, CHOOSER_ROWS_AT.x, y, fitText(shown.label, labelWidth, 2),
                 focused ? BUTTON_LABEL : LABEL_TEXT, 2);
    }
    drawText(renderer, CHOOSER_HINT_AT.x, CHOOSER_HINT_AT.y,
             "Return or A: open or choose    Up and down: move    Escape or B: cancel", HINT_TEXT, 1);
}

} // namespace

void drawInstallerWindow(InstallerWindow& window)
{
    const InstallerWindowState& state = window.state();
    SDL_Renderer* renderer = state.renderer.get();
    // Without a renderer nothing is drawn or presented.
    if (!renderer)
        return;

    fillRect(renderer, BACKGROUND_RECT, BACKGROUND);
    fillRect(renderer, HEADER_RECT, HEADER_BAND);
    fillRect(renderer, ACCENT_RECT, ACCENT);
    const std::string_view title(TITLE);
    drawText(renderer, (WINDOW_WIDTH - textWidth(title.size(), 3)) / 2, TITLE_TOP, title, TITLE_TEXT, 3);

    drawText(renderer, DISC_LABEL_AT.x, DISC_LABEL_AT.y, "Disc image", LABEL_TEXT, 2);
    drawText(renderer, FOLDER_LABEL_AT.x, FOLDER_LABEL_AT.y, "Install to", LABEL_TEXT, 2);
    drawField(renderer, state.discFieldRect, state.discImageText, "No disc image chosen");
    drawField(renderer, state.folderFieldRect, state.installFolderText, "No folder chosen");

    const SDL_Point mouse = state.mousePosition();
    for (const SDL_Rect* browse : {&state.discBrowseRect, &state.folderBrowseRect})
        drawButton(renderer, *browse, "Browse", contains(*browse, mouse) ? BUTTON_HOVER_FILL : BUTTON_FILL,
                   BUTTON_LABEL);

    // Install is disabled while busy or while either field is empty, and it then shows no hover.
    // "Installed" wins over the busy label.
    const bool installDisabled = state.busy || state.discImageText.empty() || state.installFolderText.empty();
    const char* installLabel = state.complete ? "Installed" : state.busy ? state.busyLabel.c_str() : "Install";
    if (installDisabled)
        drawButton(renderer, state.installButtonRect, installLabel, BUTTON_DISABLED_FILL, BUTTON_DISABLED_LABEL);
    else
        drawButton(renderer, state.installButtonRect, installLabel,
                   contains(state.installButtonRect, mouse) ? BUTTON_HOVER_FILL : BUTTON_FILL, BUTTON_LABEL);

    // A handheld in game mode has no F1 to press.
    if (!state.gameMode)
        drawText(renderer, HINT_AT.x, HINT_AT.y, "In game: F1 opens graphics, controls and gameplay settings",
                 HINT_TEXT, 1);

    if (state.busy) {
        fillRect(renderer, PROGRESS_TRACK_RECT, PROGRESS_TRACK);
        SDL_Rect bar = PROGRESS_TRACK_RECT;
        // Up to 100 percent, the bar is that share of the track: 40 percent of a 500-wide track is
        // 200. A larger value means progress is unknown, and a block slides one pixel every
        // MOVING_BLOCK_MS_PER_PIXEL milliseconds, wrapping after MOVING_BLOCK_TRAVEL pixels.
        if (state.percent <= 100) {
            bar.w = static_cast<int>(state.percent * static_cast<std::uint32_t>(PROGRESS_TRACK_RECT.w) / 100);
        } else {
            const std::uint32_t offset = (state.ticks() / MOVING_BLOCK_MS_PER_PIXEL) % MOVING_BLOCK_TRAVEL;
            bar.x += static_cast<int>(offset);
            bar.w = MOVING_BLOCK_WIDTH;
        }
        // At 0 percent the width is 0, so nothing is filled over the track.
        if (bar.w > 0)
            fillRect(renderer, bar, ACCENT);
        if (!state.timeLeft.empty()) {
            // The time left is right-aligned to the track's end.
            const std::string shown = fitText(state.timeLeft, PROGRESS_TRACK_RECT.w, 1);
            drawText(renderer, PROGRESS_TRACK_RECT.x + PROGRESS_TRACK_RECT.w - textWidth(shown, 1), TIME_LEFT_TOP,
                     shown, HINT_TEXT, 1);
        }
    }

    drawText(renderer, STATUS_AT.x, STATUS_AT.y, fitText(state.status, STATUS_WIDTH, 1), HINT_TEXT, 1);
    // The layers are drawn last so they cover the form. The chooser hides any box, and the form's
    // focus ring shows only with neither layer open and no work running.
    if (state.chooser)
        drawChooser(renderer, *state.chooser);
    else if (state.box)
        drawBox(renderer, *state.box, mouse);
    else if (state.focusShown && !state.busy)
        drawFocusRing(renderer, *setupButtonRect(state, state.focus));
    SDL_RenderPresent(renderer);
}

} // namespace gravik
