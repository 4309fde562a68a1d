// vantordec for Python: a decoder of camera units into NumPy arrays, over the
// library's C interface, and a reader of a file's video units on the same
// input code as vantor-decode.
#include "unit_header.h"
#include "unit_reader.h"

#include "vantordec_c.h"

#include "picture_output.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// A unit the decoder refused, or a picture it could not make: raised as
// vantordec.DecodeError with the reason.
struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Puts the message in Python's error state, then throws the pybind11 exception that carries it out
// to the caller. Both steps touch the interpreter, so the calling thread must hold the GIL; code
// that runs without it collects a string and calls this afterwards. Being noreturn, it lets Lookup
// end without a return value.
[[noreturn]] void Raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// A buffer of the caller's, held for one call and given back with the GIL
// held (the object's destructor runs where the call's GIL is).
class HeldBuffer {
public:
    HeldBuffer() = default;
    // Copying is ruled out because two objects would then release the same Py_buffer.
    HeldBuffer(const HeldBuffer &) = delete;
    HeldBuffer &operator=(const HeldBuffer &) = delete;
    ~HeldBuffer() {
        if (m_held) PyBuffer_Release(&m_view);
    }
    // False, with Python's error set, when obj offers no such buffer.
    bool Take(PyObject *obj, int flags) {
        // On failure m_held stays false, so the destructor does not release a view that was not
        // obtained. Call it once per object: a second successful call would overwrite the first
        // view before it was released. Run uses a separate HeldBuffer for its second try for this
        // reason.
        if (PyObject_GetBuffer(obj, &m_view, flags) != 0) return false;
        m_held = true;
        return true;
    }
    // Until Take succeeds, the view is zero-initialised and its buf is null. Call relies on that
    // to tell that the caller gave no out array.
    const Py_buffer &View() const { return m_view; }
    // A byte buffer: one-byte items of unsigned, signed or char type.
    bool Bytes() const {
        const char *f = m_view.format;
        // Item size and format are both tested, since size alone would let through other one-byte
        // types: a NumPy bool array has itemsize 1 but format "?", and is refused below.
        if (m_view.itemsize != 1) return false;
        // Under the buffer protocol a missing format means unsigned bytes.
        if (!f) return true;
        // Steps over one byte-order mark, which means nothing for single bytes: "<B" becomes "B"
        // and passes. The later test of f[1] against 0 then refuses longer formats such as "BB".
        if (*f == '@' || *f == '=' || *f == '<' || *f == '>' || *f == '!') ++f;
        return (f[0] == 'B' || f[0] == 'b' || f[0] == 'c') && f[1] == 0;
    }

private:
    Py_buffer m_view{};
    bool m_held = false;
};

// One row of the tables that join the words used in Python to the library's constants. Lookup
// reads them from name to value and NameOf from value to name, so where two names share a value
// the first row wins on the way back.
struct NamedValue {
    const char *name;
    int value;
};

const NamedValue kFormats[] = {
    {"bgr24", VANTORDEC_BGR24}, {"rgba", VANTORDEC_RGBA}, {"rgb24", VANTORDEC_RGB24}, {"bgra", VANTORDEC_BGRA}};
// "bottom-up" is 0, the absence of layout bits, so a layout must be compared as a whole value and
// not tested bit by bit.
const NamedValue kLayouts[] = {{"top-down", VANTORDEC_FLAG_TOPDOWN},
                               {"bottom-up", 0},
                               {"mirror", VANTORDEC_FLAG_MIRROR},
                               {"top-down-mirror", VANTORDEC_FLAG_TOPDOWN_MIRROR}};
// "hevc" and "h265" are two spellings of one codec. Lookup accepts either, and CodecName takes its
// text from PyCodecName instead of this table.
const NamedValue kCodecs[] = {
    {"h264", PyCodecH264}, {"hevc", PyCodecH265}, {"h265", PyCodecH265}, {"mjpeg", PyCodecMjpeg}, {"mpeg4", PyCodecMpeg4}};
const NamedValue kThreadTypes[] = {{"frame", VANTORDEC_THREADS_FRAME}, {"slice", VANTORDEC_THREADS_SLICE}};
const NamedValue kScalers[] = {{"fast-bilinear", VANTORDEC_SCALER_FAST_BILINEAR},
                               {"bilinear", VANTORDEC_SCALER_BILINEAR},
                               {"bicubic", VANTORDEC_SCALER_BICUBIC}};
// The words say which pictures are decoded while the constants say what is skipped, so "all" goes
// with VANTORDEC_SKIP_NONE.
const NamedValue kSkipModes[] = {
    {"all", VANTORDEC_SKIP_NONE}, {"reference", VANTORDEC_SKIP_NON_REFERENCE}, {"key", VANTORDEC_SKIP_TO_KEY}};
const NamedValue kLockScopes[] = {{"global", VANTORDEC_LOCK_GLOBAL}, {"object", VANTORDEC_LOCK_OBJECT}};

// Turns an argument's word into its constant with an exact, case-sensitive match. Names passed
// over on the way are gathered, so a miss can list the whole table: scaler="x" gives ValueError
// with scaler="x" is not one of "fast-bilinear", "bilinear", "bicubic". Because it may raise, call
// it with the GIL held.
template <size_t N>
int Lookup(const NamedValue (&table)[N], const std::string &name, const char *what) {
    std::string known;
    for (const NamedValue &v : table) {
        if (name == v.name) return v.value;
        known += known.empty() ? "" : ", ";
        known += std::string("\"") + v.name + "\"";
    }
    Raise(PyExc_ValueError, std::string(what) + "=\"" + name + "\" is not one of " + known);
}

