/*
 * Gives Python an iterator over the video units of a file or URL. UnitReader opens the input in
 * its constructor and copies the codec, size and time base, so these stay readable after Close and
 * need no lock. Next reads packets until one yields a unit that is not empty, then returns its
 * bytes and pts. Reading runs without the GIL but under m_mutex, which also guards closing and the
 * two reports on the input's state.
 */
#include "unit_reader.h"

#include "codec_choice.h"
#include "input_file.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Needs the GIL, since it sets the Python error that error_already_set then picks up. Callers
// therefore leave their gil_scoped_release block first.
[[noreturn]] void Raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// A file's (or URL's) video units through vantor-decode's input code.
class UnitReader {
public:
    explicit UnitReader(const std::string &path) {
        std::string error;
        int ret;
        {
            // Opening can block on a slow source, so other Python threads may run meanwhile. error
            // and ret live outside the block because the exception is raised after the GIL is
            // back.
            py::gil_scoped_release release;
            ret = OpenInputFile(&m_in, path.c_str(), &error);
        }
        if (ret < 0) {
            // A constructor that throws gets no destructor call, so whatever was opened so far is
            // released here.
            CloseInputFile(&m_in);
            Raise(PyExc_OSError, error.empty() ? "cannot open " + path : error);
        }
        m_open = true;
        const AVStream *stream = m_in.format->streams[m_in.streamIndex];
        m_codec = CodecLabel(m_in.codec);
        m_width = stream->codecpar->width;
        m_height = stream->codecpar->height;
        m_timeBase = stream->time_base;
    }
    ~UnitReader() { Close(); }

    void Close() {
        std::lock_guard<std::mutex> guard(m_mutex);
        // m_open makes closing repeatable: close(), __exit__ and the destructor may follow one
        // another on the same reader.
        if (m_open) CloseInputFile(&m_in);
        m_open = false;
    }

    py::tuple Next() {
        std::string unit;
        int64_t pts = AV_NOPTS_VALUE;
        std::string error;
        int ret = 0;
        {
            // The order of these two lines matters. The guard is destroyed first, so the mutex is
            // free before this thread waits for the GIL; the other way round it could deadlock
            // with Close, which waits for the mutex while holding the GIL.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> guard(m_mutex);
            // A closed reader ends the iteration with StopIteration instead of raising an error.
            if (!m_open) {
                ret = 0;
            } else {
                // Packets without a unit in them (an empty H.264 packet) are
                // passed over: they are nothing to decode.
                for (;;) {
                    ret = ReadAccessUnit(&m_in, &error);
                    if (ret <= 0) break;
                    AVPacket *pkt = m_in.packet;
                    const PreparedAccessUnit au = PrepareUnit(m_in.codec, pkt->data, size_t(pkt->size), &m_scratch);
                    if (au.size == 0) continue;
                    // Copied while the lock is held, because the packet and m_scratch are shared
                    // with the next call, which may come from another thread.
                    unit.assign(reinterpret_cast<const char *>(au.data), au.size);
                    pts = pkt->pts;
                    break;
                }
            }
        }
        if (ret < 0) Raise(PyExc_OSError, error);
        if (ret == 0) throw py::stop_iteration();
        // The missing value is tested by its marker, so a pts of 0 is passed on as a real time.
        py::object p = pts == AV_NOPTS_VALUE ? py::object(py::none()) : py::object(py::int_(pts));
        return py::make_tuple(py::bytes(unit), p);
    }

    std::string Codec() const { return m_codec; }
    py::object Size() const {
        if (m_width <= 0 || m_height <= 0) return py::none();
        return py::make_tuple(m_width, m_height);
    }
    py::object TimeBase() const {
        // Fraction keeps the time base exact: a pts of 180000 at 1/90000 is 2 seconds.
        return py::module_::import("fractions").attr("Fraction")(m_timeBase.num, m_timeBase.den);
    }
    std::string EndedEarly() {
        // Locked because a Next on another thread may be changing m_in without holding the GIL.
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_in.endedEarly;
    }
    long DamagedPackets() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_in.damagedPackets;
    }

private:
    std::mutex m_mutex;
    InputFile m_in;
    bool m_open = false;
    std::vector<uint8_t> m_scratch;
    std::string m_codec;
    int m_width = 0, m_height = 0;
    AVRational m_timeBase{1, 1};
};

const char kReadUnitsDoc[] = R"doc(read_units(path) -> UnitReader

The video stream of a file or URL that FFmpeg reads (.264, .265, .mp4, .mkv,
.mov, MPEG-TS, .mjpeg, .avi, ...; "-" is standard input), as the decoder takes
it: H.264 and H.265 as Annex B access units with their parameter sets in
place, Motion JPEG as JPEG pictures, MPEG-4 Part 2 as VOPs (its VOL header in
front of the first). Iterating gives (unit, pts) pairs: unit is bytes, pts the
container's presentation time in time_base units (None where it has none).
.codec is the decoder's codec name for the stream ("h264", "hevc", "mjpeg",
"mpeg4"), so

    units = vantordec.read_units("camera.mp4")
    dec = vantordec.Decoder(codec=units.codec)
    for unit, pts in units:
        picture = dec.decode(unit)

decodes any such file. Raises OSError when the input cannot be opened or has
no video stream of these codecs.)doc";

} // namespace

void BindUnitReader(py::module_ &m) {
    // No constructor is bound, so Python gets its readers from read_units. __iter__ returns the
    // reader itself: a second loop goes on where the first stopped and does not start over.
    py::class_<UnitReader>(m, "UnitReader", kReadUnitsDoc)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &UnitReader::Next)
        .def("close", &UnitReader::Close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](UnitReader &r, py::args) { r.Close(); })
        .def_property_readonly("codec", &UnitReader::Codec)
        .def_property_readonly("size", &UnitReader::Size, "(width, height) the container gives, or None.")
        .def_property_readonly("time_base", &UnitReader::TimeBase, "The unit of pts, a fractions.Fraction.")
        .def_property_readonly("ended_early", &UnitReader::EndedEarly,
                               "Why the input ended before its end (a file cut short), or \"\".")
        .def_property_readonly("damaged_packets", &UnitReader::DamagedPackets,
                               "Packets that could not be made Annex B and were skipped.");

    // The unique_ptr hands ownership to the Python object; a reader holds a mutex and cannot be
    // copied.
    m.def("read_units", [](const std::string &path) { return std::make_unique<UnitReader>(path); },
          py::arg("path"), kReadUnitsDoc);
}
