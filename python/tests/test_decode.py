"""The decoder's pictures against the C++ host's, its arguments and its errors."""

import numpy as np
import pytest

import vantordec
from conftest import decode_file, fixture, md5_of, shared, vantor_decode

# (stream, decoder options, vantor-decode options): the same pictures through
# the package as through the C++ host program.
FIXTURE_CASES = [
    ("progressive_352x288_bframes.264", {}, []),
    ("baseline_320x240.ts", {"format": "rgb24"}, ["--format", "rgb24"]),
    ("reschange_352x288_176x144.264", {"format": "bgra", "size": (200, 150), "layout": "mirror"},
     ["--format", "bgra", "--size", "200x150", "--layout", "mirror"]),
    ("slices4_352x288.264", {"threads": 4}, ["--threads", "4"]),
    ("slices4_352x288.264", {"threads": 3, "thread_type": "slice"}, ["--threads", "3", "--thread-type", "slice"]),
    ("hevc_320x240_bframes.265", {"format": "rgba", "layout": "bottom-up"},
     ["--format", "rgba", "--layout", "bottom-up"]),
    ("mjpeg_320x240_420.mjpeg", {"size": (160, 120), "scaler": "bicubic"},
     ["--size", "160x120", "--scaler", "bicubic"]),
    ("mjpeg_176x144_422.mjpeg", {"layout": "top-down-mirror"}, ["--layout", "top-down-mirror"]),
    ("mpeg4_320x240_bframes.m4v", {}, []),
]


@pytest.mark.parametrize("name,options,args", FIXTURE_CASES,
                         ids=[f"{c[0]}-{'-'.join(map(str, c[1].values())) or 'default'}" for c in FIXTURE_CASES])
def test_pictures_equal_the_cpp_hosts(name, options, args):
    pictures = decode_file(fixture(name), **options)
    assert pictures, name
    md5, size = vantor_decode(fixture(name), *args)
    assert sum(p.nbytes for p in pictures) == size
    assert md5_of(pictures) == md5


# A few of the shared streams of every codec, as they are (raw streams and
# containers), when present.
SHARED_CASES = [
    "SVA_Base_B.264",
    "BA1_Sony_D.jsv",
    "Cisco_Men_whisper_640x320_CABAC_Bframe_9.264",
    "croscodecs_bear.h265",
    "gen_hevc_704x480_main_bf3.265",
    "gen_hevc_640x360_main10_bf3.265",
    "gen_mjpeg_640x480_yuvj422p.avi",
    "gen_mjpeg_640x480_limited_range_yuv420p.mjpeg",
    "gen_mpeg4_704x480_asp_bf2.m4v",
    "gen_xvid_640x480_asp_qpel_gmc_bf2.avi",
]


@pytest.mark.parametrize("name", SHARED_CASES)
def test_shared_streams_equal_the_cpp_hosts(name):
    path = shared(name)
    pictures = decode_file(path)
    md5, size = vantor_decode(path)
    assert pictures
    assert sum(p.nbytes for p in pictures) == size
    assert md5_of(pictures) == md5


def test_filter_and_fields_as_the_host_writes_them():
    # The host leaves out the filter's first, unfiltered picture; the
    # decoder gives it (the same picture then comes filtered).
    pictures = decode_file(fixture("fieldstacked_704x480.264"), deinterlace=True, fields=True)
    md5, _ = vantor_decode(fixture("fieldstacked_704x480.264"), "--deinterlace", "--fields")
    assert md5_of(pictures[1:]) == md5
    assert not np.array_equal(pictures[0], pictures[1])


def test_layouts_and_formats_are_the_same_picture():
    path = fixture("hevc_odd_150x100.265")
    top = decode_file(path, format="rgb24")[2]
    assert top.shape == (100, 150, 3)
    assert np.array_equal(decode_file(path, format="rgb24", layout="bottom-up")[2], top[::-1])
    assert np.array_equal(decode_file(path, format="rgb24", layout="mirror")[2], top[::-1, ::-1])
    assert np.array_equal(decode_file(path, format="rgb24", layout="top-down-mirror")[2], top[:, ::-1])
    assert np.array_equal(decode_file(path, format="bgr24")[2], top[:, :, ::-1])
    rgba = decode_file(path, format="rgba")[2]
    assert rgba.shape == (100, 150, 4)
    assert np.array_equal(rgba[:, :, :3], top)
    assert np.array_equal(decode_file(path, format="bgra")[2][:, :, :3], top[:, :, ::-1])