template <size_t N>
const char *NameOf(const NamedValue (&table)[N], int value) {
    for (const NamedValue &v : table)
        if (v.value == value) return v.name;
    // A printable fallback instead of null, because callers build a std::string straight from the
    // result.
    return "?";
}

using DecodeFunction = int (*)(vantordec *, int, const unsigned char *, unsigned long, unsigned char *,
                               unsigned short *, unsigned short *, unsigned char);

// Picks the library entry point for a codec. The four functions share one signature, which lets
// Call use a single call expression; a codec added to kCodecs needs its case here, or it would go
// to the H.264 function by default.
DecodeFunction DecodeFunctionFor(int codec) {
    switch (codec) {
    case PyCodecH265: return vantordec_hevc_decode;
    case PyCodecMjpeg: return vantordec_mjpeg_decode;
    case PyCodecMpeg4: return vantordec_mpeg4_decode;
    default: return vantordec_avc_decode;
    }
}

// The lock scope is one for the whole process and can change only while no
// decoder object exists; what this module last set or found.
std::mutex g_choiceMutex; // a decoder's choices and its creation, as one step
int g_lockScope = -1;     // -1: not known (another part of the process chose)

bool ChooseLockScope(int scope) {
    // g_lockScope moves only when the library agrees, so after a refusal it still holds the last
    // scope known here. After import this runs through LockScopeRefusal, whose callers hold
    // g_choiceMutex.
    if (vantordec_set_lock_scope(scope) != 1) return false;
    g_lockScope = scope;
    return true;
}

// The lock scope the environment asks for, as the library reads it when it
// loads; -1 when it asks for none (or for one the library refused).
int EnvironmentLockScope() {
    // Unset or empty counts as no choice, and the import then asks for per-object locks itself. A
    // word that is neither of the two is reported as global, so the import does not override it.
    const char *value = std::getenv("VANTORDEC_LOCK_SCOPE");
    if (!value || !*value) return -1;
    if (std::strcmp(value, "global") == 0) return VANTORDEC_LOCK_GLOBAL;
    if (std::strcmp(value, "object") == 0) return VANTORDEC_LOCK_OBJECT;
    return VANTORDEC_LOCK_GLOBAL; // refused: the library keeps its default
}

// The scaler of decoders made without scaler=: the one the environment
// chose for the process (VANTORDEC_SCALER, as the library reads it when it
// loads), else fast bilinear. Every decoder sets its scaler as it is made,
// so one made with scaler= does not change those made after it.
int g_defaultScaler = VANTORDEC_SCALER_FAST_BILINEAR;

// Runs once at import, so later changes to the variable have no effect on this module. A word that
// is not in kScalers leaves fast bilinear in place.
void ReadDefaultScaler() {
    const char *value = std::getenv("VANTORDEC_SCALER");
    if (!value) return;
    for (const NamedValue &v : kScalers)
        if (std::strcmp(value, v.name) == 0) g_defaultScaler = v.value;
}

// The negative case is handled apart from the table because -1 is this module's own mark for an
// unknown scope and not a library value.
std::string ScopeName(int scope) {
    return scope < 0 ? std::string("not known") : std::string("\"") + NameOf(kLockScopes, scope) + "\"";
}

// Empty when the scope is (now) as asked; else why it cannot be.
std::string LockScopeRefusal(int scope) {
    // The change is tried first, and a refusal is forgiven if the scope already is the wanted one.
    // So lock="object" works while other decoders exist, provided g_lockScope is already "object",
    // whereas lock="global" then gets the message below.
    if (ChooseLockScope(scope) || g_lockScope == scope) return std::string();
    return std::string("lock=\"") + NameOf(kLockScopes, scope) +
           "\": the lock scope is one for the whole process and can change only while no decoder "
           "exists; it is " + ScopeName(g_lockScope);
}

// A picture buffer from malloc, handed to NumPy as the array's memory.
py::array PictureArray(unsigned char *pixels, int width, int height, int channels) {
    // The capsule becomes the array's base object: NumPy keeps the memory without copying it, and
    // free runs once the last array or view on it is gone. The pixels must therefore come from
    // malloc, as m_scratch does.
    py::capsule owner(pixels, [](void *p) { std::free(p); });
    const py::ssize_t w = width, h = height, c = channels;
    // The strides describe tightly packed rows. A 640x360 picture with 3 channels has shape (360,
    // 640, 3) and strides (1920, 3, 1).
    return py::array(py::dtype::of<uint8_t>(), {h, w, c}, {w * c, c, py::ssize_t(1)}, pixels, owner);
}

