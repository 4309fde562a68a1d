"""Type stubs of vantordec (the extension module vantordec._vantordec)."""

from fractions import Fraction
from typing import Any, Dict, Iterator, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Codec = Literal["h264", "hevc", "h265", "mjpeg", "mpeg4"]
Format = Literal["bgr24", "rgb24", "bgra", "rgba"]
Layout = Literal["top-down", "bottom-up", "mirror", "top-down-mirror"]
ThreadType = Literal["frame", "slice"]
Scaler = Literal["fast-bilinear", "bilinear", "bicubic"]
LockScope = Literal["object", "global"]
SkipMode = Literal["all", "reference", "key"]
Unit = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]
Picture = npt.NDArray[np.uint8]

class DecodeError(RuntimeError):
    """A unit the decoder refused, or a picture it could not make; str() says why."""

class FlushIterator(Iterator[Picture]):
    def __iter__(self) -> "FlushIterator": ...
    def __next__(self) -> Picture: ...

class Decoder:
    """A decoder of one camera stream into NumPy arrays (see help(Decoder))."""

    def __init__(
        self,
        codec: Codec = "h264",
        format: Format = "bgr24",
        size: Optional[Tuple[int, int]] = None,
        layout: Layout = "top-down",
        fields: bool = False,
        deinterlace: bool = False,
        threads: int = 1,
        thread_type: ThreadType = "frame",
        scaler: Optional[Scaler] = None,
        lock: Optional[LockScope] = None,
        drop_damaged: bool = False,
        reduced: bool = False,
        skip: SkipMode = "all",
        low_latency: bool = False,
    ) -> None: ...
    def decode(self, unit: Unit, out: Optional[Picture] = None, tag: Optional[int] = None) -> Optional[Picture]:
        """One unit in; its picture, or None when none came out. Raises DecodeError."""
    def flush(self, out: Optional[Picture] = None) -> FlushIterator:
        """The pictures still held at the end of the stream."""
    def close(self) -> None: ...
    def __enter__(self) -> "Decoder": ...
    def __exit__(self, *args: object) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def codec(self) -> str: ...
    @property
    def format(self) -> str: ...
    @property
    def size(self) -> Optional[Tuple[int, int]]: ...
    @property
    def picture_size(self) -> Optional[Tuple[int, int]]: ...
    @property
    def decoded_size(self) -> Optional[Tuple[int, int]]: ...
    @property
    def layout(self) -> str: ...
    @property
    def fields(self) -> bool: ...
    @property
    def deinterlace(self) -> bool: ...
    @property
    def threads(self) -> int: ...
    @property
    def thread_type(self) -> str: ...
    @property
    def channels(self) -> int: ...
    @property
    def picture_info(self) -> Optional[Dict[str, Any]]:
        """Facts of the picture the last call gave: tag, picture_type, key_picture, damage, ..."""
    drop_damaged: bool
    reduced: bool
    skip: SkipMode
    low_latency: bool

class UnitReader(Iterator[Tuple[bytes, Optional[int]]]):
    """A file's video units as the decoder takes them, with their pts."""

    def __iter__(self) -> "UnitReader": ...
    def __next__(self) -> Tuple[bytes, Optional[int]]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "UnitReader": ...
    def __exit__(self, *args: object) -> None: ...
    @property
    def codec(self) -> str: ...
    @property
    def size(self) -> Optional[Tuple[int, int]]: ...
    @property
    def time_base(self) -> Fraction: ...
    @property
    def ended_early(self) -> str: ...
    @property
    def damaged_packets(self) -> int: ...

def read_units(path: str) -> UnitReader:
    """The video units of a file or URL FFmpeg reads ("-": standard input)."""

def lock_scope() -> Optional[LockScope]: ...
def set_lock_scope(scope: LockScope) -> None: ...
def set_ffmpeg_log_level(level: int) -> None: ...
