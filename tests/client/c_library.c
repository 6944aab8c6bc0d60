/* The library exports as a C program sees them: the header compiles as C99, the allocator hooks take effect
 * when installed before anything else, and texts come back NUL-terminated within the documented sizes. */
#include <kvapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
/* One counter for each allocator pair tells which set of hooks the library really calls. */
static unsigned long firstAllocs = 0;
static unsigned long lateAllocs = 0;

/* A failed check is counted and the run goes on, so one run shows all failures; main turns the
   count into the exit code. */
#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                        \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

static void *FirstAlloc(uint64_t size, int32_t category, const char *file, uint32_t line) {
    (void)category;
    (void)file;
    (void)line;
    ++firstAllocs;
    return malloc(size);
}
static void *LateAlloc(uint64_t size, int32_t category, const char *file, uint32_t line) {
    (void)category;
    (void)file;
    (void)line;
    ++lateAllocs;
    return malloc(size);
}
static void *Realloc(void *block, uint64_t size) {
    return realloc(block, size);
}
static void Free(void *block) {
    free(block);
}
static uint64_t Size(void *block) {
    (void)block;
    /* Standard C cannot tell the size of a malloc block, so this hook reports 0 for each. */
    return 0;
}

int main(void) {
    char build[KVAPI_BUILD_SIZE];
    char version[KVAPI_VERSION_SIZE];

    ZQ_SetMemoryMgmtFn2(FirstAlloc, Realloc, Free, Size);
    /* Filled with non-zero bytes, so that strlen finds an end only if the library wrote the
       terminator itself. */
    memset(build, 'x', sizeof build);
    CHECK(ZQ_GetApiBuild(0, build) == 0);
    /* The length 17 is an eight-character date, a dash at index 8 and eight more characters. */
    CHECK(strlen(build) == 17 && build[8] == '-' && strncmp(build, "20220303", 8) == 0);
    CHECK(firstAllocs > 0);

    /* Too late now: the library has allocated through the first hooks. */
    ZQ_SetMemoryMgmtFn2(LateAlloc, Realloc, Free, Size);
    /* Gives the library another call in which the second hooks could be used; the late counter
       must still be 0 after it. */
    CHECK(ZQ_GetApiVersion(0, version) == 0);
    CHECK(strcmp(version, "22.1.1.0_rc4") == 0);
    CHECK(lateAllocs == 0);

    /* No connection has been made here: the calls must still answer, the field count with its
       error code, and freeing NULL must succeed. */
    CHECK(ZQ_GetApiDebug() == 0);
    CHECK(ZQ_FieldCount() == KVAPI_NO_CONNECTION);
    CHECK(ZQ_SyncFiles() == 0);
    CHECK(ZQ_FreeMem(NULL) == 0);

    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("kvapi C library checks passed\n");
    return 0;
}
