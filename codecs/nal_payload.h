// The payload of an H.264 or H.265 NAL unit as its syntax is read: without
// the emulation prevention bytes the encoder put in.
#pragma once

// Copies a NAL unit's payload without its emulation prevention bytes (the 03
// of 00 00 03) into out, at most capacity bytes. Returns the bytes written.
inline unsigned long UnescapeNalPayload(const unsigned char *nal, unsigned long size,
                                        unsigned char *out, unsigned long capacity) {
    unsigned long n = 0;
    int zeros = 0;
    for (unsigned long i = 0; i < size && n < capacity; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out[n++] = nal[i];
    }
    return n;
}
