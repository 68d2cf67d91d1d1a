#include "disc/installed_files.h"

#include "base/error.h"
#include "base/fd_io.h"
#include "base/inside_folder.h"
#include "base/interrupt.h"
#include "base/package_layout.h"
#include "base/unique_fd.h"
#include "base/text.h"
#include "disc/assets.h"
#include "disc/chunk_stream.h"
#include "disc/disc_header.h"
#include "disc/extract.h"
#include "disc/piece_reader.h"
#include "disc/read_ahead.h"
#include "disc/sha256.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace gravik {

namespace fs = std::filesystem;

namespace {

// Each piece is hashed as soon as it is read, while the kernel's copy of it is still
// in the nearest caches; the kernel reads ahead of the sequential reads meanwhile, so
// reading from the storage and hashing overlap.
constexpr std::size_t CHUNK = READ_PIECE;
constexpr std::uint64_t PIPED_FROM = PieceReader::PIECE;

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
    UniqueFd assets(::open((installFolder / ASSETS_FOLDER).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!assets)
        return fail(error, "Could not open the game data folder " + (installFolder / ASSETS_FOLDER).string(),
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
    std::vector<std::uint64_t> sizes(result.files.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < result.files.size(); ++i) {
        UniqueFd fd;
        present[i] = openListed(i, fd, sizes[i]);
        if (!linkError.empty())
            return fail(error, linkError);
        total += sizes[i];
    }

    // The storage is kept reading the next files while this thread hashes, in the
    // same order and by the sizes just found. The helper opens each file itself, only
    // to ask for its pages: a file it cannot open as a plain file is passed over.
    std::size_t nextAhead = 0;
    ReadAhead ahead([&](UniqueFd& fd, std::uint64_t& offset, std::uint64_t& length) {
        while (nextAhead < result.files.size() && !present[nextAhead])
            ++nextAhead;
        if (nextAhead == result.files.size())
            return false;
        const std::size_t i = nextAhead++;
        std::error_code ignored;
        fd = openBelow(assets.get(), result.files[i].path, O_RDONLY | O_NONBLOCK, ignored);
        struct stat info {};
        if (fd && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)))
            fd.reset();
        offset = 0;
        length = sizes[i];
        return true;
    });