// One library decoder together with the choices it was made with. Calls from Python pass through
// Decode or FlushOne into Run, which settles the picture size and the locks, and then into Call,
// which picks the buffer and calls the library. The handle, the sizes, the last picture's facts
// and the scratch buffer change under m_mutex.
class Decoder {
public:
    Decoder(const std::string &codec, const std::string &format, py::object size,
            const std::string &layout, bool fields, bool deinterlace, int threads,
            const std::string &threadType, std::optional<std::string> scaler,
            std::optional<std::string> lock, bool dropDamaged, bool reduced, const std::string &skip,
            bool lowLatency) {
        m_codec = Lookup(kCodecs, codec, "codec");
        m_colorSpace = Lookup(kFormats, format, "format");
        // The channel count follows from the format and sets the last dimension of the arrays as
        // well as the bytes per pixel in Call.
        m_channels = m_colorSpace == VANTORDEC_BGR24 || m_colorSpace == VANTORDEC_RGB24 ? 3 : 4;
        m_layout = Lookup(kLayouts, layout, "layout");
        // The layout is kept by itself in m_layout as well, because NameOf needs an exact match
        // and would not find a value that also carries the fields or deinterlace bits.
        m_flags = static_cast<unsigned char>(m_layout | (fields ? VANTORDEC_FLAG_FIELDS : 0) |
                                             (deinterlace ? VANTORDEC_FLAG_DEINTERLACE : 0));
        if (!size.is_none()) {
            py::tuple wh;
            try {
                // The conversion takes other sequences too, so size=[640, 360] works like (640,
                // 360). Something that cannot be iterated makes Python raise its own error, which
                // is replaced by one that names the argument.
                wh = py::tuple(size);
            } catch (const py::error_already_set &) {
                Raise(PyExc_TypeError, "size must be None or a (width, height) pair");
            }
            if (wh.size() != 2) Raise(PyExc_TypeError, "size must be None or a (width, height) pair");
            const long w = wh[0].cast<long>(), h = wh[1].cast<long>();
            // The upper bound is that of unsigned short, the type in which Call passes width and
            // height to the library. Checking the long values first also makes the casts to int
            // below lossless.
            if (w < 1 || h < 1 || w > 65535 || h > 65535)
                Raise(PyExc_ValueError, "size=(" + std::to_string(w) + ", " + std::to_string(h) +
                                            "): width and height must be 1 to 65535");
            // Two sides that are each in range can still make too large a picture in the chosen
            // format, so the pair is checked as well. With a fixed size, Run does not repeat this
            // check.
            CheckSize(int(w), int(h));
            m_fixedSize = true;
            m_width = int(w);
            m_height = int(h);
        }
        if (threads < 1 || threads > 16)
            Raise(PyExc_ValueError, "threads=" + std::to_string(threads) + " is not 1 to 16");
        m_threads = threads;
        m_threadType = Lookup(kThreadTypes, threadType, "thread_type");
        // A value is set even when the caller named none, since the library's scaler choice is
        // process-wide and would otherwise remain that of the decoder made before.
        const int scalerValue = scaler ? Lookup(kScalers, *scaler, "scaler") : g_defaultScaler;
        const int scope = lock ? Lookup(kLockScopes, *lock, "lock") : -1;

        // The library's choices are for objects made afterwards: made and
        // chosen in one step, so two threads making decoders do not mix
        // their choices. Without the GIL: the object's constructor may wait
        // for the call lock.
        std::string refusal;
        {
            // Declared before the lock guard so that the two are undone in reverse: g_choiceMutex
            // is released first and the GIL taken back after. The other order could leave one
            // thread holding the mutex while it waits for the GIL, and another the reverse.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> guard(g_choiceMutex);
            // The scope has to come before vantordec_create, since it can change only while no
            // decoder exists, and this one would count. Each later step runs only while refusal is
            // still empty, so the first reason is the one reported.
            if (scope >= 0) refusal = LockScopeRefusal(scope);
            if (refusal.empty() && vantordec_set_decoder_threads(m_threads, m_threadType) != 1)
                refusal = "the library refused threads=" + std::to_string(m_threads);
            if (refusal.empty() && vantordec_set_scaler(scalerValue) != 1)
                refusal = std::string("the library refused scaler=\"") + NameOf(kScalers, scalerValue) + "\"";
            if (refusal.empty() && (vantordec_create(&m_handle) != 1 || !m_handle))
                refusal = "out of memory for a decoder";
        }
        if (!refusal.empty()) Raise(PyExc_ValueError, refusal);
        SetDropDamaged(dropDamaged);
        SetReduced(reduced);
        SetSkip(skip);
        SetLowLatency(lowLatency);
    }

    ~Decoder() { Close(); }

