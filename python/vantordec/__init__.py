"""vantordec: camera video in, NumPy pictures out.

One camera unit in (an H.264 or H.265 access unit, a JPEG picture, an MPEG-4
Part 2 VOP), one picture out, in the stream's own colours, scaled if asked,
as a NumPy array of shape (height, width, 3 or 4):

    import vantordec
    units = vantordec.read_units("camera.mp4")
    dec = vantordec.Decoder(codec=units.codec)
    for unit, pts in units:
        picture = dec.decode(unit)      # None while no picture came out
        if picture is not None:
            ...
    for picture in dec.flush():         # the pictures still held at the end
        ...

Each Decoder has a lock of its own and decodes without the GIL, so N Python
threads decode N cameras on N cores.
"""

from ._vantordec import (  # noqa: F401
    DecodeError,
    Decoder,
    FlushIterator,
    UnitReader,
    __version__,
    lock_scope,
    read_units,
    set_ffmpeg_log_level,
    set_lock_scope,
)

__all__ = [
    "DecodeError",
    "Decoder",
    "FlushIterator",
    "UnitReader",
    "__version__",
    "lock_scope",
    "read_units",
    "set_ffmpeg_log_level",
    "set_lock_scope",
]
