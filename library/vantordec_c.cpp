// The C interface: each function hands its arguments to the class's member
// of the same name, so the two interfaces are one behaviour.
#include "vantordec_c.h"

#include "vantordec.h"

#include <new>

namespace {

// The handle is the address of a CVantorDec under an opaque type, and the cast changes the type
// alone. A handle must therefore come from vantordec_create or vantordec_copy; nothing here can
// tell a foreign pointer from a real one.
CVantorDec *Object(vantordec *decoder) {
    return reinterpret_cast<CVantorDec *>(decoder);
}

const CVantorDec *Object(const vantordec *decoder) {
    return reinterpret_cast<const CVantorDec *>(decoder);
}

enum _COLOR_SPACE ColorSpace(int value) {
    // The enumeration's type is int, so every value is one of it; the member
    // refuses those outside 0..3.
    return static_cast<enum _COLOR_SPACE>(value);
}

// The members take the host's data through a pointer to non-const bytes but
// never write through it.
unsigned char *Input(const unsigned char *data) {
    return const_cast<unsigned char *>(data);
}

using DecodeMember = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long,
                                         unsigned char *, unsigned short *, unsigned short *,
                                         unsigned char);

// The shared path of the four codec entry points, which differ only in the member they pass. For
// example, vantordec_hevc_decode with color_space 2 becomes HEVC_Decoder called with the
// enumeration value 2. Only the handle is checked here; data, length, output and the size pointers
// reach the member as the host gave them, and the member's result is returned unchanged.
int Decode(DecodeMember member, vantordec *decoder, int color_space, const unsigned char *data,
           unsigned long length, unsigned char *output, unsigned short *width,
           unsigned short *height, unsigned char flags) {
    // This has to come before the call, since calling a member through a null object is undefined.
    // The functions that take a decoder handle answer -1 for a null one in the same way.
    if (!decoder) return -1;
    return (Object(decoder)->*member)(ColorSpace(color_space), Input(data), length, output, width,
                                      height, flags);
}

using InfoMember = int (CVantorDec::*)(unsigned char *, unsigned long, unsigned short *,
                                       unsigned short *, unsigned long *);

// Does for the two stream queries what Decode does for the codecs. A member passed here must match
// InfoMember exactly, as pointers to members do not convert between signatures.
int Info(InfoMember member, vantordec *decoder, const unsigned char *data, unsigned long length,
         unsigned short *width, unsigned short *height, unsigned long *reserved) {
    if (!decoder) return -1;
    return (Object(decoder)->*member)(Input(data), length, width, height, reserved);
}

} // namespace

