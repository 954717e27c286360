/*
 * Keeps a size-limited tmpfs mounted over a folder for an object's lifetime, and can use up its
 * space.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

SMALL_DISK::SMALL_DISK(const std::string& dir, size_t bytes) : dir(dir) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    error = errno;
}

SMALL_DISK::~SMALL_DISK() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
}

void FillDisk(const std::string& dir) {
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // Single bytes take whatever room a whole block no longer fits in, until even one fails.
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
}
