#include "disc/installed_files.h"

#include "base/error.h"
#include "base/fd_io.h"
#include "base/inside_folder.h"
#include "base/interrupt.h"
#include "base/unique_fd.h"
#include "disc/extract.h"
#include "disc/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace gravik {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CHUNK = 1'048'576;

std::string linkMessage(std::size_t line)
{
    return "The installation's file list is damaged: line " + std::to_string(line) +
           " leads through a link, out of the game data folder.";
}

} // namespace

bool checkInstalledFiles(const fs::path& installFolder, InstalledFilesCheck& result, const ByteProgress& progress,
                         std::string& error)
{
    result = {};
    if (!readFileList(installFolder, result.files, result.hasList, error))
        return false;
    if (!result.hasList)
        return true;
    UniqueFd assets(::open((installFolder / "assets").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!assets)
        return fail(error, "Could not open the game data folder " + (installFolder / "assets").string(),
                    std::error_code(errno, std::generic_category()));

    // Opens a listed file; false with a problem noted (or the list refused) otherwise.
    std::string linkError;
    const auto openListed = [&](std::size_t i, UniqueFd& fd, std::uint64_t& size) {
        std::error_code ec;
        fd = openBelow(assets.get(), result.files[i].path, O_RDONLY | O_NONBLOCK, ec);
        if (!fd) {
            if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory)
                linkError = linkMessage(i + 1);
            else if (ec == std::errc::no_such_file_or_directory)
                result.problems.push_back({result.files[i].path, FileProblem::Kind::Missing, {}});
            else
                result.problems.push_back({result.files[i].path, FileProblem::Kind::Unreadable, systemErrorText(ec)});
            return false;
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            result.problems.push_back({result.files[i].path, FileProblem::Kind::Changed, {}});
            fd.reset();
            return false;
        }
        size = static_cast<std::uint64_t>(info.st_size);
        return true;
    };

    // First the sizes, so that progress can count bytes; one file is open at a time.
    std::vector<bool> present(result.files.size(), false);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < result.files.size(); ++i) {
        UniqueFd fd;
        std::uint64_t size = 0;
        present[i] = openListed(i, fd, size);
        if (!linkError.empty())
            return fail(error, linkError);
        total += size;
    }

    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(CHUNK);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < result.files.size(); ++i) {
        if (!present[i])
            continue;
        UniqueFd fd;
        std::uint64_t size = 0;
        if (!openListed(i, fd, size)) {
            if (!linkError.empty())
                return fail(error, linkError);
            continue;
        }
        Sha256Context context;
        sha256Init(context);
        bool readable = true;
        std::string reason;
        for (std::uint64_t offset = 0;;) {
            if (interruptRequested())
                return fail(error, INTERRUPTED_MESSAGE);
            const ssize_t n = ::pread(fd.get(), buffer.get(), CHUNK, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                readable = false;
                reason = systemErrorText(errno);
                break;
            }
            if (n == 0)
                break;
            sha256Update(context, buffer.get(), static_cast<std::uint64_t>(n));
            offset += static_cast<std::uint64_t>(n);
            done += static_cast<std::uint64_t>(n);
            if (progress)
                progress(std::min(done, total), total);
        }
        if (!readable)
            result.problems.push_back({result.files[i].path, FileProblem::Kind::Unreadable, reason});
        else if (digestToHex(sha256Final(context)) != result.files[i].digest)
            result.problems.push_back({result.files[i].path, FileProblem::Kind::Changed, {}});
    }
    if (progress)
        progress(total, total);
    return true;
}

