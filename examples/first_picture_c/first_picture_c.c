/* Writes the first picture of an H.264 Annex B byte stream (.264/.h264), at
 * half its size, as PPM, through the C interface:
 *   first_picture_c IN.264 OUT.ppm
 * Build: cc -std=c99 first_picture_c.c $(pkg-config --cflags --libs vantordec) */
#include <vantordec_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole file in *data; 0 on success. */
static int read_file(const char *path, unsigned char **data, size_t *size) {
    FILE *in = fopen(path, "rb");
    long n;
    if (!in) return -1;
    if (fseek(in, 0, SEEK_END) != 0 || (n = ftell(in)) < 0 || fseek(in, 0, SEEK_SET) != 0) {
        fclose(in);
        return -1;
    }
    *data = malloc(n > 0 ? (size_t)n : 1);
    *size = (size_t)n;
    if (!*data || fread(*data, 1, *size, in) != *size) {
        free(*data);
        fclose(in);
        return -1;
    }
    fclose(in);
    return 0;
}

/* The next NAL unit's header byte at or after from (behind a 00 00 01), or size. */
static size_t next_nal(const unsigned char *s, size_t size, size_t from) {
    size_t i;
    for (i = from; i + 3 < size; ++i)
        if (!s[i] && !s[i + 1] && s[i + 2] == 1) return i + 3;
    return size;
}

/* Where the start code of the NAL unit whose header is at h begins (a
 * four-byte one's leading zero included). */
static size_t start_of(const unsigned char *s, size_t h) {
    return h >= 4 && !s[h - 4] ? h - 4 : h - 3;
}

/* Whether the NAL unit at header h begins a new access unit, once the current
 * one has a slice: delimiters, SEI and parameter sets come before their
 * picture's slices, and a slice whose first_mb_in_slice is 0 (its first bit
 * set) starts the next picture. */
static int begins_access_unit(const unsigned char *s, size_t size, size_t h) {
    const int type = s[h] & 0x1F;
    if (type == 1 || type == 5) return h + 1 < size && (s[h + 1] & 0x80);
    return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
}

/* Cuts the next access unit from *pos: its start and end. 0 at the end. */
static int next_access_unit(const unsigned char *s, size_t size, size_t *pos, size_t *begin,
                            size_t *end) {
    size_t h = next_nal(s, size, *pos);
    int slice_seen = 0;
    if (h >= size) return 0;
    *begin = start_of(s, h);
    for (;;) {
        const int type = s[h] & 0x1F;
        size_t next;
        slice_seen = slice_seen || (type >= 1 && type <= 5);
        next = next_nal(s, size, h);
        if (next >= size || (slice_seen && begins_access_unit(s, size, next))) {
            *end = next >= size ? size : start_of(s, next);
            *pos = *end;
            return 1;
        }
        h = next;
    }
}

static int write_ppm(const char *path, const unsigned char *rgb, unsigned w, unsigned h) {
    FILE *out = fopen(path, "wb");
    const size_t bytes = (size_t)w * h * 3;
    int ok = out && fprintf(out, "P6\n%u %u\n255\n", w, h) > 0 && fwrite(rgb, 1, bytes, out) == bytes;
    if (out && fclose(out) != 0) ok = 0;
    if (!ok) perror(path);
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    unsigned char *stream = NULL, *rgb = NULL, *unit = NULL;
    size_t size = 0, pos = 0, begin = 0, end = 0, units = 0;
    unsigned short width = 0, height = 0, w, h;
    unsigned long reserved = 0;
    vantordec *dec = NULL;
    int written = 0, status = 1;

    if (argc != 3) {
        fprintf(stderr, "usage: first_picture_c IN.264 OUT.ppm\n");
        return 2;
    }
    if (read_file(argv[1], &stream, &size) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (vantordec_create(&dec) != 1 || !dec) goto done;

    /* The size comes from the first access unit that carries an SPS. */
    while (next_access_unit(stream, size, &pos, &begin, &end))
        if (vantordec_get_info(dec, stream + begin, end - begin, &width, &height, &reserved) == 1) break;
    w = width / 2;
    h = height / 2;
    if (!w || !h) {
        fprintf(stderr, "%s: no sequence parameter set found\n", argv[1]);
        goto done;
    }
    rgb = malloc((size_t)w * h * 3);
    if (!rgb) goto done;

    pos = 0;
    while (!written && next_access_unit(stream, size, &pos, &begin, &end)) {
        unsigned short cw = w, ch = h; /* the requested size, put back before every call */
        const unsigned char *au = stream + begin;
        size_t length = end - begin;
        ++units;
        if (au[2] == 1) { /* a three-byte start code: the decoder wants four */
            free(unit);
            unit = malloc(length + 1);
            if (!unit) goto done;
            unit[0] = 0;
            memcpy(unit + 1, au, length);
            au = unit;
            ++length;
        }
        written = vantordec_avc_decode(dec, VANTORDEC_RGB24, au, length, rgb, &cw, &ch,
                                       VANTORDEC_FLAG_TOPDOWN) == 1 &&
                  vantordec_picture_written(dec) == 1;
    }
    if (!written) { /* a stream too short for the decoder to let go of a picture */
        unsigned short cw = w, ch = h;
        written = vantordec_flush(dec, VANTORDEC_RGB24, rgb, &cw, &ch, VANTORDEC_FLAG_TOPDOWN) == 1;
    }
    if (!written) {
        fprintf(stderr, "no picture decoded\n");
        goto done;
    }
    if (write_ppm(argv[2], rgb, w, h) != 0) goto done;
    printf("vantordec %s: first picture (after access unit %lu): %ux%u, written as %ux%u to %s\n",
           vantordec_version(), (unsigned long)units, width, height, w, h, argv[2]);
    status = 0;
done:
    vantordec_destroy(&dec);
    free(unit);
    free(rgb);
    free(stream);
    return status;
}
