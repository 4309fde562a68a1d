/* Loads vantordec.dll at run time and finds the C functions by name, as a
 * C# host's P/Invoke (CallingConvention.Cdecl) or Delphi's external does:
 * nothing here links the DLL or includes its import library.
 *   c_loadlibrary_test DIR_OF_DLL STREAM.264
 * Decodes the stream at its own size, checks the handle rules and prints the
 * count and an FNV-1a checksum of the pictures. Exit code 0 when all holds. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Incomplete on purpose: the test only passes pointers to it around, so the object's layout stays
   the DLL's business. */
typedef struct vantordec vantordec;
/* These types are copied by hand from the exports, so the compiler cannot catch a mismatch. With
   __cdecl the caller clears the arguments; a wrong convention would unbalance the stack in a
   32-bit build. */
typedef const char *(__cdecl *version_fn)(void);
/* Takes the address of the handle slot, not the handle, so that the callee can fill or clear it;
   destroy has the same shape and shares this type. */
typedef int(__cdecl *create_fn)(vantordec **);
typedef int(__cdecl *info_fn)(vantordec *, const unsigned char *, unsigned long, unsigned short *,
                              unsigned short *, unsigned long *);
typedef int(__cdecl *decode_fn)(vantordec *, int, const unsigned char *, unsigned long,
                                unsigned char *, unsigned short *, unsigned short *, unsigned char);
typedef int(__cdecl *flush_fn)(vantordec *, int, unsigned char *, unsigned short *, unsigned short *,
                               unsigned char);
typedef int(__cdecl *written_fn)(vantordec *);
typedef int(__cdecl *choice_fn)(int);
typedef int(__cdecl *threads_fn)(int, int);

static int failures = 0;

/* Counts a failure and carries on, so one run reports several broken rules; main turns the count
   into the exit code. */
static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

/* A function of any type: each caller casts it to the export's own type
   (void (*)(void) is the type such casts are meant to pass through). */
typedef void (*any_fn)(void);

/* Prints the missing name but leaves failures alone: main has to test the result and stop before
   calling through a null pointer. */
static any_fn find(HMODULE dll, const char *name) {
    FARPROC f = GetProcAddress(dll, name);
    if (!f) printf("FAILED: vantordec.dll has no export %s\n", name);
    return (any_fn)f;
}

/* Offset of the next NAL header (behind 00 00 01) from from, or size. */
static size_t next_nal(const unsigned char *s, size_t size, size_t from) {
    size_t i;
    /* The bound keeps the returned header index inside the buffer, so a start code with nothing
       behind it is not reported. For 00 00 00 01 67, i = 0 fails and i = 1 matches, giving 4. */
    for (i = from; i + 3 < size; ++i)
        if (!s[i] && !s[i + 1] && s[i + 2] == 1) return i + 3;
    return size;
}

/* Setup problems return at once, 2 for wrong usage and 1 otherwise, while failed checks are added
   up until the end. */
