// Telling a written picture from a call that held its picture back.
#include "picture_stamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(PictureStamp, UntouchedBufferMeansNoPicture) {
    // The buffer starts out filled with a value other than zero, so the result cannot hang on the
    // memory having been clear.
    std::vector<uint8_t> buffer(16 * 9 * 3, 0x55);
    PictureStamp stamp{buffer.data(), 16, 9, 3, 1};
    PutStamp(&stamp);
    EXPECT_FALSE(TakeStamp(&stamp));
}

TEST(PictureStamp, AnyWrittenPictureIsSeenEvenOneThatLooksLikeThePreviousOne) {
    const int w = 16, h = 9, b = 4;
    std::vector<uint8_t> buffer(w * h * b, 0);
    std::vector<uint8_t> picture(buffer.size());
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7);
    // From the second round on, the buffer already holds this very picture before the stamp is
    // put. Comparing old and new contents would then show no change; the stamp has to make the
    // write visible.
    for (uint32_t call = 1; call <= 3; ++call) {
        PictureStamp stamp{buffer.data(), w, h, b, call};
        PutStamp(&stamp);
        std::memcpy(buffer.data(), picture.data(), picture.size()); // the same picture again
        EXPECT_TRUE(TakeStamp(&stamp)) << call;
        EXPECT_EQ(buffer, picture);
    }
}

// Interleaved layouts of odd heights leave the first or the last row unwritten.
TEST(PictureStamp, PictureThatSkipsOneStampedRowIsSeenAndThatRowIsCleared) {
    // A row is 5 * 3 = 15 bytes, so the skipped row starts at byte 0 or at byte 4 * 15 = 60.
    const int w = 5, h = 5, b = 3, row = w * b;
    for (int skipped : {0, h - 1}) {
        std::vector<uint8_t> buffer(w * h * b, 0);
        PictureStamp stamp{buffer.data(), w, h, b, 42};
        PutStamp(&stamp);
        for (int r = 0; r < h; ++r)
            if (r != skipped) std::memset(buffer.data() + r * row, 0xC8, row);
        EXPECT_TRUE(TakeStamp(&stamp)) << skipped;
        for (int i = 0; i < row; ++i) EXPECT_EQ(buffer[skipped * row + i], 0) << skipped;
    }
}

// With a height of 1 the first and the last row are the same three bytes.
TEST(PictureStamp, OnePixelPicture) {
    uint8_t pixel[3] = {0, 0, 0};
    PictureStamp stamp{pixel, 1, 1, 3, 9};
    PutStamp(&stamp);
    EXPECT_FALSE(TakeStamp(&stamp));
    // The stamp was taken above, so it has to be put again before the next check.
    PutStamp(&stamp);
    // Flipping all bits changes the byte whatever value the stamp left there.
    pixel[1] ^= 0xFF;
    EXPECT_TRUE(TakeStamp(&stamp));
}

} // namespace