def test_a_scaler_holds_for_its_decoder_only():
    path = fixture("mjpeg_320x240_420.mjpeg")
    fast = decode_file(path, size=(160, 120))
    bicubic = decode_file(path, size=(160, 120), scaler="bicubic")
    assert md5_of(fast) != md5_of(bicubic)
    assert md5_of(decode_file(path, size=(160, 120))) == md5_of(fast)


def test_out_is_written_in_place():
    units = list(vantordec.read_units(fixture("progressive_352x288_bframes.264")))
    expected = decode_file(fixture("progressive_352x288_bframes.264"))
    out = np.zeros((288, 352, 3), np.uint8)
    got = []
    with vantordec.Decoder() as dec:
        for unit, _ in units:
            picture = dec.decode(unit, out=out)
            if picture is not None:
                assert picture is out
                got.append(out.copy())
        for picture in dec.flush(out=out):
            assert np.shares_memory(picture, out)
            got.append(out.copy())
    assert md5_of(got) == md5_of(expected)


def test_units_in_every_buffer_form_without_a_copy():
    units = [u for u, _ in vantordec.read_units(fixture("odd_150x100.264"))]
    expected = decode_file(fixture("odd_150x100.264"))
    forms = [bytes, bytearray, memoryview, lambda u: np.frombuffer(u, np.uint8),
             lambda u: memoryview(bytearray(u))]
    for form in forms:
        with vantordec.Decoder() as dec:
            got = [p for p in (dec.decode(form(u)) for u in units) if p is not None]
            got += list(dec.flush())
        assert md5_of(got) == md5_of(expected), form


def test_unit_buffers_that_are_refused():
    with vantordec.Decoder() as dec:
        with pytest.raises(TypeError, match="unit must be"):
            dec.decode("not bytes")
        with pytest.raises(TypeError, match="unit must be"):
            dec.decode(np.zeros(64, np.uint8)[::2])  # not contiguous
        with pytest.raises(TypeError, match="unit must be"):
            dec.decode(np.zeros(16, np.int32))
        assert dec.decode(b"") is None
        assert dec.decode(b"\x00\x00\x00\x01") is None


def test_out_that_does_not_fit():
    units = [u for u, _ in vantordec.read_units(fixture("baseline_320x240.264"))]
    with vantordec.Decoder() as dec:
        assert dec.decode(units[0]) is not None
        assert dec.picture_size == (320, 240)
        for out, error, text in [
            (np.zeros((240, 320, 4), np.uint8), ValueError, r"shape \(240, 320, 4\)"),
            (np.zeros((320, 240, 3), np.uint8), ValueError, "needs \\(240, 320, 3\\)"),
            (np.zeros((240, 320, 3), np.float32), TypeError, "uint8"),
            (np.zeros((240, 640, 3), np.uint8)[:, ::2], TypeError, "C-contiguous"),
        ]:
            with pytest.raises(error, match=text):
                dec.decode(units[1], out=out)
        frozen = np.zeros((240, 320, 3), np.uint8)
        frozen.flags.writeable = False
        with pytest.raises(ValueError, match="read-only"):
            dec.decode(units[1], out=frozen)
        # Refusing out touched nothing: the next unit decodes.
        assert dec.decode(units[2]) is not None


@pytest.mark.parametrize("options,text", [
    ({"codec": "vp9"}, 'codec="vp9" is not one of'),
    ({"format": "yuv420p"}, "format="),
    ({"layout": "sideways"}, "layout="),
    ({"thread_type": "both"}, "thread_type="),
    ({"scaler": "lanczos"}, "scaler="),
    ({"lock": "none"}, "lock="),
    ({"threads": 0}, "threads=0"),
    ({"threads": 17}, "threads=17"),
    ({"size": (0, 10)}, "1 to 65535"),
    ({"size": (70000, 10)}, "1 to 65535"),
    ({"size": (65535, 65535)}, "size too large"),
])
def test_bad_arguments_raise(options, text):
    with pytest.raises(ValueError, match=text):
        vantordec.Decoder(**options)


def test_size_must_be_a_pair():
    with pytest.raises(TypeError, match="pair"):
        vantordec.Decoder(size=5)
    with pytest.raises(TypeError, match="pair"):
        vantordec.Decoder(size=(1, 2, 3))