    // One of the object's own choices, from its next call on: fn's result
    // must be 1.
    void SetObjectChoice(int (*fn)(vantordec *, int), int value, const std::string &what) {
        // Stays -1 when the handle is null, so a closed decoder ends in the same error as a
        // refusal by the library.
        int result = -1;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_handle) result = fn(m_handle, value);
        }
        // Closed() takes m_mutex itself and std::mutex is not recursive, so this test has to stand
        // outside the block that locks it.
        if (result != 1) Raise(PyExc_ValueError, "the decoder refused " + what + (Closed() ? ": it is closed" : ""));
    }

    void SetDropDamaged(bool drop) {
        SetObjectChoice(vantordec_set_damage_policy, drop ? 1 : 0,
                        std::string("drop_damaged=") + (drop ? "True" : "False"));
        m_dropDamaged = drop;
    }
    bool DropDamaged() const { return m_dropDamaged; }

    // The facts of the picture the last decode() or flush step gave, as a dict.
    py::object PictureInfo() {
        VANTORDEC_PICTURE_INFO i;
        {
            // Only the copy is made under the mutex; the dict is built from it afterwards, so a
            // decode on another thread cannot change the facts halfway. Waiting here with the GIL
            // held comes to an end because Run and Close let go of the mutex before they take the
            // GIL back.
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_hasInfo) return py::none();
            i = m_info;
        }
        static const char *const kTypes[] = {"unknown", "I", "P", "B", "other"};
        static const char *const kRanges[] = {"unknown", "limited", "full"};
        py::dict d;
        d["tag"] = i.llTag;
        d["codec"] = i.nCodec == VANTORDEC_CODEC_H264   ? "h264"
                     : i.nCodec == VANTORDEC_CODEC_H265 ? "hevc"
                     : i.nCodec == VANTORDEC_CODEC_MJPEG ? "mjpeg"
                     : i.nCodec == VANTORDEC_CODEC_MPEG4 ? "mpeg4"
                                                         : "unknown";
        // The range test guards the index into kTypes, so a value outside 0 to 4 becomes "unknown"
        // instead of reading past the table. The colour range below is treated alike for 0 to 2.
        d["picture_type"] = i.nPictureType >= 0 && i.nPictureType <= 4 ? kTypes[i.nPictureType] : "unknown";
        d["key_picture"] = bool(i.bKeyPicture);
        d["recovery_point"] = bool(i.bRecoveryPoint);
        d["damage"] = i.nDamage;
        d["interlaced"] = bool(i.bInterlaced);
        d["top_field_first"] = bool(i.bTopFieldFirst);
        d["decoded_size"] = py::make_tuple(i.nDecodedWidth, i.nDecodedHeight);
        d["written_size"] = py::make_tuple(i.nWrittenWidth, i.nWrittenHeight);
        d["sample_aspect_ratio"] = py::make_tuple(i.nSarNum, i.nSarDen);
        d["color_matrix"] = i.nColorMatrix;
        d["color_range"] = i.nColorRange >= 0 && i.nColorRange <= 2 ? kRanges[i.nColorRange] : "unknown";
        d["bit_depth"] = i.nBitDepth;
        d["chroma_format"] = i.nChromaFormat;
        d["filtered"] = bool(i.bFiltered);
        d["units_not_shown"] = i.nUnitsNotShown;
        return std::move(d);
    }
    void SetReduced(bool on) {
        SetObjectChoice(vantordec_set_reduced_decoding, on ? 1 : 0,
                        std::string("reduced=") + (on ? "True" : "False"));
        m_reduced = on;
    }
    bool Reduced() const { return m_reduced; }
    void SetSkip(const std::string &skip) {
        // The word is checked before the library is asked, so a wrong one raises the error that
        // lists the choices and leaves both the decoder and m_skip unchanged.
        const int mode = Lookup(kSkipModes, skip, "skip");
        SetObjectChoice(vantordec_set_skip_mode, mode, "skip=\"" + skip + "\"");
        m_skip = mode;
    }
    std::string Skip() const { return NameOf(kSkipModes, m_skip); }

    void SetLowLatency(bool on) {
        SetObjectChoice(vantordec_set_latency_mode, on ? VANTORDEC_LATENCY_LEAST : VANTORDEC_LATENCY_NO_LOSS,
                        std::string("low_latency=") + (on ? "True" : "False"));
        m_lowLatency = on;
    }
    bool LowLatency() const { return m_lowLatency; }

    // Takes the mutex, so a decode running on another thread finishes before the handle and the
    // scratch buffer go. The handle is passed by address; a null m_handle is what Run,
    // SetObjectChoice and Closed take as closed. Arrays already returned are untouched, because
    // Call gave up their memory when it handed them over.
    void Close() {
        py::gil_scoped_release release; // a destroy waits for the object's lock
        std::lock_guard<std::mutex> guard(m_mutex);
        vantordec_destroy(&m_handle);
        std::free(m_scratch);
        m_scratch = nullptr;
        m_scratchBytes = 0;
    }

    py::object Decode(py::handle unit, py::handle out, std::optional<long long> tag) {
        // Lives until Run has returned, which keeps the caller's bytes in place while the GIL is
        // released. A bytearray, for example, cannot be resized while a buffer of it is held.
        HeldBuffer input;
        // The contiguity flag is needed because the library receives one pointer and a length, so
        // an array with gaps, such as a[::2], is refused. The format flag makes the exporter state
        // its item type, which Bytes() checks.
        if (!input.Take(unit.ptr(), PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) || !input.Bytes()) {
            // Drops the exporter's own error, if there was one, in favour of the message below.
            // When Take succeeded but the items are not bytes, there is nothing to clear.
            PyErr_Clear();
            Raise(PyExc_TypeError, std::string("unit must be bytes, bytearray, memoryview or a "
                                               "C-contiguous uint8 array, not ") +
                                       Py_TYPE(unit.ptr())->tp_name);
        }
        const auto *data = static_cast<const unsigned char *>(input.View().buf);
        const auto length = static_cast<unsigned long>(input.View().len);
        return Run(data, length, out, false, tag);
    }

    // One flush step: Run gets no data and no tag, and pictures are written at the size already
    // known. None means that no picture came out, which FlushIterator takes as the end.
    py::object FlushOne(py::handle out) { return Run(nullptr, 0, out, true, std::nullopt); }

    bool Closed() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return !m_handle;
    }

    py::object PictureSize() {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Zero is the mark for a size not known yet, which holds from creation without size= until
        // Run has read a usable header.
        if (!m_width || !m_height) return py::none();
        return py::make_tuple(m_width, m_height);
    }

    py::object DecodedSize() {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_decodedWidth) return py::none();
        return py::make_tuple(m_decodedWidth, m_decodedHeight);
    }

    py::object FixedSize() const {
        // Reads the members without the mutex: once m_fixedSize is set, Run no longer writes the
        // width and height, so they keep the constructor's values.
        return m_fixedSize ? py::object(py::make_tuple(m_width, m_height)) : py::object(py::none());
    }
    std::string CodecName() const { return PyCodecName(m_codec); }
    std::string FormatName() const { return NameOf(kFormats, m_colorSpace); }
    std::string LayoutName() const { return NameOf(kLayouts, m_layout); }
    bool Fields() const { return m_flags & VANTORDEC_FLAG_FIELDS; }
    bool Deinterlace() const { return m_flags & VANTORDEC_FLAG_DEINTERLACE; }
    int Threads() const { return m_threads; }
    std::string ThreadType() const { return NameOf(kThreadTypes, m_threadType); }
    int Channels() const { return m_channels; }