    // A file of a piece or more is read on a second thread while this one hashes; a
    // smaller one is not worth the handing over.
    PieceReader reader;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(CHUNK);
    // Bytes of the files present counted in the helper's way (by their first sizes),
    // whatever a file read now holds.
    std::uint64_t passed = 0;
    std::uint64_t done = 0;
    std::uint64_t reported = 0;
    for (std::size_t i = 0; i < result.files.size(); ++i) {
        if (!present[i])
            continue;
        UniqueFd fd;
        std::uint64_t size = 0;
        if (!openListed(i, fd, size)) {
            if (!linkError.empty())
                return fail(error, linkError);
            passed += sizes[i];
            continue;
        }
        (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        Sha256Context context;
        sha256Init(context);
        bool readable = true;
        std::string reason;
        std::uint64_t toldAt = 0;
        const bool piped = reader.running() && size >= PIPED_FROM;
        if (piped)
            reader.start(std::move(fd));
        for (std::uint64_t offset = 0;;) {
            if (interruptRequested())
                return fail(error, INTERRUPTED_MESSAGE);
            std::span<const std::uint8_t> piece;
            int failure = 0;
            if (piped) {
                if (!reader.next(piece, failure))
                    failure = failure != 0 ? failure : EIO;
            } else {
                const ssize_t n = ::pread(fd.get(), buffer.get(), CHUNK, static_cast<off_t>(offset));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    failure = errno;
                else
                    piece = {buffer.get(), static_cast<std::size_t>(n)};
            }
            if (failure != 0) {
                readable = false;
                reason = systemErrorText(failure);
                break;
            }
            if (piece.empty())
                break;
            const std::uint64_t n = piece.size();
            sha256Update(context, piece.data(), n);
            if (piped)
                reader.release();
            offset += n;
            done += n;
            if (offset - toldAt >= CHUNK_SIZE) {
                toldAt = offset;
                ahead.reached(passed + std::min(offset, sizes[i]));
            }
            // Once a MiB or so, as the image's reads report.
            if (progress && (done - reported >= CHUNK_SIZE || offset == size)) {
                reported = done;
                progress(std::min(done, total), total);
            }
        }
        passed += sizes[i];
        ahead.reached(passed);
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

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Makes every folder of `relativeFolder` below the open folder a real folder: what is
// missing is made, and a link or a file in the way (never followed) is replaced. Gives
// the last folder open, so that what is written there goes where was checked.
UniqueFd ensureFoldersBelow(int root, std::string_view relativeFolder, std::string& error)
{
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        (void)fail(error, "Could not open the game data folder", lastError());
        return {};
    }
    while (!relativeFolder.empty()) {
        const std::size_t slash = relativeFolder.find('/');
        const std::string part(relativeFolder.substr(0, slash));
        relativeFolder = slash == std::string_view::npos ? std::string_view() : relativeFolder.substr(slash + 1);
        struct stat info {};
        if (::fstatat(current.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
            ::unlinkat(current.get(), part.c_str(), 0);
        if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            (void)fail(error, "No se pudo crear " + part, lastError());
            return {};
        }
        UniqueFd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            (void)fail(error, "No se pudo crear " + part, lastError());
            return {};
        }
        current = std::move(next);
    }
    return current;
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
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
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

// What a repair writes is first ".NAME" + this + six random letters or digits, a
// name no game or player file has, so that a sweep can tell a killed repair's
// leftover from anything else.
constexpr std::string_view REPAIR_COPY_MARK = ".gravik-repair.";
constexpr std::size_t RANDOM_LETTERS = 6;

bool isRepairCopyName(std::string_view name)
{
    if (name.size() < 1 + REPAIR_COPY_MARK.size() + RANDOM_LETTERS || name.front() != '.')
        return false;
    const std::string_view random = name.substr(name.size() - RANDOM_LETTERS);
    if (name.substr(name.size() - RANDOM_LETTERS - REPAIR_COPY_MARK.size(), REPAIR_COPY_MARK.size()) !=
        REPAIR_COPY_MARK)
        return false;
    return std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// ".NAME.gravik-repair.XXXXXX" with fresh letters; NAME is shortened when the whole
// would be longer than a name may be.
std::string repairCopyName(std::string_view name)
{
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string copy = ".";
    copy += name.substr(0, NAME_MAX - 1 - REPAIR_COPY_MARK.size() - RANDOM_LETTERS);
    copy += REPAIR_COPY_MARK;
    std::uint8_t random[RANDOM_LETTERS] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        for (std::size_t i = 0; i < RANDOM_LETTERS; ++i)
            random[i] = static_cast<std::uint8_t>(std::rand());
    for (const std::uint8_t byte : random)
        copy += LETTERS[byte % (sizeof LETTERS - 1)];
    return copy;
}

// The new content of a file of assets, made beside its name in the open folder that
// was checked, and renamed over the name in that same folder: never reached by a path
// that a link swapped in meanwhile could lead elsewhere. Locked for as long as it is
// written, so that the sweep of another run leaves it alone; removed unless committed.
class RepairCopy {
public:
    RepairCopy() = default;
    ~RepairCopy()
    {
        if (m_fd)
            ::unlinkat(m_folder, m_name.c_str(), 0);
    }
    RepairCopy(const RepairCopy&) = delete;
    RepairCopy& operator=(const RepairCopy&) = delete;

    [[nodiscard]] std::error_code create(int folder, std::string_view name)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string copy = repairCopyName(name);
            UniqueFd fd(::openat(folder, copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!fd && errno == EEXIST)
                continue;
            if (!fd)
                return lastError();
            // Nothing is written before the lock. A sweep that came in the moment before
            // it holds it now and removes the empty file silently, or has removed it;
            // either way a fresh one is made.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK)
                    continue;
                const std::error_code ec = lastError();
                ::unlinkat(folder, copy.c_str(), 0);
                return ec;
            }
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd.get(), &opened) != 0)
                return lastError();
            if (::fstatat(folder, copy.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
                named.st_dev != opened.st_dev)
                continue;
            m_folder = folder;
            m_name = std::move(copy);
            m_fd = std::move(fd);
            return {};
        }
        return std::make_error_code(std::errc::file_exists);
    }

    int fd() const { return m_fd.get(); }

    // Renamed while still locked: a sweep must never take it between close and rename.
    [[nodiscard]] std::error_code commit(std::string_view name)
    {
        if (::renameat(m_folder, m_name.c_str(), m_folder, std::string(name).c_str()) != 0)
            return lastError();
        m_fd.reset();
        return {};
    }

private:
    int m_folder = -1;
    std::string m_name;
    UniqueFd m_fd;
};

// Writes `content` as the file `name` of the open folder, durable before it is renamed.
std::error_code writeBeside(int folder, std::string_view name, std::string_view content, mode_t mode)
{
    RepairCopy copy;
    if (std::error_code ec = copy.create(folder, name))
        return ec;
    if (std::error_code ec = writeAll(copy.fd(), content))
        return ec;
    if ((mode != 0 && ::fchmod(copy.fd(), mode) != 0) || ::fsync(copy.fd()) != 0)
        return lastError();
    return copy.commit(name);
}

bool isReservedName(const std::string& relative)
{
    return isInstallMarkerName(relative);
}

// The identity of the mount a descriptor is on, so that a walk stays on one.
std::uint64_t mountOf(int fd)
{
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0)
        return ~std::uint64_t{0};
    if (info.stx_mask & STATX_MNT_ID)
        return info.stx_mnt_id;
    return (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
}

} // namespace

