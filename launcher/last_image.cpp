/*
 * Writes and reads back a short key=value record in the state folder about the disc image the last
 * install attempt probed. recordLastImage builds its lines in KEYS order from a PreparedImage and
 * replaces the file through ReplacementFile, giving up quietly on any failure. readRecord reads it
 * as untrusted input: a regular file opened without following links, at most RECORD_MAX bytes,
 * known keys only, the first of each, every value cut to VALUE_MAX and made printable.
 * lastImageText and lastImageSummary turn that map, or the problem readRecord set, into a report
 * section or a single summary line.
 */
#include "launcher/last_image.h"

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "disc/compressed_header.h"
#include "disc/identify.h"
#include "install/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <string_view>
#include <system_error>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// A record is a handful of short lines; anything larger is not one.
constexpr std::size_t RECORD_MAX = 4096;
// Values are cut to this many bytes before printableText sees them.
constexpr std::size_t VALUE_MAX = 300;

// The keys, in the order they are written and reported.
constexpr std::string_view KEYS[] = {"image", "format", "file-size", "verdict", "disc", "disc-size", "stopped"};

std::string oneLine(std::string_view text)
{
    const std::string printable = printableText(text.substr(0, VALUE_MAX));
    return printable;
}

std::string firstLine(const std::string& text)
{
    // With no newline, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\n'));
}

std::map<std::string, std::string> readRecord(const fs::path& stateFolder, std::string& problem)
{
    std::map<std::string, std::string> values;
    const fs::path file = stateFolder / LAST_IMAGE_FILE;
    // Only a regular file of its own: a link could lead the report to any file.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        problem = errno == ENOENT ? "none (no install attempt has identified a disc image yet)"
                                  : "unreadable (not a plain file)";
        return values;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "unreadable (not a plain file)";
        return values;
    }
    std::string content;
    // A true result from readToEnd is taken as no record, as for a file past RECORD_MAX.
    if (readToEnd(fd.get(), content, RECORD_MAX)) {
        problem = "unreadable (not a record of a disc image)";
        return values;
    }
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const std::string_view line = std::string_view(content).substr(start, end - start);
        // When the last line lacks a newline, this passes the end and the loop stops.
        start = end + 1;
        const std::size_t equals = line.find('=');
        // Lines without '=' are skipped; the key ends at the first '=', so a value may hold '='.
        if (equals == std::string_view::npos)
            continue;
        const std::string key(line.substr(0, equals));
        for (const std::string_view known : KEYS) {
            // The first line for a key wins: "verdict=a" then "verdict=b" keeps "a". Unknown keys
            // never enter the map.
            if (key == known && !values.contains(key))
                values[key] = oneLine(line.substr(equals + 1));
        }
    }
    // verdict is the one required key; lastImageSummary reads it with at() on that basis.
    if (!values.contains("verdict"))
        problem = "unreadable (not a record of a disc image)";
    return values;
}

} // namespace

void recordLastImage(const fs::path& stateFolder, const PreparedImage& prepared, const std::string& refusal)
{
    const ImageProbe& probe = prepared.probe;
    // Nothing is recorded without a state folder or when the probe has no file path.
    if (stateFolder.empty() || probe.file.path().empty())
        return;
    // The plain image's verdict once there is one, else what the file itself showed.
    const ImageIdentity& identity =
        prepared.converts && !prepared.converted.path().empty() ? prepared.identity : probe.identity;
    std::string record = "image=" + probe.file.path().string() + "\n";
    // compressedFormatName is only asked about an actual compressed format.
    record += "format=" + std::string(probe.format == CompressedFormat::None ? "plain image"
                                                                             : compressedFormatName(probe.format)) +
              "\n";
    record += "file-size=" + std::to_string(probe.file.fileSize()) + "\n";
    record += "verdict=" + identityLine(identity) + "\n";
    // What is no disc has no disc code, and its size is the file's, given above.
    if (identity.verdict != ImageVerdict::Archive && identity.verdict != ImageVerdict::NotADisc) {
        record += "disc=" + printableText(identity.header.gameCode) + ", revision " +
                  std::to_string(identity.header.revision) + "\n";
        // Without a known disc size only file-size is written, and the summary falls back to it.
        if (identity.size)
            record += "disc-size=" + std::to_string(*identity.size) + "\n";
    }
    if (!refusal.empty())
        record += "stopped=" + firstLine(refusal) + "\n";

    std::error_code ec;
    // Its error is ignored; a folder that could not be made shows up as a failed open below.
    fs::create_directories(stateFolder, ec);
    ReplacementFile file;
    // A failed open or write returns before commit.
    if (file.open(stateFolder / LAST_IMAGE_FILE) || file.write(record.data(), record.size()))
        return;
    (void)file.commit();
}

std::string lastImageText(const fs::path& stateFolder)
{
    std::string problem;
    // readRecord is skipped without a state folder, so the problem set below is the only one then.
    const std::map<std::string, std::string> values =
        stateFolder.empty() ? std::map<std::string, std::string>{} : readRecord(stateFolder, problem);
    if (stateFolder.empty())
        problem = "none (there is no state folder: HOME is not set)";
    if (!problem.empty())
        return "The disc image of the last install attempt: " + problem + "\n";
    std::string text = "The disc image of the last install attempt (its verdict and size; none of its bytes):\n";
    // Walking KEYS rather than the map keeps the written order instead of the map's alphabetical
    // one.
    for (const std::string_view key : KEYS) {
        if (const auto found = values.find(std::string(key)); found != values.end())
            text += std::string(key) + ": " + found->second + "\n";
    }
    return text;
}

std::string lastImageSummary(const fs::path& stateFolder)
{
    std::string problem;
    if (stateFolder.empty())
        return {};
    const std::map<std::string, std::string> values = readRecord(stateFolder, problem);
    if (!problem.empty())
        return {};
    // One line of a summary, whatever the record says.
    constexpr std::size_t VERDICT_SHOWN = 80;
    // at() cannot throw here: readRecord sets a problem whenever verdict is missing, and that case
    // returned above.
    std::string summary = values.at("verdict").substr(0, VERDICT_SHOWN);
    const auto size = values.find("disc-size");
    const auto fileSize = values.find("file-size");
    // The disc size is preferred; an archive, which has none, gives "<verdict>, a file of N
    // bytes".
    if (size != values.end())
        summary += ", " + size->second + " bytes";
    else if (fileSize != values.end())
        summary += ", a file of " + fileSize->second + " bytes";
    if (values.contains("stopped"))
        summary += "; the install stopped at it";
    return summary;
}

} // namespace gravik