private:
    void CheckSize(int w, int h) const {
        std::string error;
        if (CheckPictureSize(w, h, static_cast<enum _COLOR_SPACE>(m_colorSpace), &error) < 0)
            Raise(PyExc_ValueError, "size too large: " + error);
    }

    // One decode (data) or flush call. The caller's out is checked with the
    // GIL held; the size is learnt and the call made without it, under the
    // object's own mutex (never waited for while holding the GIL).
    py::object Run(const unsigned char *data, unsigned long length, py::handle out, bool flush,
                   std::optional<long long> tag) {
        HeldBuffer target;
        if (!out.is_none()) {
            // A failed request may mean a read-only array or an object of the wrong kind. Asking
            // again without the writable flag tells them apart, giving ValueError for the first
            // and TypeError for the second.
            if (!target.Take(out.ptr(), PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) {
                PyErr_Clear();
                HeldBuffer readable;
                if (readable.Take(out.ptr(), PyBUF_C_CONTIGUOUS | PyBUF_FORMAT))
                    Raise(PyExc_ValueError, "out is read-only");
                PyErr_Clear();
                Raise(PyExc_TypeError, "out must be a writable C-contiguous uint8 array");
            }
            if (!target.Bytes()) Raise(PyExc_TypeError, "out must have dtype uint8");
        }

        // Two strings carry the outcome across the section without the GIL, and which one is
        // filled decides the Python exception type.
        std::string failure;  // raised as DecodeError
        std::string misfit;   // out does not fit: ValueError
        unsigned char *picture = nullptr;
        int result = 0, written = 0, w = 0, h = 0;
        {
            // As in the constructor, the order of these two lines makes the mutex go before the
            // GIL comes back. The mutex is held through the library call, so calls on one decoder
            // run one at a time while other decoders' threads go on.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_handle) {
                misfit = "the decoder is closed";
            } else {
                // Without size=, each unit's header is looked at before decoding, because the
                // library needs a buffer of the right size beforehand. If a 1920x1080 stream turns
                // to 1280x720, the members change with the unit whose header says so; units
                // without a readable header keep the last size.
                if (!flush && !m_fixedSize) {
                    const UnitHeader header = ReadUnitHeader(m_codec, data, length);
                    if (header.readable) {
                        std::string error;
                        // A stream can announce any size its header can express, so the check
                        // comes before memory is allocated for it. On failure the old size stays
                        // and the unit is not passed to the library.
                        if (CheckPictureSize(header.width, header.height,
                                             static_cast<enum _COLOR_SPACE>(m_colorSpace), &error) < 0) {
                            failure = "size too large: the stream's pictures are " +
                                      std::to_string(header.width) + "x" + std::to_string(header.height) +
                                      ": " + error + "; give a smaller size=";
                        } else {
                            m_width = header.width;
                            m_height = header.height;
                        }
                    }
                }
                // Copied while the mutex is held. The array is built after it is released, when
                // another thread's decode may already have changed m_width and m_height for a
                // later picture.
                w = m_width;
                h = m_height;
                // The tag goes into the decoder just before the unit it belongs to, under the same
                // hold of the mutex, so another thread's unit cannot slip in between and take it.
                if (tag && vantordec_set_unit_tag(m_handle, *tag) != 1)
                    failure = "the decoder could not take the unit's tag";
                if (failure.empty())
                    Call(data, length, flush, target, &picture, &result, &written, &failure, &misfit);
            }
        }
        // With the GIL back, errors can be raised. A closed decoder and an ill-fitting out both
        // arrive as ValueError.
        if (!misfit.empty()) Raise(PyExc_ValueError, misfit);
        if (!failure.empty()) {
            std::free(picture);
            throw DecodeFailure(failure);
        }
        // The call succeeded but wrote no picture, for instance because the decoder is holding it
        // back. That is None and not an error, and free accepts the null pointer.
        if (result != 1 || written != 1) {
            std::free(picture);
            return py::none();
        }
        // Returns the caller's own object with a new reference, not a fresh array over the same
        // memory.
        if (!out.is_none()) return py::reinterpret_borrow<py::object>(out);
        return PictureArray(picture, w, h, m_channels);
    }

    // Under m_mutex, without the GIL.
    void Call(const unsigned char *data, unsigned long length, bool flush, const HeldBuffer &target,
              unsigned char **picture, int *result, int *written, std::string *failure,
              std::string *misfit) {
        const bool known = m_width > 0 && m_height > 0;
        // Before the size is known the decoder is given a small buffer: it
        // writes nothing into it before the header that tells the size.
        const int w = known ? m_width : 16, h = known ? m_height : 16;
        const size_t bytes = size_t(w) * size_t(h) * size_t(m_channels);
        unsigned char *dst = nullptr;
        // The caller's array can be measured only against a known size; until then the scratch
        // buffer takes its place.
        if (target.View().buf && known) {
            const Py_buffer &v = target.View();
            // The height comes first, as in NumPy: for 640x360 in bgr24 the array must be (360,
            // 640, 3), and (640, 360, 3) is refused. The contiguity flag used in Run makes the
            // exporter fill in shape. Returning here comes before the decode or flush call, so the
            // unit has not been decoded.
            if (v.ndim != 3 || v.shape[0] != h || v.shape[1] != w || v.shape[2] != m_channels) {
                std::string shape = "(";
                for (int i = 0; i < v.ndim; ++i) shape += (i ? ", " : "") + std::to_string(v.shape[i]);
                *misfit = "out has shape " + shape + (v.ndim == 1 ? ",)" : ")") + "; the picture needs (" +
                          std::to_string(h) + ", " + std::to_string(w) + ", " + std::to_string(m_channels) + ")";
                return;
            }
            dst = static_cast<unsigned char *>(v.buf);
        } else {
            // The buffer only grows, so a larger one left from an earlier size is used again. Its
            // contents need not survive, hence free and malloc instead of realloc. If malloc
            // fails, the byte count becomes 0 and the next call tries again.
            if (m_scratchBytes < bytes) {
                std::free(m_scratch);
                m_scratch = static_cast<unsigned char *>(std::malloc(bytes));
                m_scratchBytes = m_scratch ? bytes : 0;
                if (!m_scratch) {
                    *failure = "out of memory for a " + std::to_string(w) + "x" + std::to_string(h) + " picture";
                    return;
                }
            }
            dst = m_scratch;
        }
        // Passed by address and read back after the call: they go in as the size to write and,
        // when a picture was written, come out as its decoded size, which decoded_size reports.
        unsigned short cw = static_cast<unsigned short>(w), ch = static_cast<unsigned short>(h);
        *result = flush ? vantordec_flush(m_handle, m_colorSpace, dst, &cw, &ch, m_flags)
                        : DecodeFunctionFor(m_codec)(m_handle, m_colorSpace, data, length, dst, &cw, &ch, m_flags);
        *written = *result == 1 ? vantordec_picture_written(m_handle) : 0;
        // The struct's size is filled in before the library is asked to write to it.
        m_info.cbSize = sizeof m_info;
        // A call that reaches this line without giving a picture clears the flag, so picture_info
        // becomes None instead of showing the facts of an earlier picture.
        m_hasInfo = *written == 1 && vantordec_get_picture_info(m_handle, &m_info) == 1;
        if (*written == 1) {
            m_decodedWidth = cw;
            m_decodedHeight = ch;
            if (!known) {
                *failure = "a picture came out before the stream gave its size; give size=(width, height)";
                return;
            }
            // Clearing the members passes ownership to Run and from there to the array, so the
            // next picture gets new memory and cannot overwrite one the caller still has. When the
            // picture went into out, dst differs and the scratch buffer stays for later.
            if (dst == m_scratch) { // the array takes the buffer over
                *picture = m_scratch;
                m_scratch = nullptr;
                m_scratchBytes = 0;
            }
        }
        if (*result < 0) {
            *failure = flush ? std::string("the decoder could not give out a held picture")
                             : RefusalReason(m_codec, data, length);
        } else if (*result == 0 && !flush) {
            // A result of 0 may just mean that the decoder is waiting, so the unit is examined for
            // signs of another codec. Without this, feeding the wrong kind of stream would return
            // None for unit after unit with no explanation.
            if (const char *other = ForeignCodec(m_codec, data, length))
                *failure = std::string("the unit is ") + other + ", not " + PyCodecName(m_codec) +
                           " as this decoder was made for";
        }
        if (!target.View().buf || known) return;
        // out was given but the size is still unknown: nothing was written.
    }

    // Guards the handle, the sizes, the picture facts and the scratch buffer. Python code must not
    // be run while holding it without the GIL, and Closed, PictureInfo and the size getters lock
    // it themselves, so do not call them with it held.
    std::mutex m_mutex;
    vantordec *m_handle = nullptr;
    int m_codec = PyCodecH264;
    int m_colorSpace = VANTORDEC_BGR24;
    int m_channels = 3;
    int m_layout = VANTORDEC_FLAG_TOPDOWN;
    unsigned char m_flags = VANTORDEC_FLAG_TOPDOWN;
    int m_threads = 1;
    int m_threadType = VANTORDEC_THREADS_FRAME;
    bool m_dropDamaged = false;
    VANTORDEC_PICTURE_INFO m_info{}; // the last written picture's, when m_hasInfo
    bool m_hasInfo = false;
    bool m_reduced = false;
    int m_skip = VANTORDEC_SKIP_NONE;
    bool m_lowLatency = false;
    bool m_fixedSize = false;
    int m_width = 0, m_height = 0; // the size pictures are written at; 0 until known
    int m_decodedWidth = 0, m_decodedHeight = 0;
    unsigned char *m_scratch = nullptr; // the next picture's buffer, kept while none comes out
    size_t m_scratchBytes = 0;
};