extern "C" {

const char *VANTORDEC_CALL vantordec_version(void) {
    return VANTORDEC_VERSION;
}

int VANTORDEC_CALL vantordec_create(vantordec **decoder) {
    // The null is passed on, not answered here, so that the class decides the result for it, as it
    // does for its own callers.
    if (!decoder) return CVantorDec::Create(nullptr);
    // Create takes a pointer to void *, and a vantordec ** does not convert to that, so a local
    // carries the slot's value in and out. The slot is read before the call, so the host must set
    // it before calling, normally to null. It is written back whatever the result, which leaves it
    // as Create left the local.
    void *object = *decoder;
    const int result = CVantorDec::Create(&object);
    *decoder = static_cast<vantordec *>(object);
    return result;
}

int VANTORDEC_CALL vantordec_destroy(vantordec **decoder) {
    if (!decoder) return CVantorDec::Delete(nullptr);
    // The same round trip through a local as in vantordec_create: after the call the host's slot
    // holds whatever Delete left there.
    void *object = *decoder;
    const int result = CVantorDec::Delete(&object);
    *decoder = static_cast<vantordec *>(object);
    return result;
}

// The checks run in order: a null argument gives -1, then a slot that already holds an object
// gives 0 and is kept, so that object is not lost. Past those the result is 1 even when the
// allocation failed, so the caller looks at *copy to learn whether there is a new object. The new
// object is released through vantordec_destroy.
int VANTORDEC_CALL vantordec_copy(vantordec **copy, const vantordec *source) {
    if (!copy || !source) return -1;
    if (*copy) return 0;
    // As Create: an object that cannot be allocated leaves the slot null.
    *copy = reinterpret_cast<vantordec *>(new (std::nothrow) CVantorDec(*Object(source)));
    return 1;
}

// Runs the class's operator=, after which the two objects can share one decoder state; in the
// object lock scope their calls then wait for each other. The result 1 says only that both handles
// were given, as the assignment itself reports nothing.
int VANTORDEC_CALL vantordec_assign(vantordec *target, const vantordec *source) {
    if (!target || !source) return -1;
    *Object(target) = *Object(source);
    return 1;
}

int VANTORDEC_CALL vantordec_get_info(vantordec *decoder, const unsigned char *data,
                                      unsigned long length, unsigned short *width,
                                      unsigned short *height, unsigned long *reserved) {
    return Info(&CVantorDec::GetInfo, decoder, data, length, width, height, reserved);
}

int VANTORDEC_CALL vantordec_hevc_get_info(vantordec *decoder, const unsigned char *data,
                                           unsigned long length, unsigned short *width,
                                           unsigned short *height, unsigned long *reserved) {
    return Info(&CVantorDec::HEVC_GetInfo, decoder, data, length, width, height, reserved);
}

int VANTORDEC_CALL vantordec_avc_decode(vantordec *decoder, int color_space, const unsigned char *data,
                                        unsigned long length, unsigned char *output,
                                        unsigned short *width, unsigned short *height,
                                        unsigned char flags) {
    return Decode(&CVantorDec::AVC_Decoder, decoder, color_space, data, length, output, width, height,
                  flags);
}

int VANTORDEC_CALL vantordec_hevc_decode(vantordec *decoder, int color_space, const unsigned char *data,
                                         unsigned long length, unsigned char *output,
                                         unsigned short *width, unsigned short *height,
                                         unsigned char flags) {
    return Decode(&CVantorDec::HEVC_Decoder, decoder, color_space, data, length, output, width,
                  height, flags);
}

int VANTORDEC_CALL vantordec_mjpeg_decode(vantordec *decoder, int color_space,
                                          const unsigned char *data, unsigned long length,
                                          unsigned char *output, unsigned short *width,
                                          unsigned short *height, unsigned char flags) {
    return Decode(&CVantorDec::MJPEG_Decoder, decoder, color_space, data, length, output, width,
                  height, flags);
}

int VANTORDEC_CALL vantordec_mpeg4_decode(vantordec *decoder, int color_space,
                                          const unsigned char *data, unsigned long length,
                                          unsigned char *output, unsigned short *width,
                                          unsigned short *height, unsigned char flags) {
    return Decode(&CVantorDec::MPEG4_Decoder, decoder, color_space, data, length, output, width,
                  height, flags);
}

int VANTORDEC_CALL vantordec_flush(vantordec *decoder, int color_space, unsigned char *output,
                                   unsigned short *width, unsigned short *height, unsigned char flags) {
    if (!decoder) return -1;
    // Called directly, not through Decode, because a flush has no data or length and so does not
    // fit DecodeMember.
    return Object(decoder)->AVC_Flush(ColorSpace(color_space), output, width, height, flags);
}

int VANTORDEC_CALL vantordec_picture_written(vantordec *decoder) {
    if (!decoder) return -1;
    return Object(decoder)->PictureWritten();
}

int VANTORDEC_CALL vantordec_set_unit_tag(vantordec *decoder, long long tag) {
    if (!decoder) return -1;
    return Object(decoder)->SetUnitTag(tag);
}

int VANTORDEC_CALL vantordec_set_damage_policy(vantordec *decoder, int policy) {
    if (!decoder) return -1;
    return Object(decoder)->SetDamagePolicy(policy);
}

int VANTORDEC_CALL vantordec_get_picture_info(vantordec *decoder, VANTORDEC_PICTURE_INFO *info) {
    if (!decoder) return -1;
    // A null info is not caught here; it goes to the member as it is.
    return Object(decoder)->GetPictureInfo(info);
}

int VANTORDEC_CALL vantordec_set_reduced_decoding(vantordec *decoder, int on) {
    if (!decoder) return -1;
    return Object(decoder)->SetReducedDecoding(on);
}

int VANTORDEC_CALL vantordec_set_skip_mode(vantordec *decoder, int mode) {
    if (!decoder) return -1;
    return Object(decoder)->SetSkipMode(mode);
}

int VANTORDEC_CALL vantordec_set_latency_mode(vantordec *decoder, int mode) {
    if (!decoder) return -1;
    return Object(decoder)->SetLatencyMode(mode);
}

// This and the three functions after it take no handle, because they call static members whose
// choices belong to the process and not to one decoder. They return 1 when the choice was accepted
// and 0 when it was refused.
int VANTORDEC_CALL vantordec_set_lock_scope(int scope) {
    return CVantorDec::SetLockScope(scope);
}

int VANTORDEC_CALL vantordec_set_decoder_threads(int threads, int mode) {
    return CVantorDec::SetDecoderThreads(threads, mode);
}

int VANTORDEC_CALL vantordec_set_scaler(int scaler) {
    return CVantorDec::SetScaler(scaler);
}

int VANTORDEC_CALL vantordec_set_ffmpeg_log_level(int level) {
    return CVantorDec::SetFFmpegLogLevel(level);
}

} // extern "C"
