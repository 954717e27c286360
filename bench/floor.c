/* The floor of the benchmark: the least work any extractor of these archives can do. It
 * reads a manifest made outside the timing, creates the folders, then per file opens,
 * copies with copy_file_range and closes; no log, no check, no fallback. With THREADS
 * above 1 the files are shared out over that many threads, each taking the next file in
 * image order.
 *   floor MANIFEST [THREADS]   in the output folder; the manifest's first line names the
 *                              image, then "D path" per folder, "F offset size path" per
 *                              file; THREADS 1 by default */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct FILE_ENTRY {
    long long offset;
    long long size;
    char* path;
};

static struct FILE_ENTRY* g_files;
static size_t g_fileCount;
static int g_image;
static atomic_size_t g_next;
static atomic_int g_failed;

/* Opens, fills and closes one file; gives 0 when it came out whole. */
static int CopyFile(const struct FILE_ENTRY* file) {
    const int out = open(file->path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) return 1;
    loff_t at = file->offset;
    long long size = file->size;
    while (size > 0) {
        const ssize_t copied = copy_file_range(g_image, &at, out, NULL, (size_t)size, 0);
        if (copied <= 0) {
            close(out);
            return 1;
        }
        size -= copied;
    }
    close(out);
    return 0;
}

/* Takes the next file in image order until none is left. */
static void* CopyFiles(void* unused) {
    (void)unused;
    for (;;) {
        const size_t index = atomic_fetch_add(&g_next, 1);
        if (index >= g_fileCount) return NULL;
        if (CopyFile(&g_files[index]) != 0) atomic_store(&g_failed, 1);
    }
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const int threads = argc == 3 ? atoi(argv[2]) : 1;
    if (threads < 1) return 2;
    FILE* manifest = fopen(argv[1], "r");
    static char line[8192];
    if (manifest == NULL || fgets(line, sizeof line, manifest) == NULL) return 1;
    line[strcspn(line, "\n")] = 0;
    g_image = open(line, O_RDONLY);
    if (g_image < 0) return 1;

    /* The folders as they come, the files kept for the copy. */
    size_t capacity = 0;
    while (fgets(line, sizeof line, manifest) != NULL) {
        line[strcspn(line, "\n")] = 0;
        if (line[0] == 'D') {
            mkdir(line + 2, 0777);
            continue;
        }
        struct FILE_ENTRY file;
        int pathAt;
        if (sscanf(line, "F %lld %lld %n", &file.offset, &file.size, &pathAt) != 2) return 1;
        file.path = strdup(line + pathAt);
        if (file.path == NULL) return 1;
        if (g_fileCount == capacity) {
            capacity = capacity == 0 ? 4096 : capacity * 2;
            g_files = realloc(g_files, capacity * sizeof *g_files);
            if (g_files == NULL) return 1;
        }
        g_files[g_fileCount++] = file;
    }
    fclose(manifest);

    if (threads == 1) {
        CopyFiles(NULL);
        return atomic_load(&g_failed);
    }
    pthread_t* workers = malloc((size_t)threads * sizeof *workers);
    if (workers == NULL) return 1;
    for (int i = 0; i < threads; ++i) {
        if (pthread_create(&workers[i], NULL, CopyFiles, NULL) != 0) return 1;
    }
    for (int i = 0; i < threads; ++i) pthread_join(workers[i], NULL);
    return atomic_load(&g_failed);
}