// The pictures a decoder still holds, one flush call each.
class FlushIterator {
public:
    FlushIterator(py::object decoder, py::object out) : m_decoder(std::move(decoder)), m_out(std::move(out)) {}
    py::object Next() {
        // The end is remembered, so further steps keep stopping without another flush call, even
        // if the decoder has been given new units since.
        if (m_done) throw py::stop_iteration();
        // The decoder is looked up again at each step and may have been closed in between;
        // FlushOne then raises ValueError instead of ending the loop quietly.
        py::object picture = m_decoder.cast<Decoder &>().FlushOne(m_out);
        if (picture.is_none()) {
            m_done = true;
            throw py::stop_iteration();
        }
        return picture;
    }

private:
    // A Python reference and not a C++ pointer, so the decoder lives at least as long as the
    // iterator, even in a loop over a decoder that has no other name.
    py::object m_decoder;
    py::object m_out;
    bool m_done = false;
};

// The help text for the class. Its signature and defaults are typed by hand, so a change to the
// py::arg defaults in the binding has to be repeated here.
const char kDecoderDoc[] = R"doc(A decoder of one camera stream into NumPy arrays.

Decoder(codec="h264", format="bgr24", size=None, layout="top-down",
        fields=False, deinterlace=False, threads=1, thread_type="frame",
        scaler=None, lock=None, drop_damaged=False, reduced=False, skip="all",
        low_latency=False)

codec        "h264", "hevc" (or "h265"), "mjpeg" or "mpeg4": the units decode()
             takes. read_units(path).codec names a file's.
format       "bgr24" (OpenCV's order), "rgb24", "bgra" or "rgba": pictures have
             shape (height, width, 3) or (height, width, 4), dtype uint8.
size         None: the stream's own size, learnt from its headers (and
             followed when it changes: with frame threads the few pictures
             still in flight at a change come out at the new size); or
             (width, height): every picture is scaled to it.
