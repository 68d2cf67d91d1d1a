#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gravik::test {

// A slow drive, as a cheap USB stick is: an ext4 image on a loop device, mounted with
// -o sync, whose reads and writes by the programs put in its blkio cgroup are
// throttled. Only root with loop devices and cgroup v1's blkio controller can make
// one; a test checks start() and skips otherwise. Unmounted and removed when the
// object goes (the throttled programs must have ended by then).
class SlowDrive {
public:
    SlowDrive() = default;
    ~SlowDrive();
    SlowDrive(const SlowDrive&) = delete;
    SlowDrive& operator=(const SlowDrive&) = delete;

    // The image and the mount point go into `folder`.
    [[nodiscard]] bool start(const std::filesystem::path& folder, std::uint64_t size, std::string& error);

    const std::filesystem::path& mountPoint() const { return m_mountPoint; }

    // Mounted again, so that nothing of it is left in the page cache and every read
    // reaches the throttled drive.
    [[nodiscard]] bool remount(std::string& error);

    // Bytes a second for the cgroup's programs; 0 for no limit. A limit of 1 stalls
    // the drive, and a later one lets the waiting requests go on.
    [[nodiscard]] bool limitReads(std::uint64_t bytesPerSecond, std::string& error);
    [[nodiscard]] bool limitWrites(std::uint64_t bytesPerSecond, std::string& error);

    // `argv` started inside the cgroup (through /bin/sh), so that it and its children
    // are throttled.
    std::vector<std::string> throttled(const std::vector<std::string>& argv) const;
    // The cgroup's list of processes: a process that writes its ID there is throttled.
    std::filesystem::path processList() const { return m_cgroup / "cgroup.procs"; }

private:
    [[nodiscard]] bool limit(const char* file, std::uint64_t bytesPerSecond, std::string& error);

    std::filesystem::path m_image;
    std::filesystem::path m_mountPoint;
    std::string m_device;       // /dev/loopN
    std::string m_deviceNumber; // MAJOR:MINOR
    std::filesystem::path m_cgroup;
    bool m_mounted = false;
};

} // namespace gravik::test
