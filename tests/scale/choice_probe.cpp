// Prints the lock scope and decoder threads this process started with, and
// the threads a new object's decoder got: "scope threads mode objectThreads".
#include "library/lock_scope.h"
#include "vantordec.h"
#include "pipeline/decode_context.h"
#include "pipeline/decoder_threads.h"
#include "tests/decoder_fields.h"

#include <cstdio>

int main() {
    const DecoderThreadChoice threads = CurrentDecoderThreads();
    void *p = nullptr;
    CVantorDec::Create(&p);
    if (!p) return 1;
    const DecodeContext *ctx = FieldsOf(*static_cast<CVantorDec *>(p)).m_pContext;
    std::printf("%d %d %d %d\n", CurrentLockScope(), threads.threads, threads.mode,
                ctx ? ctx->codecContext->thread_count : -1);
    CVantorDec::Delete(&p);
    return 0;
}