layout       "top-down" (as NumPy and OpenCV hold images), "bottom-up" (as a
             Windows DIB), "mirror" (bottom-up, each row mirrored) or
             "top-down-mirror".
fields       interleave the upper and lower halves of each picture as two
             fields (for field-stacked cameras).
deinterlace  run the deinterlacing filter: for field-stacked pictures it
             rebuilds the lower field where the scene moves. The filter runs
             one picture behind: the first picture comes twice, unfiltered
             and then filtered.
threads      decoder threads for this stream, 1 to 16.
thread_type  with threads > 1: "frame" (pictures come out threads-1 calls
             later; flush() takes out the last) or "slice".
scaler       how pictures are scaled and converted: "fast-bilinear",
             "bilinear" or "bicubic" (as FFmpeg's tools); None: fast bilinear,
             or what VANTORDEC_SCALER says.
drop_damaged withhold damaged pictures: one the decoder found errors in,
             concealed, or decoded from a damaged reference until the next
             key picture (picture_info["units_not_shown"] counts them).
reduced      Motion JPEG and MPEG-4 pictures asked for (size=) at half their
             size or less are decoded at 1/2, 1/4 or 1/8 of it and scaled:
             far less work for many small pictures, slightly other pictures.
             Settable later.
skip         "all" pictures (the default), "reference" pictures only (no
             non-reference H.264/H.265 pictures, no MPEG-4 B-VOPs), or "key"
             pictures only (IDR/recovery points, intra pictures, I-VOPs,
             every JPEG); a skipped unit gives None. Settable later.
low_latency  for H.264 streams whose SPS says nothing about reordering:
             each picture on its own call until the stream shows
             reordering, and a picture that comes too late is dropped
             instead of written late. Settable later.
lock         None, "object" or "global". Decoders made in this package
             exclude each other only per object (each has its own lock), so N
             threads decode N streams on N cores: the package chooses "object"
             when it is imported, unless VANTORDEC_LOCK_SCOPE says otherwise.
             "global" asks for the library's shared lock (one decode call at a
             time in every process of the user). The scope is one for the
             whole process and can change only while no decoder exists
             (else ValueError).

The decoder's threads and scaler are the library's process-wide choices for
objects made afterwards: a Decoder sets both as it is made (so they also hold
for decoder objects that other code of the process makes after it).
Each decode() and flush() call runs without the GIL.
Errors: ValueError or TypeError for bad arguments, DecodeError (with the
reason) for a unit the decoder refused.)doc";

const char kDecodeDoc[] = R"doc(decode(unit, out=None, tag=None) -> numpy.ndarray or None

Decodes one unit: an H.264 or H.265 access unit (Annex B), one JPEG picture,
or one MPEG-4 VOP, as bytes, bytearray, memoryview or a C-contiguous uint8
array (not copied). Returns the picture, shape (height, width, channels), or
None when no picture came out of this unit (the decoder waits for a unit with
a sequence parameter set or VOL header, holds the picture back for
reordering or frame threads, or the filter keeps it one call). With out= the
picture is written into that writable C-contiguous uint8 array of the
picture's shape, which is returned. Raises DecodeError with the reason when
the decoder refuses the unit (a header that cannot be read, a picture larger
than the codec allows, data of another codec, damaged data); the decoder
goes on with the next unit. tag (an int) goes with the unit and comes out
with its picture, whenever that is written, as picture_info["tag"]; without
it a unit carries its call's number on the decoder (1, 2, ...).)doc";

const char kFlushDoc[] = R"doc(flush(out=None) -> iterator of numpy.ndarray

The pictures the decoder still holds at the end of a stream (reordering,
decoder threads, the filter's last picture), one per step. Once it is
exhausted the decoder takes a new stream, which starts at its first sequence
parameter set (or VOL header). With out= each picture is written into out.)doc";

} // namespace

