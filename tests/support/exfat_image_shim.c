/* Loaded into exfat-fuse for the tests (LD_PRELOAD): run by root, it asks the kernel for a
 * mount over a block device ("blkdev", and "blksize" with it), which an image file is not,
 * and a loop device to make one is not there on every machine. Without the two options the
 * same driver serves the image file itself; its names and inode numbers are its own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

struct fuse_operations;

/* Removes every option of `options` (comma-separated) that begins with `name`. */
static void DropOption(char* options, const char* name) {
    char* at;
    while ((at = strstr(options, name)) != NULL) {
        char* end = strchr(at, ',');
        if (end != NULL) {
            memmove(at, end + 1, strlen(end + 1) + 1);
        } else if (at > options && at[-1] == ',') {
            at[-1] = '\0';
        } else {
            *at = '\0';
        }
    }
}

int fuse_main_real(int argc, char* argv[], const struct fuse_operations* operations, size_t size,
                   void* data) {
    for (int i = 0; i < argc; ++i) {
        if (strstr(argv[i], "blkdev") == NULL) continue;
        argv[i] = strdup(argv[i]);
        DropOption(argv[i], "blkdev");
        DropOption(argv[i], "blksize=");
    }
    int (*next)(int, char**, const struct fuse_operations*, size_t, void*) =
        (int (*)(int, char**, const struct fuse_operations*, size_t, void*))dlsym(RTLD_NEXT,
                                                                                  "fuse_main_real");
    return next(argc, argv, operations, size, data);
}
