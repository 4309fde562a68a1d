"""Reduced-size decoding through the package."""

import numpy as np

import vantordec
from conftest import decode_file, fixture


def test_reduced_decoding_is_close_to_a_whole_decode_scaled():
    # Against a bicubic scale of the whole picture (which, like the reduced
    # decode, takes every sample into account; fast bilinear skips most at
    # a quarter of the size).
    whole = decode_file(fixture("mjpeg_320x240_420.mjpeg"), size=(80, 60), scaler="bicubic")
    reduced = decode_file(fixture("mjpeg_320x240_420.mjpeg"), size=(80, 60), reduced=True)
    assert len(whole) == len(reduced)
    assert reduced[0].shape == (60, 80, 3)
    assert any(not np.array_equal(a, b) for a, b in zip(whole, reduced))
    for a, b in zip(whole, reduced):
        assert np.abs(a.astype(int) - b).mean() < 8


def test_reduced_is_settable():
    with vantordec.Decoder(codec="mjpeg") as dec:
        assert dec.reduced is False
        dec.reduced = True
        assert dec.reduced is True