namespace {

// Makes every folder of `relativeFolder` below the open folder a real folder: what is
// missing is made, and a link or a file in the way (never followed) is replaced.
bool ensureFoldersBelow(int root, std::string_view relativeFolder, std::string& error)
{
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    while (!relativeFolder.empty()) {
        const std::size_t slash = relativeFolder.find('/');
        const std::string part(relativeFolder.substr(0, slash));
        relativeFolder = slash == std::string_view::npos ? std::string_view() : relativeFolder.substr(slash + 1);
        struct stat info {};
        if (::fstatat(current.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
            ::unlinkat(current.get(), part.c_str(), 0);
        if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(error, "No se pudo crear " + part, std::error_code(errno, std::generic_category()));
        UniqueFd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return fail(error, "No se pudo crear " + part, std::error_code(errno, std::generic_category()));
        current = std::move(next);
    }
    return true;
}

// The digest of the installed file, or none when it is missing, not a plain file, or
// behind a link.
std::optional<std::string> installedDigest(int assets, const std::string& relative)
{
    std::error_code ec;
    const UniqueFd fd = openBelow(assets, relative, O_RDONLY | O_NONBLOCK, ec);
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(CHUNK);
    Sha256Context context;
    sha256Init(context);
    for (std::uint64_t offset = 0;;) {
        const ssize_t n = ::pread(fd.get(), buffer.get(), CHUNK, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        sha256Update(context, buffer.get(), static_cast<std::uint64_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return digestToHex(sha256Final(context));
}

bool isReservedName(const std::string& relative)
{
    return relative == ".mobrik-assets" || relative == ".mobrik-build" || relative == FILE_LIST_NAME;
}

} // namespace

bool repairInstalledFiles(DiscImage& image, const fs::path& installFolder, RepairReport& report,
                          const ByteProgress& progress, std::string& error)
{
    report = {};
    const fs::path assets = installFolder / "assets";
    std::error_code ec;
    fs::create_directories(assets, ec);
    UniqueFd assetsFd(::open(assets.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!assetsFd)
        return fail(error, "Could not open the game data folder " + assets.string(),
                    std::error_code(errno, std::generic_category()));

    // With a list that can be trusted, only what it finds damaged is looked at again; a
    // damaged list is rebuilt from the disc like a missing one.
    InstalledFilesCheck check;
    std::string listError;
    std::unordered_map<std::string, std::string> intact;
    if (checkInstalledFiles(installFolder, check, progress, listError) && check.hasList) {
        report.hadList = true;
        std::unordered_set<std::string> damaged;
        for (const FileProblem& problem : check.problems)
            damaged.insert(problem.path);
        for (const ListedFile& file : check.files)
            if (!damaged.contains(file.path))
                intact.emplace(file.path, file.digest);
    } else if (interruptRequested()) {
        return fail(error, INTERRUPTED_MESSAGE);
    }

    std::string list;
    const bool walked = visitDiscFiles(
        image,
        [&](const std::string& relative, std::uint64_t offset, std::uint64_t size) {
            if (isReservedName(relative))
                return true;
            ++report.fileCount;
            if (const auto known = intact.find(relative); known != intact.end()) {
                list += fileListLine(relative, known->second);
                return true;
            }
            Sha256Digest expected{};
            if (!hashDiscFile(image, offset, size, expected, error))
                return false;
            const std::string expectedHex = digestToHex(expected);
            if (installedDigest(assetsFd.get(), relative) == expectedHex) {
                list += fileListLine(relative, expectedHex);
                return true;
            }
            const std::size_t slash = relative.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
            const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
            if (!ensureFoldersBelow(assetsFd.get(), folder, error))
                return false;
            // A fresh name beside the file: the old file stays whole until the rename.
            const fs::path target = assets / relative;
            std::string temporary = (target.parent_path() / ("." + name + ".XXXXXX")).string();
            UniqueFd made(::mkostemp(temporary.data(), O_CLOEXEC));
            if (!made)
                return fail(error, "Could not write " + target.string(), std::error_code(errno, std::generic_category()));
            made.reset();
            Sha256Digest written{};
            if (!extractFileTo(image, offset, size, temporary, name, written, error) ||
                (::rename(temporary.c_str(), target.c_str()) != 0 &&
                 !fail(error, "Could not replace " + target.string(), std::error_code(errno, std::generic_category())))) {
                ::unlink(temporary.c_str());
                return false;
            }
            list += fileListLine(relative, digestToHex(written));
            report.repaired.push_back(relative);
            return true;
        },
        error);
    if (!walked)
        return false;

    // The new list, written beside the old one and renamed over it.
    const fs::path listPath = assets / FILE_LIST_NAME;
    std::string temporary = (assets / ("." + std::string(FILE_LIST_NAME) + ".XXXXXX")).string();
    UniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
    std::error_code written = out ? writeAll(out.get(), list) : std::error_code(errno, std::generic_category());
    if (!written && (::fchmod(out.get(), 0644) != 0 || ::fsync(out.get()) != 0 ||
                     ::rename(temporary.c_str(), listPath.c_str()) != 0))
        written = std::error_code(errno, std::generic_category());
    if (written) {
        ::unlink(temporary.c_str());
        return fail(error, "Could not write the installation marker", written);
    }
    ::syncfs(assetsFd.get());
    return true;
}

} // namespace gravik
