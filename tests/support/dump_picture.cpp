// vantordec_dump_picture STREAM.264 INDEX OUT.png [WIDTH HEIGHT]
// Decodes STREAM with the reference path and writes picture INDEX (in output
// order, counted from 0) as RGB24 PNG, scaled to WIDTH x HEIGHT if given.
#include <cstdio>
#include <cstdlib>

#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

int main(int argc, char **argv) {
  if (argc != 4 && argc != 6) {
    fprintf(stderr, "usage: %s STREAM.264 INDEX OUT.png [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  const long index = strtol(argv[2], nullptr, 10);
  const int width = argc == 6 ? atoi(argv[4]) : 0;
  const int height = argc == 6 ? atoi(argv[5]) : 0;
  const auto units = vtest::ReadAccessUnits(argv[1]);
  const auto pictures = vtest::ReferenceDecode(units, AV_PIX_FMT_RGB24, width, height);
  if (index < 0 || static_cast<size_t>(index) >= pictures.size()) {
    fprintf(stderr, "%s: %zu access units, %zu pictures; no picture %ld\n", argv[1],
            units.size(), pictures.size(), index);
    return 1;
  }
  const auto &p = pictures[static_cast<size_t>(index)];
  const int w = width ? width : p.decodedWidth;
  const int h = height ? height : p.decodedHeight;
  const int ret = vtest::WritePng(argv[3], p.pixels.data(), w, h, AV_PIX_FMT_RGB24);
  if (ret < 0) {
    fprintf(stderr, "writing %s failed (%d)\n", argv[3], ret);
    return 1;
  }
  printf("%s: picture %ld of %zu (%zu access units), decoded %dx%d %s, written %dx%d\n", argv[1],
         index, pictures.size(), units.size(), p.decodedWidth, p.decodedHeight,
         av_get_pix_fmt_name(p.decodedFormat), w, h);
  return 0;
}
