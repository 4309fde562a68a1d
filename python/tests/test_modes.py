"""Skip modes and least delay through the package."""

import pytest

import vantordec
from conftest import decode_file, fixture, md5_of


def count(name, **options):
    return len(decode_file(fixture(name), **options))


@pytest.mark.parametrize("name", ["progressive_352x288_bframes.264", "hevc_320x240_bframes.265",
                                  "mpeg4_320x240_bframes.m4v"])
def test_skip_modes_decode_fewer_pictures(name):
    every, reference, key = count(name), count(name, skip="reference"), count(name, skip="key")
    assert every > reference > key > 0


def test_skip_mode_is_settable_and_checked():
    with vantordec.Decoder() as dec:
        assert dec.skip == "all"
        dec.skip = "key"
        assert dec.skip == "key"
        with pytest.raises(ValueError, match='skip="none"'):
            dec.skip = "none"
        assert dec.low_latency is False
        dec.low_latency = True
        assert dec.low_latency is True
    with pytest.raises(ValueError, match="skip="):
        vantordec.Decoder(skip="some")


def test_least_delay_keeps_a_stream_without_reordering_whole():
    name = "baseline_320x240.264"
    assert md5_of(decode_file(fixture(name), low_latency=True)) == md5_of(decode_file(fixture(name)))
