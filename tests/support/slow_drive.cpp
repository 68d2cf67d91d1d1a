/*
 * Builds the throttled drive step by step in start(): an image file, ext4 on it, a loop device, a
 * synchronous mount and a fresh blkio cgroup. limitReads and limitWrites write to that cgroup's
 * throttle files. Each step records what it made (m_image, m_device, m_mounted, m_cgroup) before a
 * later step can fail, so the destructor undoes only what exists after lifting any limits. A
 * command from throttled() is slowed only once a limit has been written for m_deviceNumber.
 */
#include "tests/support/slow_drive.h"

#include "base/text.h"
#include "tests/support/test_support.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace gravik::test {

namespace fs = std::filesystem;

namespace {

// The cgroup v1 blkio hierarchy; start() refuses when this folder is missing.
const fs::path BLKIO = "/sys/fs/cgroup/blkio";

// Success only on exit status 0. Otherwise `error` names the program and carries its standard
// error.
bool runs(const std::vector<std::string>& argv, std::string& error, std::string* out = nullptr)
{
    const RunResult result = runProgram(argv);
    if (result.status == 0) {
        if (out)
            *out = result.out;
        return true;
    }
    error = argv.front() + " failed: " + result.err;
    return false;
}

} // namespace

bool SlowDrive::start(const fs::path& folder, std::uint64_t size, std::string& error)
{
    if (::geteuid() != 0 || !fs::is_directory(BLKIO)) {
        error = "needs root and the blkio cgroup controller";
        return false;
    }
    m_image = folder / "drive.img";
    m_mountPoint = folder / "drive";
    fs::create_directories(m_mountPoint);
    {
        // Creates an empty file; resize_file then sets its length to `size` without writing data.
        std::ofstream(m_image).close();
    }
    fs::resize_file(m_image, size);
    std::string device;
    if (!runs({"/sbin/mkfs.ext4", "-q", "-F", m_image.string()}, error) ||
        !runs({"/sbin/losetup", "-f", "--show", m_image.string()}, error, &device))
        return false;
    // losetup --show prints the new device's name followed by a newline, which is trimmed here.
    m_device = trimWhitespace(device);
    struct stat info {};
    if (::stat(m_device.c_str(), &info) != 0) {
        error = "no loop device";
        return false;
    }
    // For example, a block device numbered major 7, minor 3 gives "7:3", the form the throttle
    // files expect before the rate.
    m_deviceNumber = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    // MS_SYNCHRONOUS makes each write reach the device before the call returns, so a write limit
    // slows the writer itself.
    if (::mount(m_device.c_str(), m_mountPoint.c_str(), "ext4", MS_SYNCHRONOUS, nullptr) != 0) {
        error = "could not mount the drive";
        return false;
    }
    m_mounted = true;
    // The process ID plus a random number keeps parallel test processes, or two drives in one
    // process, from sharing a cgroup.
    m_cgroup = BLKIO / ("gravik-slow-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()()));
    std::error_code ec;
    // Also fails when the folder already exists; the cleared path keeps the destructor from
    // removing a cgroup this object did not make.
    if (!fs::create_directory(m_cgroup, ec)) {
        error = "could not make a blkio cgroup";
        m_cgroup.clear();
        return false;
    }
    return true;
}

SlowDrive::~SlowDrive()
{
    // A request still held back (a test that stopped while the drive stalled) goes on.
    std::string ignored;
    // Writing 0 lifts a limit. This is done only when the cgroup and the device number both exist.
    if (!m_cgroup.empty() && !m_deviceNumber.empty()) {
        (void)limitReads(0, ignored);
        (void)limitWrites(0, ignored);
    }
    if (m_mounted)
        ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    if (!m_device.empty())
        runProgram({"/sbin/losetup", "-d", m_device});
    // rmdir of a cgroup fails while processes remain in it, so the throttled programs must have
    // ended by now.
    if (!m_cgroup.empty())
        ::rmdir(m_cgroup.c_str());
    std::error_code ec;
    if (!m_image.empty())
        fs::remove(m_image, ec);
}

bool SlowDrive::remount(std::string& error)
{
    // The mount is skipped when the unmount fails. After either failure m_mounted is false, so the
    // destructor does not unmount again.
    if (::umount(m_mountPoint.c_str()) != 0 ||
        ::mount(m_device.c_str(), m_mountPoint.c_str(), "ext4", MS_SYNCHRONOUS, nullptr) != 0) {
        m_mounted = false;
        error = "could not mount the drive again";
        return false;
    }
    return true;
}

bool SlowDrive::limit(const char* file, std::uint64_t bytesPerSecond, std::string& error)
{
    std::ofstream out(m_cgroup / file);
    // For example, "7:3 1048576" allows 1 MiB a second. The flush makes a write refused by the
    // kernel show in the stream's state before it is checked.
    out << m_deviceNumber << " " << bytesPerSecond << "\n" << std::flush;
    if (!out) {
        error = std::string("could not write ") + file;
        return false;
    }
    return true;
}

bool SlowDrive::limitReads(std::uint64_t bytesPerSecond, std::string& error)
{
    return limit("blkio.throttle.read_bps_device", bytesPerSecond, error);
}

bool SlowDrive::limitWrites(std::uint64_t bytesPerSecond, std::string& error)
{
    return limit("blkio.throttle.write_bps_device", bytesPerSecond, error);
}

std::vector<std::string> SlowDrive::throttled(const std::vector<std::string>& argv) const
{
    // The shell writes its own ID ($$) into the cgroup, then exec replaces it with the program
    // under the same ID. The program therefore stays in the cgroup, and its children inherit it.
    std::vector<std::string> wrapped = {"/bin/sh", "-c",
                                        "echo $$ > '" + processList().string() + "' && exec \"$@\"",
                                        "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

} // namespace gravik::test