def jpeg_header(width, height):
    """SOI and a baseline frame header for width x height, three components."""
    sof = bytes([0xFF, 0xC0, 0, 17, 8, height >> 8, height & 255, width >> 8, width & 255, 3,
                 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1])
    return b"\xff\xd8" + sof + b"\xff\xd9"


def test_refused_units_raise_with_the_reason():
    with vantordec.Decoder(codec="mjpeg") as dec:
        with pytest.raises(vantordec.DecodeError, match="larger than the codec allows"):
            dec.decode(jpeg_header(60000, 60000))
        with pytest.raises(vantordec.DecodeError, match="start-code data"):
            dec.decode(b"\x00\x00\x00\x01\x67\x42\x00\x1e" + bytes(32))
        # The decoder goes on after a refusal.
        with open(fixture("mjpeg_yuvj422p_160x90.jpg"), "rb") as f:
            picture = dec.decode(f.read())
        assert picture.shape == (90, 160, 3)
    with vantordec.Decoder(codec="h264") as dec:
        with open(fixture("mjpeg_yuvj422p_160x90.jpg"), "rb") as f:
            with pytest.raises(vantordec.DecodeError, match="JPEG picture.*not h264"):
                dec.decode(f.read())
    hevc = [u for u, _ in vantordec.read_units(fixture("hevc_320x240_bframes.265"))]
    with vantordec.Decoder(codec="h264") as dec:
        with pytest.raises(vantordec.DecodeError, match="H.265 data"):
            dec.decode(hevc[0])
    assert issubclass(vantordec.DecodeError, RuntimeError)


def sps_unit(width_mbs, height_mbs):
    """An H.264 Baseline SPS unit (level 5.1) for width_mbs x height_mbs macroblocks."""
    bits = []

    def u(n, v):
        bits.extend((v >> (n - 1 - i)) & 1 for i in range(n))

    def ue(v):
        n = (v + 1).bit_length()
        u(n - 1, 0)
        u(n, v + 1)

    u(8, 66), u(8, 0), u(8, 51)        # profile, constraints, level
    ue(0), ue(0), ue(2)                 # sps id, log2_max_frame_num - 4, poc type 2
    ue(1), u(1, 0)                      # one reference frame, no gaps
    ue(width_mbs - 1), ue(height_mbs - 1)
    u(1, 1), u(1, 1), u(1, 0), u(1, 0)  # frame_mbs_only, direct_8x8, no cropping, no VUI
    u(1, 1)                             # rbsp stop bit
    while len(bits) % 8:
        bits.append(0)
    payload = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    escaped = bytearray()
    for b in payload:  # emulation prevention
        if len(escaped) >= 2 and escaped[-1] == 0 and escaped[-2] == 0 and b <= 3:
            escaped.append(3)
        escaped.append(b)
    return b"\x00\x00\x00\x01\x67" + bytes(escaped)


def test_an_oversized_sps_is_refused_with_its_reason():
    # 512 x 512 macroblocks (8192 x 8192): more than any H.264 level's frame;
    # FFmpeg is never asked to allocate it. The same SPS at 20 x 15
    # macroblocks opens decoding.
    with vantordec.Decoder(codec="h264") as dec:
        with pytest.raises(vantordec.DecodeError, match="sequence parameter set asks for a picture larger"):
            dec.decode(sps_unit(512, 512))
        assert dec.decode(sps_unit(20, 15)) is None
        assert dec.picture_size == (320, 240)


def test_closed_decoder():
    dec = vantordec.Decoder()
    dec.close()
    assert dec.closed
    with pytest.raises(ValueError, match="closed"):
        dec.decode(b"\x00\x00\x00\x01\x67")
    with pytest.raises(ValueError, match="closed"):
        next(dec.flush())
    dec.close()  # twice is harmless


def test_flush_ends_and_the_decoder_takes_a_new_stream():
    path = fixture("progressive_352x288_bframes.264")
    first = decode_file(path)
    units = [u for u, _ in vantordec.read_units(path)]
    with vantordec.Decoder() as dec:
        for _ in range(2):
            got = [p.copy() for p in (dec.decode(u) for u in units) if p is not None]
            got += [p.copy() for p in dec.flush()]
            assert md5_of(got) == md5_of(first)
            assert list(dec.flush()) == []


def test_size_follows_the_stream():
    pictures = decode_file(fixture("reschange_352x288_176x144.264"))
    shapes = sorted({p.shape for p in pictures})
    assert shapes == [(144, 176, 3), (288, 352, 3)]