bool repairInstalledFiles(DiscImage& image, const fs::path& installFolder, RepairReport& report,
                          const ByteProgress& progress, std::string& error)
{
    report = {};
    DiscHeader header;
    if (!readDiscHeader(image, header, error))
        return false;
    const fs::path assets = installFolder / ASSETS_FOLDER;
    std::error_code ec;
    fs::create_directories(assets, ec);
    UniqueFd assetsFd(::open(assets.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!assetsFd)
        return fail(error, "Could not open the game data folder " + assets.string(), lastError());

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
            const UniqueFd folderFd = ensureFoldersBelow(assetsFd.get(), folder, error);
            if (!folderFd)
                return false;
            // A fresh name beside the file: the old file stays whole until the rename.
            const fs::path target = assets / relative;
            RepairCopy copy;
            if (const std::error_code made = copy.create(folderFd.get(), name))
                return fail(error, "Could not write " + target.string(), made);
            Sha256Digest written{};
            if (!extractFileTo(image, offset, size, copy.fd(), name, written, error))
                return false;
            if (const std::error_code replaced = copy.commit(name))
                return fail(error, "Could not replace " + target.string(), replaced);
            list += fileListLine(relative, digestToHex(written));
            report.repaired.push_back(relative);
            return true;
        },
        error);
    if (!walked)
        return false;

    // The new list, written beside the old one and renamed over it.
    if (const std::error_code written = writeBeside(assetsFd.get(), FILE_LIST_NAME, list, 0644))
        return fail(error, "Could not write the installation marker", written);
    // A marker that is gone leaves the folder refused by every command; it gets what
    // an install of this disc writes. One that is there stays as it is.
    for (const InstallationMarker& marker : installationMarkers(header)) {
        struct stat info {};
        const std::string name(marker.name);
        if (::fstatat(assetsFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            continue;
        if (const std::error_code written = writeBeside(assetsFd.get(), name, marker.content, 0))
            return fail(error, "Could not write the installation marker", written);
        report.restoredMarkers.push_back(name);
    }
    ::syncfs(assetsFd.get());
    return true;
}

int sweepAbandonedRepairCopies(const fs::path& installFolder, const RemovedFileCallback& onRemoved)
{
    const fs::path assets = installFolder / ASSETS_FOLDER;
    const UniqueFd root(::open(assets.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return 0;
    const std::uint64_t mount = mountOf(root.get());
    int removed = 0;
    // Folders by their path below assets, each opened again from assets one name at a
    // time, so that the walk holds one folder open at a time however wide the tree is.
    std::vector<std::string> folders = {std::string()};
    while (!folders.empty()) {
        const std::string relative = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        UniqueFd folder = relative.empty() ? UniqueFd(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0))
                                           : openBelow(root.get(), relative, O_RDONLY | O_DIRECTORY, ec);
        if (!folder || mountOf(folder.get()) != mount)
            continue;
        // The listing gets a descriptor of its own; `folder` stays for the names in it.
        DIR* listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
        if (!listing)
            continue;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(listing);
        for (const std::string& name : names) {
            const std::string path = relative.empty() ? name : relative + "/" + name;
            struct stat info {};
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                folders.push_back(path);
                continue;
            }
            if (!isRepairCopyName(name))
                continue;
            const UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
                mountOf(fd.get()) != mount || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            // The writer unlinks or renames it while holding the lock; a file that is no
            // longer at the name is not ours to remove.
            struct stat now {};
            if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != info.st_ino ||
                now.st_dev != info.st_dev)
                continue;
            if (::unlinkat(folder.get(), name.c_str(), 0) != 0)
                continue;
            // Empty, it is a copy another run made the moment before locking it (that
            // run makes a fresh one), or one killed before its first byte.
            if (info.st_size == 0)
                continue;
            if (onRemoved)
                onRemoved(assets / path);
            ++removed;
        }
    }
    return removed;
}

} // namespace gravik
