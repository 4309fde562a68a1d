// Whether an H.265 stream sends each field as a picture of its own: the SPS's
// VUI field_seq_flag. Such a stream's pictures are half the height of the
// frames they belong to, two for every frame; each one's pic_timing SEI
// (pic_struct) says which field it is, which FFmpeg's decoder hands on with
// the decoded picture (interlaced_frame and top_field_first).
#pragma once

// What an SPS says about field coding.
enum H265FieldCoding {
    kH265FieldCodingUnknown = -1, // not an SPS, or one that cannot be read that far
    kH265Frames = 0,              // every picture is a frame (no VUI, or field_seq_flag 0)
    kH265FieldPictures = 1,       // every picture is one field (field_seq_flag 1)
};

// Reads the SPS unit nal[0 .. size) (its two-byte header first) up to the
// VUI's field_seq_flag.
H265FieldCoding ReadH265FieldCoding(const unsigned char *nal, unsigned long size);

// The field coding of the last SPS in data (an access unit with start codes),
// or kH265FieldCodingUnknown when it has none that can be read.
int FindH265FieldCoding(const unsigned char *data, unsigned long length);