// The name given here must match the extension file's module name, or Python cannot find its init
// function. The steps inside run once at import, and the lock scope and the scaler are settled
// before Python can make a Decoder through this module.
PYBIND11_MODULE(_vantordec, m) {
    m.doc() = "vantordec: camera video (H.264, H.265, Motion JPEG, MPEG-4 Part 2) into NumPy arrays";
    // Static because the translator below captures nothing and still needs the exception object
    // after this function has returned. On the Python side DecodeError derives from RuntimeError.
    static py::exception<DecodeFailure> decodeError(m, "DecodeError", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Exceptions of other types are not caught here and leave the translator, upon which
            // pybind11 offers them to its other translators.
            if (p) std::rethrow_exception(p);
        } catch (const DecodeFailure &e) {
            PyErr_SetString(decodeError.ptr(), e.what());
        }
    });
    decodeError.doc() = "A unit the decoder refused, or a picture it could not make; str() says why.";

    // Each decoder its own lock, so threads decode streams side by side;
    // unless the environment chose, or decoders of another part of the
    // process already exist.
    {
        // If the environment chose, the scope is just recorded, as the library has read the
        // variable itself. Otherwise per-object locks are requested, and a refusal is not an
        // error: g_lockScope then stays -1 and lock_scope() returns None.
        const int wanted = EnvironmentLockScope();
        if (wanted >= 0)
            g_lockScope = wanted;
        else
            ChooseLockScope(VANTORDEC_LOCK_OBJECT);
    }

    ReadDefaultScaler();
    m.attr("__version__") = vantordec_version();

    // No call guard releases the GIL for whole methods, because they handle Python objects before
    // and after the library call and release it themselves in between. The defaults here are the
    // ones in force. __exit__ returns None, so an exception raised inside a with block goes on to
    // the caller.
    py::class_<Decoder>(m, "Decoder", kDecoderDoc)
        .def(py::init<const std::string &, const std::string &, py::object, const std::string &, bool, bool, int,
                      const std::string &, std::optional<std::string>, std::optional<std::string>, bool, bool,
                      const std::string &, bool>(),
             py::arg("codec") = "h264", py::arg("format") = "bgr24", py::arg("size") = py::none(),
             py::arg("layout") = "top-down", py::arg("fields") = false, py::arg("deinterlace") = false,
             py::arg("threads") = 1, py::arg("thread_type") = "frame", py::arg("scaler") = py::none(),
             py::arg("lock") = py::none(), py::arg("drop_damaged") = false, py::arg("reduced") = false,
             py::arg("skip") = "all", py::arg("low_latency") = false)
        .def("decode", &Decoder::Decode, py::arg("unit"), py::arg("out") = py::none(),
             py::arg("tag") = py::none(), kDecodeDoc)
        .def(
            "flush",
            [](py::object self, py::object out) { return FlushIterator(std::move(self), std::move(out)); },
            py::arg("out") = py::none(), kFlushDoc)
        .def("close", &Decoder::Close, "Releases the decoder; later calls raise ValueError.")
        .def("__repr__",
             [](Decoder &d) {
                 // Shows the size asked for, so a decoder that follows its stream prints size=None
                 // even after the stream's size is known.
                 py::object size = d.FixedSize();
                 return "<vantordec.Decoder codec=" + d.CodecName() + " format=" + d.FormatName() +
                        " size=" + std::string(py::str(size)) + " layout=" + d.LayoutName() +
                        " threads=" + std::to_string(d.Threads()) + (d.Closed() ? " closed" : "") + ">";
             })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Decoder &d, py::args) { d.Close(); })
        .def_property_readonly("closed", &Decoder::Closed)
        .def_property_readonly("codec", &Decoder::CodecName)
        .def_property_readonly("format", &Decoder::FormatName)
        .def_property_readonly("size", &Decoder::FixedSize, "The size asked for, or None (the stream's own).")
        .def_property_readonly("picture_size", &Decoder::PictureSize,
                               "(width, height) pictures are written at now, or None before the stream said.")
        .def_property_readonly("decoded_size", &Decoder::DecodedSize,
                               "(width, height) of the last picture as decoded, before scaling, or None.")
        .def_property_readonly("layout", &Decoder::LayoutName)
        .def_property_readonly("fields", &Decoder::Fields)
        .def_property_readonly("deinterlace", &Decoder::Deinterlace)
        .def_property_readonly("threads", &Decoder::Threads)
        .def_property_readonly("thread_type", &Decoder::ThreadType)
        .def_property_readonly("channels", &Decoder::Channels)
        .def_property("drop_damaged", &Decoder::DropDamaged, &Decoder::SetDropDamaged,
                      "Withhold damaged pictures (and those decoded from them until the next key "
                      "picture); settable, from the next call on.")
        .def_property_readonly("picture_info", &Decoder::PictureInfo,
                               "Facts of the picture the last decode() or flush step gave (a dict: tag, "
                               "picture_type, key_picture, damage, interlaced, decoded_size, ...), or None.")
        .def_property("reduced", &Decoder::Reduced, &Decoder::SetReduced,
                      "Reduced-size decoding of Motion JPEG and MPEG-4 pictures asked for at half "
                      "their size or less; settable.")
        .def_property("skip", &Decoder::Skip, &Decoder::SetSkip,
                      "Which pictures are decoded: \"all\", \"reference\" or \"key\"; settable, from the "
                      "next call on.")
        .def_property("low_latency", &Decoder::LowLatency, &Decoder::SetLowLatency,
                      "Least delay for H.264 streams that say nothing about reordering; settable.");

    // The iterator returns itself from __iter__, and nothing is taken out of the decoder until the
    // first step: calling flush() without looping over the result leaves the held pictures where
    // they are.
    py::class_<FlushIterator>(m, "FlushIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &FlushIterator::Next);

    BindUnitReader(m);

    m.def(
        "lock_scope", []() -> py::object {
            // Becomes None when the import could neither read a scope from the environment nor set
            // one, and no later choice has succeeded.
            if (g_lockScope < 0) return py::none();
            return py::str(NameOf(kLockScopes, g_lockScope));
        },
        "The lock scope decoders are made with: \"object\", \"global\", or None when not known.");
    m.def(
        "set_lock_scope",
        [](const std::string &scope) {
            // Comes before the GIL is released, since a wrong word raises from inside Lookup.
            const int value = Lookup(kLockScopes, scope, "lock");
            std::string refusal;
            {
                // The GIL is given up before waiting for g_choiceMutex, which a thread making a
                // decoder may hold for a while; other Python threads can run meanwhile.
                py::gil_scoped_release release;
                std::lock_guard<std::mutex> guard(g_choiceMutex);
                refusal = LockScopeRefusal(value);
            }
            if (!refusal.empty()) Raise(PyExc_ValueError, refusal);
        },
        py::arg("scope"),
        "Chooses \"object\" (each decoder its own lock) or \"global\" (one lock for every decoder of "
        "every process of the user); ValueError while a decoder exists.");
    m.def(
        "set_ffmpeg_log_level",
        [](int level) {
            // The library judges the level, and any result but 1 becomes a ValueError that quotes
            // the number given.
            if (vantordec_set_ffmpeg_log_level(level) != 1)
                Raise(PyExc_ValueError, "level=" + std::to_string(level) +
                                            " is not one of FFmpeg's AV_LOG_ levels (-8, 0, 8, 16, ..., 56)");
        },
        py::arg("level"),
        "How much of FFmpeg's own messages decoders made afterwards let through (AV_LOG_ levels: -8 "
        "quiet, the default, 16 error, 24 warning, 32 info, ...).");
}
