/* The floor of the benchmark: the least work any extractor of these archives can do. It
 * reads a manifest made outside the timing, creates the folders, then per file opens,
 * copies with copy_file_range and closes; no log, no check, no fallback.
 *   floor MANIFEST     in the output folder; the manifest's first line names the image,
 *                      then "D path" per folder, "F offset size path" per file */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* manifest = fopen(argv[1], "r");
    static char line[8192];
    if (manifest == NULL || fgets(line, sizeof line, manifest) == NULL) return 1;
    line[strcspn(line, "\n")] = 0;
    const int image = open(line, O_RDONLY);
    if (image < 0) return 1;
    while (fgets(line, sizeof line, manifest) != NULL) {
        line[strcspn(line, "\n")] = 0;
        if (line[0] == 'D') {
            mkdir(line + 2, 0777);
            continue;
        }
        long long offset, size;
        int pathAt;
        if (sscanf(line, "F %lld %lld %n", &offset, &size, &pathAt) != 2) return 1;
        const int out = open(line + pathAt, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0) return 1;
        loff_t at = offset;
        while (size > 0) {
            const ssize_t copied = copy_file_range(image, &at, out, NULL, (size_t)size, 0);
            if (copied <= 0) return 1;
            size -= copied;
        }
        close(out);
    }
    return 0;
}
