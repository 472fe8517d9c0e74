/*
 * A qemu TCG plugin that counts the guest instructions executed between two
 * marker instructions, the AArch64 hints `hint #100` (start) and
 * `hint #101` (stop), which the processor runs as no-ops. Each stop appends
 * the count since its start, as one decimal line, to the file given as
 * `out=PATH`:
 *
 *   qemu-aarch64 -plugin ./count_plugin.so,out=counts.txt ./program
 *
 * With `profile=PATH` as well, it also writes where the instructions inside
 * the regions went: one line per translated block, its guest address, its
 * instructions and how often it ran while a region was open (blocks that
 * start before a marker are counted whole or not at all), for a symbol
 * table to sum up:
 *
 *   qemu-aarch64 -plugin ./count_plugin.so,out=c.txt,profile=p.txt ./program
 *
 * Every instruction adds one to a counter from inline generated code, so the
 * count is exact however the translator splits the code into blocks; the
 * markers only read the counter. One counter serves the process: the programs
 * measured are single-threaded.
 *
 * Built for the build machine against qemu's plug-in interface header
 * (qemu-plugin.h, from the qemu source package).
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum {
    kStartMarker = 0xd5032c9f, /* hint #100 */
    kStopMarker = 0xd5032cbf,  /* hint #101 */
};

static uint64_t g_executed;
static uint64_t g_startedAt;
static int g_open;
static int g_failed;
static FILE *g_out;

/* The profile: one record per translated block. */
struct Block {
    uint64_t vaddr;
    size_t insns;
    uint64_t runs;
};
static struct Block **g_blocks;
static size_t g_blockCount;
static size_t g_blockRoom;
static FILE *g_profile;

static void OnBlock(unsigned int vcpu, void *record)
{
    (void)vcpu;
    if (g_open) {
        ((struct Block *)record)->runs++;
    }
}

static void Profile(struct qemu_plugin_tb *tb)
{
    if (g_blockCount == g_blockRoom) {
        g_blockRoom = g_blockRoom != 0 ? 2 * g_blockRoom : 4096;
        g_blocks = realloc(g_blocks, g_blockRoom * sizeof *g_blocks);
        if (g_blocks == NULL) {
            abort();
        }
    }
    struct Block *record = calloc(1, sizeof *record);
    if (record == NULL) {
        abort();
    }
    record->vaddr = qemu_plugin_tb_vaddr(tb);
    record->insns = qemu_plugin_tb_n_insns(tb);
    g_blocks[g_blockCount++] = record;
    qemu_plugin_register_vcpu_tb_exec_cb(tb, OnBlock, QEMU_PLUGIN_CB_NO_REGS, record);
}

static void OnStart(unsigned int vcpu, void *unused)
{
    (void)vcpu;
    (void)unused;
    if (g_open) {
        g_failed = 1; /* two starts in a row: the program's regions are broken */
    }
    g_open = 1;
    g_startedAt = g_executed;
}

static void OnStop(unsigned int vcpu, void *unused)
{
    (void)vcpu;
    (void)unused;
    if (!g_open) {
        g_failed = 1;
        return;
    }
    g_open = 0;
    fprintf(g_out, "%" PRIu64 "\n", g_executed - g_startedAt);
}

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    if (g_profile != NULL) {
        Profile(tb);
    }
    const size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &g_executed, 1);
        uint32_t word = 0;
        if (qemu_plugin_insn_size(insn) != sizeof word) {
            continue;
        }
        memcpy(&word, qemu_plugin_insn_data(insn), sizeof word);
        if (word == kStartMarker) {
            qemu_plugin_register_vcpu_insn_exec_cb(insn, OnStart, QEMU_PLUGIN_CB_NO_REGS, NULL);
        } else if (word == kStopMarker) {
            qemu_plugin_register_vcpu_insn_exec_cb(insn, OnStop, QEMU_PLUGIN_CB_NO_REGS, NULL);
        }
    }
}

static void OnExit(qemu_plugin_id_t id, void *unused)
{
    (void)id;
    (void)unused;
    if (g_open || g_failed) {
        /* A line the reader of the file cannot take for a count. */
        fprintf(g_out, "unpaired markers\n");
    }
    fclose(g_out);
    if (g_profile != NULL) {
        for (size_t i = 0; i < g_blockCount; ++i) {
            if (g_blocks[i]->runs != 0) {
                fprintf(g_profile, "%" PRIx64 " %zu %" PRIu64 "\n", g_blocks[i]->vaddr, g_blocks[i]->insns,
                        g_blocks[i]->runs);
            }
        }
        fclose(g_profile);
    }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    if (strcmp(info->target_name, "aarch64") != 0) {
        fprintf(stderr, "count_plugin: the markers are AArch64 instructions, not %s ones\n", info->target_name);
        return -1;
    }
    const char *path = NULL;
    const char *profile = NULL;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            path = argv[i] + 4;
        } else if (strncmp(argv[i], "profile=", 8) == 0) {
            profile = argv[i] + 8;
        }
    }
    if (path == NULL) {
        fprintf(stderr, "count_plugin: give the output file as out=PATH\n");
        return -1;
    }
    g_out = fopen(path, "w");
    if (g_out == NULL) {
        perror(path);
        return -1;
    }
    if (profile != NULL) {
        g_profile = fopen(profile, "w");
        if (g_profile == NULL) {
            perror(profile);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
    qemu_plugin_register_atexit_cb(id, OnExit, NULL);
    return 0;
}
