// Swaps a folder for a link to another folder and back, as fast as it can, until it
// is killed: what a repair writes through a path would now and then land behind the
// link. A link that the repair replaced by a fresh folder is made again beside it,
// and the folder parked at its name is moved out of the way, so the race never ends.
//
// folder-swapper FOLDER PARKED LINK-TARGET TRASH

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: folder-swapper FOLDER PARKED LINK-TARGET TRASH\n");
        return 2;
    }
    const char* folder = argv[1];
    const char* parked = argv[2];
    const char* target = argv[3];
    const std::string trash = argv[4];
    for (unsigned long n = 0;; ++n) {
        struct stat info {};
        if (::lstat(parked, &info) != 0)
            (void)::symlink(target, parked);
        else if (!S_ISLNK(info.st_mode))
            (void)::rename(parked, (trash + "/" + std::to_string(n)).c_str());
        // One exchange puts the link at the folder's name, the next puts it back.
        (void)::renameat2(AT_FDCWD, folder, AT_FDCWD, parked, RENAME_EXCHANGE);
        (void)::renameat2(AT_FDCWD, folder, AT_FDCWD, parked, RENAME_EXCHANGE);
    }
}