int main(int argc, char **argv) {
    char path[MAX_PATH];
    HMODULE dll;
    FILE *in;
    unsigned char *stream, *picture;
    long size;
    size_t h, begin, next;
    vantordec *dec = NULL, *other = NULL;
    unsigned short w = 0, ht = 0;
    /* Starts nonzero so that the later test for 0 shows that get_info wrote it. */
    unsigned long reserved = 9;
    unsigned int hash = 2166136261u, pictures = 0;
    int slice_seen = 0, r, n;
    version_fn version;
    create_fn create, destroy;
    info_fn get_info;
    decode_fn avc_decode;
    flush_fn flush;
    written_fn written;
    choice_fn set_lock_scope, set_scaler, set_log;
    threads_fn set_threads;

    if (argc != 3) {
        fprintf(stderr, "usage: c_loadlibrary_test DIR_OF_DLL STREAM.264\n");
        return 2;
    }
    snprintf(path, sizeof path, "%s\\vantordec.dll", argv[1]);
    dll = LoadLibraryA(path);
    if (!dll) {
        printf("FAILED: LoadLibrary(%s): error %lu\n", path, (unsigned long)GetLastError());
        return 1;
    }
    version = (version_fn)find(dll, "vantordec_version");
    create = (create_fn)find(dll, "vantordec_create");
    destroy = (create_fn)find(dll, "vantordec_destroy");
    get_info = (info_fn)find(dll, "vantordec_get_info");
    avc_decode = (decode_fn)find(dll, "vantordec_avc_decode");
    flush = (flush_fn)find(dll, "vantordec_flush");
    written = (written_fn)find(dll, "vantordec_picture_written");
    set_lock_scope = (choice_fn)find(dll, "vantordec_set_lock_scope");
    set_scaler = (choice_fn)find(dll, "vantordec_set_scaler");
    set_log = (choice_fn)find(dll, "vantordec_set_ffmpeg_log_level");
    set_threads = (threads_fn)find(dll, "vantordec_set_decoder_threads");
    /* The eleven pointers are already looked up, so each missing one has been named. The remaining
       exports are only probed, and the first one absent ends the chain. */
    if (!version || !create || !destroy || !get_info || !avc_decode || !flush || !written ||
        !set_lock_scope || !set_scaler || !set_log || !set_threads || !find(dll, "vantordec_hevc_decode") ||
        !find(dll, "vantordec_hevc_get_info") || !find(dll, "vantordec_mjpeg_decode") ||
        !find(dll, "vantordec_mpeg4_decode") || !find(dll, "vantordec_copy") || !find(dll, "vantordec_assign") ||
        !find(dll, "vantordec_set_unit_tag") || !find(dll, "vantordec_set_damage_policy") ||
        !find(dll, "vantordec_get_picture_info") || !find(dll, "vantordec_set_reduced_decoding") ||
        !find(dll, "vantordec_set_skip_mode") || !find(dll, "vantordec_set_latency_mode"))
        return 1;
    /* The decorated form a stdcall export would have must not be what holds them. */
    check(GetProcAddress(dll, "_vantordec_create") == NULL, "no underscore-decorated export");

    in = fopen(argv[2], "rb");
    /* The order matters: seek to the end, read the size, then rewind for fread. An empty file or a
       failed ftell gives size <= 0 and is refused. */
    if (!in || fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) <= 0 || fseek(in, 0, SEEK_SET) != 0) {
        printf("FAILED: cannot read %s\n", argv[2]);
        return 1;
    }
    stream = malloc((size_t)size);
    if (!stream || fread(stream, 1, (size_t)size, in) != (size_t)size) return 1;
    fclose(in);

    /* Has to run before the first create, since the check further down expects a change to be
       refused while an object lives. */
    check(set_lock_scope(1) == 1, "object lock scope before any object");
    check(set_scaler(7) == 0 && set_scaler(0) == 1, "scaler choices");
    check(set_threads(0, 1) == 0 && set_threads(1, 0) == 1, "thread choices");
    check(set_log(-8) == 1, "FFmpeg log level");
    /* Here other is still NULL, so this covers both a null slot address and a slot holding no
       object. */
    check(create(NULL) == -1 && destroy(NULL) == 0 && destroy(&other) == 0, "null handle slots");
    check(create(&dec) == 1 && dec != NULL, "create");
    /* A second copy of the handle, used only to offer create an occupied slot; the object is
       destroyed once, through dec. */
    other = dec;
    check(create(&other) == 0 && other == dec, "create refuses a slot already set");
    check(set_lock_scope(0) == 0, "no lock scope change while an object lives");
    check(avc_decode(NULL, 0, stream, (unsigned long)size, stream, &w, &ht, 0) == -1, "null handle");
    check(written(NULL) == -1, "PictureWritten without a handle");

    /* Access units as the library wants them: each from a four-byte start
     * code before an SPS, SEI, delimiter or a picture's first slice. */
    begin = 0;
    h = next_nal(stream, (size_t)size, 0);
    check(get_info(dec, stream, (unsigned long)size, &w, &ht, &reserved) == 1 && w && ht && reserved == 0,
          "GetInfo on the stream's first SPS");
    /* Three bytes a pixel, so 320x240 needs 230400. The cast comes first because two unsigned
       shorts would multiply as int and could overflow. */
    picture = malloc((size_t)w * ht * 3);
    if (!picture) return 1;
    while (h < (size_t)size) {
        /* The low five bits of an H.264 NAL header are its type: 0x65 gives 5, an IDR slice, and 1
           is a non-IDR slice. */
        const int type = stream[h] & 0x1F;
        next = next_nal(stream, (size_t)size, h);
        slice_seen = slice_seen || type == 1 || type == 5;
        /* Cuts before next once the unit holds a slice. In SPS, PPS, IDR, P, nothing is cut until
           h is at the IDR. A slice opens a new picture when the top bit after its header is set,
           which codes first_mb_in_slice 0; further slices of the same picture stay in the unit. */
        if (next >= (size_t)size ||
            (slice_seen && (((stream[next] & 0x1F) >= 6 && (stream[next] & 0x1F) <= 9) ||
                            (((stream[next] & 0x1F) == 1 || (stream[next] & 0x1F) == 5) &&
                             next + 1 < (size_t)size && (stream[next + 1] & 0x80))))) {
            /* Steps back over the four-byte start code: with 00 00 00 01 at 100 to 103, next is
               104 and the unit ends at 100. The last unit runs to the end of the file. */
            const size_t end = next >= (size_t)size ? (size_t)size : next - 4;
            /* Fresh copies for each call, because the callee gets their addresses; w and ht must
               keep the size that the buffer and the hash loop rely on. */
            unsigned short cw = w, ch = ht;
            size_t i;
            r = avc_decode(dec, 0, stream + begin, (unsigned long)(end - begin), picture, &cw, &ch, 0x10);
            check(r == 1, "every access unit decodes");
            /* A return of 1 from the decode call does not by itself mean a picture, so only a
               reported one is hashed and counted. */
            if (written(dec) == 1) {
                /* FNV-1a: xor the byte, then multiply, wrapping modulo 2^32. The hash runs on
                   across pictures, so their order counts too. */
                for (i = 0; i < (size_t)w * ht * 3; ++i) hash = (hash ^ picture[i]) * 16777619u;
                ++pictures;
            }
            begin = end;
            slice_seen = 0;
        }
        h = next;
    }
    /* Drains pictures still held back after the last unit. The limit stops an endless flush: after
       64 returns of 1, r is still 1 and the check below fails. */
    for (n = 0; n < 64; ++n) {
        unsigned short cw = w, ch = ht;
        size_t i;
        r = flush(dec, 0, picture, &cw, &ch, 0x10);
        if (r != 1) break;
        for (i = 0; i < (size_t)w * ht * 3; ++i) hash = (hash ^ picture[i]) * 16777619u;
        ++pictures;
    }
    check(r == 0, "flush ends with 0");
    check(pictures > 0, "pictures came out");
    check(destroy(&dec) == 1 && dec == NULL, "destroy");
    printf("c-interface-%s-bgr24-topdown %ux%u pictures %u fnv1a %x\n", version(), w, ht, pictures, hash);
    free(picture);
    free(stream);
    /* Comes last, as the function pointers are dead once the DLL is unloaded; version() was called
       just above. */
    FreeLibrary(dll);
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
